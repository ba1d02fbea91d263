// One driver file with two character devices, TWO1$ and TWO2$, sharing
// their routines; each INIT keeps everything before `resident_end`.
#include "dos.inc"
hdr1:   .word hdr2, 0xFFFF
        .word 0x8000
        .word strategy
        .word interrupt
        .ascii "TWO1$   "
hdr2:   .word 0xFFFF, 0xFFFF
        .word 0x8000
        .word strategy
        .word interrupt
        .ascii "TWO2$   "
req:    .word 0, 0
inits:  .word 0                  // offset 28h: INIT requests seen
strategy:
        mov word ptr cs:[req], bx
        mov word ptr cs:[req + 2], es
        retf
interrupt:
        push bx
        push es
        les bx, dword ptr cs:[req]
        cmp byte ptr es:[bx + 2], 0
        jne 1f
        inc word ptr cs:[inits]
        mov word ptr es:[bx + 0x0E], offset resident_end
        mov word ptr es:[bx + 0x10], cs
        mov word ptr es:[bx + 3], 0x0100
        jmp 2f
1:      mov word ptr es:[bx + 3], 0x8103
2:      pop es
        pop bx
        retf
resident_end:
        .space 200               // an initialisation part that goes back
