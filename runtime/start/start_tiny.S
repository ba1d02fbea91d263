// Start-up of a tiny-model program (.COM): one segment, CS = DS = ES = SS =
// the PSP, the image at offset 100h.
//
// DOS enters at 100h with all segment registers on the PSP and the largest
// free block. The start-up
//   1. checks for an 80386 (8086-safe code) and otherwise prints a message
//      and exits with code 255;
//   2. shrinks the memory block to PSP + image + bss + stack (AH=4Ah), so
//      that the program may allocate and run others;
//   3. moves the stack to __stack_top (ESP with its high half clear);
//   4. clears .bss, records the PSP and copies the command tail;
//   5. runs the static constructors and calls
//          extern "C" int dos_main(char* tail)
//      (tail: the command tail, NUL-terminated, writable) with calll,
//      and exits through AH=4Ch with its result as exit code.
#undef i386
#include "cpu386.inc"

        .code16
        .section .start.i8086, "ax"
        .arch i8086
        .globl  _start
_start:
        cld
        CHECK_386 .Lno386
        jmp     __start386
.Lno386:
        mov     $_rt_msg386, %dx
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4cff, %ax
        int     $0x21

        .section .start, "ax"
        .arch i386
__start386:
        mov     $__mem_paras, %bx       // ES = PSP
        mov     $0x4a, %ah
        int     $0x21
        jc      .Lnomem
        movl    $__stack_top_sp, %esp   // SS = CS already; clears the high half
        xorl    %ebp, %ebp
        mov     $__bss_start, %di
        mov     $__bss_size, %cx
        xor     %al, %al
        rep stosb
        mov     %cs, _rt_psp
        mov     $_rt_cmdtail, %di
        COPY_TAIL
        CALL_CTORS
        movl    $_rt_cmdtail, %eax
        calll   dos_main
        mov     $0x4c, %ah
        int     $0x21
.Lnomem:
        mov     $_rt_msgmem, %dx
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4cff, %ax
        int     $0x21

        .section .rodata.rtstart, "a"
        .globl  _rt_msg386
_rt_msg386:
        .ascii  "This program needs an 80386 or later processor.\r\n$"
_rt_msgmem:
        .ascii  "Not enough memory.\r\n$"

        .section .bss.rtstart, "aw", @nobits
        .globl  _rt_psp, _rt_cmdtail
        .balign 2
_rt_psp:
        .skip   2
_rt_cmdtail:
        .skip   128

        CXA_ATEXIT

        .section .note.GNU-stack, "", @progbits
