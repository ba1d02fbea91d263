// Ctrl-C: the tail is "<handler> <call>". Handler I counts and IRETs, C
// returns with RETF and carry set (end the program), K returns with RETF
// and carry clear, X exits with code 5 itself, D keeps DOS's own. Call 1, 7 or 8 reads a key with AH=01h,
// 07h or 08h; A reads a line with AH=0Ah; B waits with AH=0Bh, then reads
// with 07h; W writes with AH=09h; G (BREAK ON) and g (BREAK OFF) wait
// for a key in the BIOS's buffer, ask for the date and exit with code 7. Then prints "got:" what was read and
// "n=" the handler's count.
#include "dos.inc"
start:
        call tail_to_asciiz
        mov al, byte ptr [si]
        mov ah, byte ptr [si + 2]
        mov byte ptr [call_], ah
        mov dx, offset h_iret
        cmp al, 'I'
        je 1f
        mov dx, offset h_carry
        cmp al, 'C'
        je 1f
        mov dx, offset h_nocarry
        cmp al, 'K'
        je 1f
        mov dx, offset h_exit
        cmp al, 'X'
        je 1f
        jmp 2f
1:      mov ax, 0x2523
        int 0x21
2:      mov al, byte ptr [call_]
        cmp al, 'A'
        je line
        cmp al, 'B'
        je wait
        cmp al, 'W'
        je wr
        cmp al, 'G'
        je date
        cmp al, 'g'
        je date
        mov ah, 0x01
        cmp al, '1'
        je 3f
        mov ah, 0x07
        cmp al, '7'
        je 3f
        mov ah, 0x08
3:      int 0x21
        mov byte ptr [key], al
        PRINT got
        mov al, byte ptr [key]
        call print_hex8
        jmp done
wait:   mov ah, 0x0B
        int 0x21
        or al, al
        jz wait
        mov ah, 0x07
        jmp 3b
date:   cmp al, 'g'
        je 5f
        mov ax, 0x3301            // BREAK ON
        mov dl, 1
        int 0x21
5:      push ds                   // until a key is in the BIOS buffer
        mov ax, 0x40
        mov ds, ax
        mov ax, word ptr ds:[0x1A]
        cmp ax, word ptr ds:[0x1C]
        pop ds
        je 5b
        mov ah, 0x2A
        int 0x21
        EXIT 7                    // no console call on the way out
wr:     PRINT got
        jmp done
line:   mov byte ptr [buf], 8
        mov dx, offset buf
        mov ah, 0x0A
        int 0x21
        PRINT got
        xor cx, cx
        mov cl, byte ptr [buf + 1]
        mov si, offset buf + 2
4:      jcxz done
        mov dl, byte ptr [si]
        mov ah, 2
        int 0x21
        inc si
        dec cx
        jmp 4b
done:   PRINT count
        mov ax, word ptr [calls]
        call print_hex16
        EXIT 0
h_iret: inc word ptr cs:[calls]
        iret
h_carry:
        inc word ptr cs:[calls]
        stc
        retf
h_nocarry:
        inc word ptr cs:[calls]
        clc
        retf
h_exit: mov ax, 0x4C05
        int 0x21
got:    .ascii "got:$"
count:  .ascii " n=$"
call_:  .byte 0
key:    .byte 0
calls:  .word 0
buf:    .space 12
#include "lib.inc"
