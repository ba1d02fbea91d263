// Broken on purpose: a code segment of more than 64 KB (small model).
        .code16
        .section .text.big, "ax"
        .globl  dos_main
dos_main:
        xorl    %eax, %eax
        retl
        .fill   66000, 1, 0x90
        .section .note.GNU-stack, "", @progbits
