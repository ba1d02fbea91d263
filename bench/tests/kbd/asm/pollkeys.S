// Polls with INT 16h function fn+1 (01h or 11h) until a key is there, then
// reads it with fn (00h or 10h); writes the key word, or "!" and both words
// when the read disagrees with the poll.
#include "common.h"
        .code16
        .text
start:  jmp main
        .org 4
fn:     .byte 0x00
main:
1:      movb fn, %ah
        orb $1, %ah
        int $0x16
        jz 1b
        mov %ax, %bx
        movb fn, %ah
        int $0x16
        cmp %ax, %bx
        je 2f
        push %ax
        mov $'!', %al
        PUT_AL
        mov %bx, %ax
        PUT_AX
        pop %ax
2:      PUT_AX
        jmp 1b
