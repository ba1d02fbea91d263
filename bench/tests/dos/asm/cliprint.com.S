// Prints 100 dots through AH=09h with interrupts off, then waits for 18
// clock ticks with them on, and shows how far the tick count (INT 1Ah
// AH=00h) moved over the whole run.
#include "dos.inc"
start:
        mov ah, 0
        int 0x1A
        mov [t0], dx
        cli
        mov cx, 100
1:      mov ah, 9
        mov dx, offset dot
        int 0x21
        loop 1b
        sti
        mov cx, 18
2:      hlt
        loop 2b
        mov ah, 0
        int 0x1A
        mov ax, dx
        sub ax, [t0]
        call print_hex16
        EXIT 0
dot:    .ascii ".$"
t0:     .word 0
#include "lib.inc"
