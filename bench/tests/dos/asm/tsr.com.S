// Stays resident: hooks INT 60h with a handler that answers AX=5A5Ah, then
// ends with AH=31h keeping 20h paragraphs, exit code 7.
#include "dos.inc"
start:
        jmp install
handler:
        mov ax, 0x5A5A
        iret
install:
        mov ax, 0x2560
        mov dx, offset handler
        int 0x21
        mov dx, 0x20
        mov ax, 0x3107
        int 0x21
