// Broken on purpose: a .COM file whose entry point is not its first byte.
        .code16
        .arch   i8086
        .text
        nop
        .globl  _start
_start:
        int     $0x20
        .section .note.GNU-stack, "", @progbits
