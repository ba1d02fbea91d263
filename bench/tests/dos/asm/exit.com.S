// Ends the way the command tail says: "C n" AH=4Ch with code n (decimal),
// "Z" AH=00h, "I" INT 20h, "R" RET to PSP:0000, "D" prints AX of AH=4Dh
// then exits with its AL.
#include "dos.inc"
start:
        call tail_to_asciiz
        mov al, byte ptr [si]
        cmp al, 'Z'
        je by_00
        cmp al, 'I'
        je by_20
        cmp al, 'R'
        je by_ret
        cmp al, 'D'
        je by_4d
        // "C n": the number after the blank
        inc si
        xor bx, bx
1:      mov al, byte ptr [si]
        inc si
        cmp al, ' '
        je 1b
        cmp al, '0'
        jb 2f
        cmp al, '9'
        ja 2f
        sub al, '0'
        xor ah, ah
        push ax
        mov ax, 10
        mul bx
        mov bx, ax
        pop ax
        add bx, ax
        jmp 1b
2:      mov al, bl
        mov ah, 0x4C
        int 0x21
by_00:  mov ah, 0
        int 0x21
by_20:  int 0x20
by_ret: ret
by_4d:  mov ah, 0x4D
        int 0x21
        push ax
        call print_hex16
        pop ax
        mov ah, 0x4C
        int 0x21
#include "lib.inc"
