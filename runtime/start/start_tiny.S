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

        PROGRAM_ENTRY
        DOS_FAIL _rt_msg386

        PROGRAM_386
        mov     $__mem_paras, %bx       // ES = PSP
        mov     $0x4a, %ah
        int     $0x21
        jc      .Lnomem
        movl    $__stack_top_sp, %esp   // SS = CS already; clears the high half
        xorl    %ebp, %ebp
        CLEAR_BSS
        mov     %cs, _rt_psp
        mov     $_rt_cmdtail, %di
        COPY_TAIL
        RUN_MAIN
.Lnomem:
        DOS_FAIL _rt_msgmem

        PROGRAM_DATA

        .section .note.GNU-stack, "", @progbits
