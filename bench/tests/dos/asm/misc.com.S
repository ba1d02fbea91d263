// Date (2Ah), time (2Ch), an installation check on INT 2Fh, Ctrl-Break
// state and boot drive (33h), true version (3306h).
#include "dos.inc"
start:
        mov ah, 0x2A
        int 0x21
        push ax
        mov ax, cx
        call print_hex16
        mov al, ' '
        call pc
        mov ax, dx
        call print_hex16
        mov al, ' '
        call pc
        pop ax
        call print_hex8
        call print_crlf
        mov ah, 0x2C
        int 0x21
        mov ax, cx
        call print_hex16
        call print_crlf
        mov ax, 0x4300
        int 0x2F
        call print_hex16
        call print_crlf
        mov ax, 0x3301
        mov dl, 1
        int 0x21
        mov ax, 0x3300
        mov dl, 9
        int 0x21
        mov al, dl
        call print_hex8
        mov ax, 0x3305
        int 0x21
        mov al, dl
        call print_hex8
        call print_crlf
        mov ax, 0x3306
        int 0x21
        mov ax, bx
        call print_hex16
        call print_crlf
        EXIT 0
pc:     push ax
        push dx
        mov dl, al
        mov ah, 2
        int 0x21
        pop dx
        pop ax
        ret
#include "lib.inc"
