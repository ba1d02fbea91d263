// EXEC of a child: the command tail is "<mode> <program> [its tail]"; mode
// N keeps all memory (the EXEC must fail for want of it), any other letter
// gives back all but 64 KB first. Pauses before the EXEC and after it;
// reports the call, whether registers, stack, DTA and current PSP came
// back, and AH=4Dh.
#include "dos.inc"
start:
        call tail_to_asciiz
        mov al, byte ptr [si]
        mov byte ptr [mode], al
        add si, 2
        mov word ptr [name_ptr], si
        mov di, si
1:      mov al, byte ptr [di]
        cmp al, ' '
        je 2f
        or al, al
        je 2f
        inc di
        jmp 1b
2:      push di                   // the child's tail: what follows the name, then CR
        mov bx, offset ctail + 1
3:      mov al, byte ptr [di]
        or al, al
        je 4f
        mov byte ptr [bx], al
        inc bx
        inc di
        jmp 3b
4:      mov byte ptr [bx], 13
        mov ax, bx
        sub ax, offset ctail + 1
        mov byte ptr [ctail], al
        pop di
        mov byte ptr [di], 0
        mov word ptr [pblock + 4], cs
        mov word ptr [pblock + 8], cs
        mov word ptr [pblock + 12], cs
        cmp byte ptr [mode], 'N'
        je 5f
        mov bx, 0x1000
        mov ah, 0x4A
        int 0x21
5:      mov dx, offset mydta
        mov ah, 0x1A
        int 0x21
        PAUSE
        mov word ptr [save_sp], sp
        mov bx, offset pblock
        mov dx, word ptr [name_ptr]
        mov si, 0x5151
        mov di, 0xD1D1
        mov bp, 0xB0B0
        mov cx, 0xC0C0
        mov ax, 0x4B00
        mov byte ptr [rep_fn], 0x4B
        int 0x21
        call report
        jc failed
        cmp si, 0x5151
        jne bad
        cmp di, 0xD1D1
        jne bad
        cmp bp, 0xB0B0
        jne bad
        cmp cx, 0xC0C0
        jne bad
        cmp bx, offset pblock
        jne bad
        cmp dx, word ptr [name_ptr]
        jne bad
        cmp sp, word ptr [save_sp]
        jne bad
        mov ax, cs
        mov dx, ds
        cmp ax, dx
        jne bad
        mov dx, es
        cmp ax, dx
        jne bad
        mov dx, ss
        cmp ax, dx
        jne bad
        PRINT regs_ok
        jmp 6f
bad:    PRINT regs_bad
6:      mov ah, 0x2F
        int 0x21
        mov ax, es
        mov dx, cs
        cmp ax, dx
        jne 7f
        cmp bx, offset mydta
        jne 7f
        PRINT dta_ok
7:      mov ah, 0x62
        int 0x21
        mov ax, cs
        cmp ax, bx
        jne 8f
        PRINT psp_ok
8:      DOSCALL 0x4D
        PAUSE
        EXIT 0
failed: EXIT 3

regs_ok:  .ascii "regs ok $"
regs_bad: .ascii "regs BAD $"
dta_ok:   .ascii "dta ok $"
psp_ok:   .ascii "psp ok $"
mode:     .byte 0
name_ptr: .word 0
save_sp:  .word 0
pblock:   .word 0, ctail, 0, fcb1, 0, fcb2, 0
fcb1:     .ascii "\0FIRST   TXT"
          .space 4
fcb2:     .ascii "\0SECOND  DAT"
          .space 4
ctail:    .space 130
mydta:    .space 128
#include "lib.inc"
