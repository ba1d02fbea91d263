// Calls INT 60h and exits with the AL it answers.
#include "dos.inc"
start:
        int 0x60
        mov ah, 0x4C
        int 0x21
