// Broken on purpose: a boot sector of 510 bytes (the signature is missing).
        .code16
        .arch   i8086
        .text
        .globl  _start
_start:
        int     $0x19
        .data
        .fill   508, 1, 0
