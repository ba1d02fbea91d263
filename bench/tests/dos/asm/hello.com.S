// Standard output through handle 1 and AH=09h, standard error through handle 2.
#include "dos.inc"
start:
        mov ah, 0x40
        mov bx, 1
        mov cx, 7
        mov dx, offset part1
        int 0x21
        mov ah, 9
        mov dx, offset part2
        int 0x21
        mov ah, 0x40
        mov bx, 2
        mov cx, 5
        mov dx, offset err
        int 0x21
        mov ax, 0x4400
        mov bx, 1
        int 0x21
        mov ax, dx
        call print_hex16
        call print_crlf
        EXIT 3
part1:  .ascii "hello, "
part2:  .ascii "world\r\n$"
err:    .ascii "oops\n"
#include "lib.inc"
