// Broken on purpose: a boot sector of 512 bytes without 55AAh at its end.
        .code16
        .arch   i8086
        .text
        .globl  _start
_start:
        int     $0x19
        .data
        .fill   510, 1, 0
