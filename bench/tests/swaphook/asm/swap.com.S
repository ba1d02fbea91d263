// The drive-swap hook's private call: query, off, query, on, a plain BIOS
// call (AH=08h for drive 80h: DL = the hard-disk count), remove, query.
// Prints "AX+" (carry clear) or "AX-" per call, DL after AH=08h.
#include "../../dos/asm/dos.inc"
start:
        mov al, 0xFE
        call d0
        mov al, 0x00
        call d0
        mov al, 0xFE
        call d0
        mov al, 0x01
        call d0
        mov ah, 0x08
        mov dl, 0x80
        int 0x13
        mov al, dl
        call print_hex8
        mov dl, ' '
        mov ah, 2
        int 0x21
        mov al, 0xFF
        call d0
        mov al, 0xFE
        call d0
        EXIT 0
d0:     mov ah, 0xD0
        int 0x13
        pushf
        call print_hex16
        popf
        mov dl, '+'
        jnc 1f
        mov dl, '-'
1:      mov ah, 2
        int 0x21
        mov dl, ' '
        int 0x21
        ret
#include "../../dos/asm/lib.inc"
