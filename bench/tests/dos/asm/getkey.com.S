// Waits for one key (AH=08h) and exits with it.
#include "dos.inc"
start:
        mov ah, 8
        int 0x21
        mov ah, 0x4C
        int 0x21
