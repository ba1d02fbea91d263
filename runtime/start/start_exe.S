// Start-up of a small- or medium-model program (.EXE).
//
// The MZ header (made by the linker script) has no relocations: CS is the
// load segment (the first code segment starts the load module), SS the data
// segment. The start-up
//   1. checks for an 80386 (8086-safe code) and otherwise prints a message
//      and exits with code 255;
//   2. derives the data segment from CS (CS + __data_para) and gives the
//      memory above data + bss + stack back to DOS (AH=4Ah);
//   3. sets DS = ES = SS = the data segment, ESP = __stack_top (high half
//      clear), clears .bss, records the PSP and copies the command tail;
//   4. medium model: adds CS to the segment half of every gate far pointer
//      (they hold paragraph offsets from the first code segment);
//   5. runs the static constructors and calls
//          extern "C" int dos_main(char* tail)
//      (tail: the command tail, NUL-terminated, writable) with calll,
//      and exits through AH=4Ch with its result as exit code.
#undef i386
#include "cpu386.inc"
#include "gatefar.inc"

        PROGRAM_ENTRY
        mov     %cs, %ax
        add     $__data_para, %ax
        mov     %ax, %ds
        DOS_FAIL _rt_msg386

        PROGRAM_386
        mov     %cs, %bp
        add     $__data_para, %bp       // BP = data segment
        mov     %es, %dx                // DX = PSP
        mov     %bp, %bx
        sub     %dx, %bx
        add     $__data_paras, %bx      // PSP .. end of the stack
        mov     $0x4a, %ah
        int     $0x21
        jc      .Lnomem
        mov     %bp, %ds
        mov     %bp, %es
        mov     %bp, %ss
        movl    $__stack_top_sp, %esp   // right after the SS load: no interrupt between
        xorl    %ebp, %ebp
        CLEAR_BSS
        mov     %dx, _rt_psp
        mov     $_rt_cmdtail, %di       // ES:DI in the data segment
        mov     %dx, %ds                // DS:0080h = the PSP's command tail
        COPY_TAIL
        mov     %es, %ax
        mov     %ax, %ds
#ifdef RT_MEDIUM
        GATE_FARPTRS
#endif
        RUN_MAIN
.Lnomem:
        mov     %bp, %ds
        DOS_FAIL _rt_msgmem

        PROGRAM_DATA

        .section .note.GNU-stack, "", @progbits
