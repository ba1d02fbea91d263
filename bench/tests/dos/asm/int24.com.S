// INT 24h: the tail is the answer digit its handler gives (0 ignore, 1
// retry once and then fail, 2 abort, 3 fail). Opens A:\FILE.TXT and prints
// the call's report, then what the handler was given and how often.
#include "dos.inc"
start:
        call tail_to_asciiz
        mov al, byte ptr [si]
        sub al, '0'
        mov byte ptr [answer], al
        mov dx, offset handler
        mov ax, 0x2524
        int 0x21
        mov dx, offset fname
        mov al, 0
        DOSCALL 0x3D
        PRINT got
        mov ax, word ptr [gotax]
        call print_hex16
        mov dl, ' '
        mov ah, 2
        int 0x21
        mov ax, word ptr [gotdi]
        call print_hex16
        mov dl, ' '
        mov ah, 2
        int 0x21
        mov ax, word ptr [calls]
        call print_hex16
        EXIT 0
handler:
        push ds
        push cs
        pop ds
        mov word ptr [gotax], ax
        mov word ptr [gotdi], di
        inc word ptr [calls]
        mov al, byte ptr [answer]
        cmp al, 1
        jne 1f
        cmp word ptr [calls], 1
        je 1f
        mov al, 3
1:      pop ds
        iret
fname:  .asciz "A:\\FILE.TXT"
got:    .ascii "got:$"
answer: .byte 0
gotax:  .word 0
gotdi:  .word 0
calls:  .word 0
#include "lib.inc"
