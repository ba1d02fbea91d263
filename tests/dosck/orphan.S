// Broken on purpose: a section the linker script does not know.
        .code16
        .arch   i8086
        .text
        .globl  _start
_start:
        mov     stray, %ax
        int     $0x20
        .section .stray, "aw"
stray:  .word   1
        .section .note.GNU-stack, "", @progbits
