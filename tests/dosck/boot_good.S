// A boot sector padded by the build (PAD) and ended with 55AAh.
        .code16
        .arch   i8086
        .text
        .globl  _start
_start:
        int     $0x19
        .data
        .ascii  "boot"
