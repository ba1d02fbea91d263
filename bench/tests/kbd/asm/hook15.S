// Hooks INT 15h AH=4Fh, the keyboard intercept: drops the make code of "a"
// (1Eh) and turns the make code of "b" (30h) into that of "c" (2Eh). The
// program reads keys with INT 16h AH=00h and writes them.
#include "common.h"
        .code16
        .text
start:  xor %ax, %ax
        mov %ax, %es
        mov %es:0x54, %ax
        mov %ax, old
        mov %es:0x56, %ax
        mov %ax, old+2
        movw $handler, %es:0x54
        mov %cs, %es:0x56
1:      mov $0, %ah
        int $0x16
        PUT_AX
        jmp 1b
handler:
        cmp $0x4F, %ah
        jne chain
        cmp $0x1E, %al
        jne 2f
        clc
        lret $2
2:      cmp $0x30, %al
        jne chain
        mov $0x2E, %al
        stc
        lret $2
chain:  ljmp *%cs:old
old:    .long 0
