// A child for EXEC: prints "child:" and its command tail, "|", its two
// FCB names, then pauses and exits with code 2Ah, every register changed.
#include "dos.inc"
start:
        PRINT hello
        xor cx, cx
        mov cl, byte ptr ds:[0x80]
        mov si, 0x81
        call out_cx
        mov dl, '|'
        mov ah, 2
        int 0x21
        mov si, 0x5D
        mov cx, 11
        call out_cx
        mov si, 0x6D
        mov cx, 11
        call out_cx
        PAUSE
        mov ax, 0x4C2A
        xor bx, bx
        xor cx, cx
        xor dx, dx
        xor si, si
        xor di, di
        xor bp, bp
        int 0x21
out_cx: jcxz 2f
1:      mov dl, byte ptr [si]
        mov ah, 2
        int 0x21
        inc si
        loop 1b
2:      ret
hello:  .ascii "child:$"
#include "lib.inc"
