// What DOS answers about itself, one line each:
// version (AX of 30h, BH), List of Lists (ES:BX, first MCB), INT 21h vector
// via 35h, vector 61h set and read back, current drive, current PSP.
#include "dos.inc"
start:
        mov ax, 0x3000
        int 0x21
        call print_hex16
        mov al, ' '
        call pchar
        mov al, bh
        call print_hex8
        call print_crlf
        mov ah, 0x52
        int 0x21
        mov ax, es
        call print_hex16
        mov al, ':'
        call pchar
        mov ax, bx
        call print_hex16
        mov al, ' '
        call pchar
        mov ax, word ptr es:[bx - 2]
        call print_hex16
        call print_crlf
        mov ax, 0x2561
        push ds
        mov dx, 0x1234
        mov ds, dx
        mov dx, 0x5678
        int 0x21
        pop ds
        mov ax, 0x3561
        int 0x21
        mov ax, es
        call print_hex16
        mov al, ':'
        call pchar
        mov ax, bx
        call print_hex16
        call print_crlf
        mov ah, 0x19
        int 0x21
        call print_hex8
        call print_crlf
        mov ah, 0x51
        int 0x21
        mov ax, bx
        call print_hex16
        call print_crlf
        EXIT 0
pchar:  push ax
        push dx
        mov dl, al
        mov ah, 2
        int 0x21
        pop dx
        pop ax
        ret
#include "lib.inc"
