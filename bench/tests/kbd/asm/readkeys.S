// Reads keys forever with INT 16h function `fn` (00h or 10h) and writes each
// key word, low byte first.
#include "common.h"
        .code16
        .text
start:  jmp main
        .org 4
fn:     .byte 0x00
main:
1:      movb fn, %ah
        int $0x16
        PUT_AX
        jmp 1b
