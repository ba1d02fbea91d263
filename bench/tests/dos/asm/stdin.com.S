// Standard input as a program meets it, redirected or not: IOCTL 4400h and
// 4406h on handle 0, one byte by 08h, the rest by 3Fh, 4406h and 3Fh again
// at the end, then 08h twice, 0Bh and 06h with DL=FFh past the end.
#include "dos.inc"
start:
        mov ax, 0x4400
        xor bx, bx
        int 0x21
        mov ax, dx
        call print_hex16          // device information word
        call sep
        call status
        mov ah, 8
        int 0x21
        call print_hex8           // the first byte
        call sep
        mov ah, 0x3F
        xor bx, bx
        mov cx, 20
        mov dx, offset line
        int 0x21
        call print_hex16          // what was left
        call sep
        call status
        mov ah, 0x3F
        xor bx, bx
        mov cx, 20
        mov dx, offset line
        int 0x21
        call print_hex16          // 0 at the end
        call sep
        mov ah, 8
        int 0x21
        call print_hex8
        mov ah, 8
        int 0x21
        call print_hex8
        call sep
        mov ah, 0x0B
        int 0x21
        call print_hex8
        mov ah, 6
        mov dl, 0xFF
        int 0x21
        mov dl, 'Z'
        jz 1f
        mov dl, 'N'
1:      mov ah, 2
        int 0x21
        EXIT 0
// 4406h on handle 0: AL, then a separator.
status: mov ax, 0x4406
        xor bx, bx
        int 0x21
        call print_hex8
sep:    push ax
        push dx
        mov dl, ' '
        mov ah, 2
        int 0x21
        pop dx
        pop ax
        ret
line:   .space 24
#include "lib.inc"
