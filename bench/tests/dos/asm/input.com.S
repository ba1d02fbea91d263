// Console input: AH=0Ah, 01h, a read of handle 0, 08h twice (an extended
// key), then 0Bh and 06h with nothing left to read.
#include "dos.inc"
start:
        mov byte ptr [buf], 6
        mov dx, offset buf
        mov ah, 0x0A
        int 0x21
        mov dl, '['
        call pc
        xor cx, cx
        mov cl, byte ptr [buf + 1]
        mov si, offset buf + 2
1:      jcxz 2f
        mov dl, byte ptr [si]
        call pc
        inc si
        dec cx
        jmp 1b
2:      mov dl, ']'
        call pc
        mov ah, 1
        int 0x21
        call print_hex8
        mov ah, 0x3F
        xor bx, bx
        mov cx, 20
        mov dx, offset line
        int 0x21
        call print_hex16
        mov cx, ax
        mov dl, '|'
        call pc
        mov ah, 0x40
        mov bx, 1
        mov dx, offset line
        int 0x21
        mov dl, '|'
        call pc
        mov ah, 8
        int 0x21
        call print_hex8
        mov ah, 8
        int 0x21
        call print_hex8
        mov ah, 0x0B
        int 0x21
        call print_hex8
        mov ah, 6
        mov dl, 0xFF
        int 0x21
        mov dl, 'Z'
        jz 3f
        mov dl, 'N'
3:      call pc
        EXIT 0
pc:     push ax
        mov ah, 2
        int 0x21
        pop ax
        ret
buf:    .space 16
line:   .space 24
#include "lib.inc"
