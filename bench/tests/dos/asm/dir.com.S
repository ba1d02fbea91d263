// Directory calls: lists "*.TXT" of the root (4Eh/4Fh), changes into SUB
// (3Bh), shows the current directory (47h), lists "*.*" with directories
// there, then leaves with ".." and shows it again; 3Bh to a file fails.
#include "dos.inc"
start:
        mov dx, offset pat_txt
        xor cx, cx
        call list
        call print_crlf
        mov dx, offset sub
        DOSCALL 0x3B
        call cwd
        mov dx, offset pat_all
        mov cx, 0x10
        call list
        call print_crlf
        mov dx, offset up
        DOSCALL 0x3B
        call cwd
        mov dx, offset afile
        DOSCALL 0x3B
        mov dx, offset pat_none
        xor cx, cx
        DOSCALL 0x4E
        EXIT 0

// Lists the matches of DS:DX with attributes CX: "NAME(attr,size) ".
list:
        mov ah, 0x4E
1:      int 0x21
        jc 3f
        mov si, 0x80 + 0x1E
2:      lodsb
        or al, al
        jz 4f
        mov dl, al
        mov ah, 2
        int 0x21
        jmp 2b
4:      mov dl, '('
        mov ah, 2
        int 0x21
        mov al, byte ptr ds:[0x80 + 0x15]
        call print_hex8
        mov dl, ','
        mov ah, 2
        int 0x21
        mov ax, word ptr ds:[0x80 + 0x1A]
        call print_hex16
        mov dl, ')'
        mov ah, 2
        int 0x21
        mov dl, ' '
        int 0x21
        mov ah, 0x4F
        jmp 1b
3:      call print_hex16          // the error that ended the list
        ret

cwd:    mov si, offset cwdbuf
        mov dl, 0
        mov ah, 0x47
        int 0x21
        mov dl, '\\'
        mov ah, 2
        int 0x21
        mov dx, offset cwdbuf
1:      mov si, dx
        mov dl, byte ptr [si]
        or dl, dl
        jz 2f
        mov ah, 2
        int 0x21
        inc si
        mov dx, si
        jmp 1b
2:      mov dl, ' '
        mov ah, 2
        int 0x21
        ret

pat_txt:  .asciz "*.TXT"
pat_all:  .asciz "*.*"
pat_none: .asciz "NONE?.*"
sub:      .asciz "sub"
up:       .asciz ".."
afile:    .asciz "A.TXT"
cwdbuf:   .space 68
#include "lib.inc"
