// Memory calls: its PSP, then resize, allocate, free, with "FF+AAAA/BBBB ".
#include "dos.inc"
start:
        mov ah, 0x62
        int 0x21
        mov ax, bx
        call print_hex16
        call print_crlf
        mov bx, 0x1000
        DOSCALLBX 0x4A               // shrink to 64 KB
        mov bx, 0x100
        DOSCALLBX 0x48               // A
        mov word ptr [seg_a], ax
        mov bx, 0x200
        DOSCALLBX 0x48               // B, right after A
        mov word ptr [seg_b], ax
        mov es, word ptr [seg_a]
        DOSCALLBX 0x49               // free A
        mov bx, 0x80
        DOSCALLBX 0x48               // first fit: where A was
        mov word ptr [seg_a], ax
        mov bx, 0xFFFF
        DOSCALLBX 0x48               // too much: BX = the largest block
        call print_crlf
        mov es, word ptr [seg_b]
        mov bx, 0x300
        DOSCALLBX 0x4A               // B grows into the free memory after it
        mov bx, 0xFFFF
        DOSCALLBX 0x4A               // too much: BX = the most B can have
        mov bx, 0x10
        DOSCALLBX 0x4A               // B shrinks
        DOSCALLBX 0x49               // free B
        DOSCALLBX 0x49               // free B again: not a block any more
        mov ax, cs
        add ax, 3
        mov es, ax
        DOSCALLBX 0x49               // no block there
        mov es, word ptr [seg_a]
        DOSCALLBX 0x49
        call print_crlf
        mov ax, 0x5800
        mov byte ptr [rep_fn], 0x58
        int 0x21
        call report
        mov ax, 0x5801
        mov bx, 2
        int 0x21                     // last fit
        mov bx, 0x10
        DOSCALLBX 0x48               // from the top of memory
        mov es, ax
        DOSCALLBX 0x49
        mov ax, 0x5801
        xor bx, bx
        int 0x21
        EXIT 0
seg_a:  .word 0
seg_b:  .word 0
#include "lib.inc"
