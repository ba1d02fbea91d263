// File calls on drive C:, each reported as "FF+AAAA " (function, carry, AX).
#include "dos.inc"
start:
        mov dx, offset name_new
        xor cx, cx
        DOSCALL 0x3C                 // create NEW.TXT
        mov bx, ax
        mov dx, offset text
        mov cx, 11
        DOSCALL 0x40                 // write "hello world"
        mov ax, 0x4200
        xor cx, cx
        mov dx, 6
        mov byte ptr [rep_fn], 0x42
        int 0x21                     // seek to 6
        call report
        mov dx, offset buf
        mov cx, 5
        DOSCALL 0x3F                 // read "world"
        mov dx, offset buf
        mov byte ptr [buf + 5], '$'
        mov ah, 9
        int 0x21
        mov ax, 0x4202
        xor cx, cx
        xor dx, dx
        mov byte ptr [rep_fn], 0x42
        int 0x21                     // seek to the end: 11
        call report
        mov ax, 0x4200
        xor cx, cx
        mov dx, 5
        int 0x21
        xor cx, cx
        DOSCALL 0x40                 // a write of 0 bytes cuts the file at 5
        DOSCALL 0x3E                 // close
        DOSCALL 0x3E                 // close again: invalid handle
        call print_crlf

        mov dx, offset name_low
        mov al, 0
        DOSCALL 0x3D                 // open "new.txt" for reading
        mov bx, ax
        mov dx, offset buf
        mov cx, 20
        DOSCALL 0x3F                 // read: 5 bytes
        DOSCALL 0x40                 // write on a read-only handle: access denied
        DOSCALL 0x3E
        mov dx, offset name_new
        mov ax, 0x4300
        mov byte ptr [rep_fn], 0x43
        int 0x21                     // attributes: archive
        call report
        mov dx, offset name_new
        mov di, offset name_ren
        DOSCALL 0x56                 // rename to SUB\REN.TXT
        mov dx, offset name_new
        mov al, 0
        DOSCALL 0x3D                 // gone: file not found
        mov dx, offset name_ren
        DOSCALL 0x41                 // delete SUB\REN.TXT
        mov dx, offset name_ren
        DOSCALL 0x41                 // again: file not found
        mov dx, offset name_nodir
        mov al, 0
        DOSCALL 0x3D                 // a missing directory: path not found
        EXIT 0

name_new:   .asciz "NEW.TXT"
name_low:   .asciz "new.txt"
name_ren:   .asciz "sub\\ren.txt"
name_nodir: .asciz "NODIR\\X.TXT"
text:       .ascii "hello world"
buf:        .space 24
#include "lib.inc"
