// A small character-device driver (attribute C800h: IOCTL, OPEN/CLOSE).
// INIT copies the first 16 bytes of its DEVICE= text into resident data,
// prints a line through INT 21h and keeps only the piece before
// `resident_end`; with "FAIL" among its arguments it fails with 810Ch and
// keeps nothing. Afterwards it answers IOCTL INPUT with "PONG" and counts
// OPEN and CLOSE requests.
#include "dos.inc"
header:
        .word 0xFFFF, 0xFFFF
        .word 0xC800
        .word strategy
        .word interrupt
        .ascii "TSTDRV$ "
req:    .word 0, 0
opens:  .word 0                  // offset 16h
closes: .word 0                  // offset 18h
cmdtext: .space 16               // offset 1Ah
strategy:
        mov word ptr cs:[req], bx
        mov word ptr cs:[req + 2], es
        retf
interrupt:
        push ax
        push bx
        push cx
        push si
        push di
        push ds
        push es
        push cs
        pop ds
        les bx, dword ptr [req]
        mov al, byte ptr es:[bx + 2]
        cmp al, 0
        jne 1f
        jmp init
1:      cmp al, 3
        je ioctl_in
        cmp al, 13
        je do_open
        cmp al, 14
        je do_close
        mov word ptr es:[bx + 3], 0x8103
        jmp done
ioctl_in:
        cmp word ptr es:[bx + 0x12], 4
        jb 2f
        mov word ptr es:[bx + 0x12], 4
        les di, dword ptr es:[bx + 0x0E]
        mov si, offset pong
        mov cx, 4
        cld
        rep movsb
        les bx, dword ptr [req]
        jmp ok
2:      mov word ptr es:[bx + 3], 0x810C
        jmp done
do_open:
        inc word ptr [opens]
        jmp ok
do_close:
        inc word ptr [closes]
ok:     mov word ptr es:[bx + 3], 0x0100
done:   pop es
        pop ds
        pop di
        pop si
        pop cx
        pop bx
        pop ax
        retf
pong:   .ascii "PONG"
resident_end:

init:
        push es
        push bx
        lds si, dword ptr es:[bx + 0x12]
        push cs
        pop es
        mov di, offset cmdtext
        mov cx, 16
        cld
        rep movsb
        pop bx
        pop es
        push cs
        pop ds
        mov si, offset cmdtext
        mov cx, 16
3:      lodsb
        cmp al, 'F'
        je fail
        loop 3b
        PRINT banner
        mov word ptr es:[bx + 0x0E], offset resident_end
        mov word ptr es:[bx + 0x10], cs
        mov word ptr es:[bx + 3], 0x0100
        jmp done
fail:
        PRINT failmsg
        mov word ptr es:[bx + 0x0E], 0
        mov word ptr es:[bx + 0x10], cs
        mov word ptr es:[bx + 3], 0x810C
        jmp done
banner:  .ascii "TSTDRV installed\r\n$"
failmsg: .ascii "TSTDRV failed\r\n$"
