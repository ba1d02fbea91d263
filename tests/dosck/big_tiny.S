// Broken on purpose: 70 000 bytes of data cannot fit a .COM file's segment.
        .code16
        .arch   i8086
        .text
        .globl  _start
_start:
        mov     $big, %si
        int     $0x20
        .data
big:    .fill   70000, 1, 0
        .section .note.GNU-stack, "", @progbits
