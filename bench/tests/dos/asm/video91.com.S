// INT 10h AH=91h with every other register 0; prints AX and DX after it.
#include "dos.inc"
start:
        xor bx, bx
        xor cx, cx
        xor dx, dx
        mov ax, 0x9100
        int 0x10
        push dx
        call print_hex16
        mov dl, ' '
        mov ah, 2
        int 0x21
        pop ax
        call print_hex16
        EXIT 0
#include "lib.inc"
