// AX=4B01h and 4B03h. Tail "L": loads CHILD.COM without starting it,
// prints the call's report and the entry SS:SP CS:IP it got, then starts
// the child there as a debugger would; the child's end resumes this
// program after its INT 21h. Tail "O": loads CHILD.COM as an overlay at a
// block it allocates and prints the report and the block's segment.
#include "dos.inc"
start:
        mov bx, 0x1000
        mov ah, 0x4A
        int 0x21
        call tail_to_asciiz
        mov word ptr [pblock + 4], cs
        mov word ptr [pblock + 8], cs
        mov word ptr [pblock + 12], cs
        cmp byte ptr [si], 'O'
        je overlay
        mov dx, offset child
        mov bx, offset pblock
        mov ax, 0x4B01
        mov byte ptr [rep_fn], 0x4B
        int 0x21
        cmp byte ptr cs:[launched], 0
        jne back
        call report
        jc 9f
        mov ax, word ptr [pblock + 0x10]
        call print_hex16
        mov dl, ':'
        mov ah, 2
        int 0x21
        mov ax, word ptr [pblock + 0x0E]
        call print_hex16
        mov dl, ' '
        mov ah, 2
        int 0x21
        mov ax, word ptr [pblock + 0x14]
        call print_hex16
        mov dl, ':'
        mov ah, 2
        int 0x21
        mov ax, word ptr [pblock + 0x12]
        call print_hex16
        mov dl, ' '
        mov ah, 2
        int 0x21
        mov byte ptr [launched], 1
        mov ax, word ptr [pblock + 0x14]
        mov ds, ax
        mov es, ax
        cli
        mov ss, word ptr cs:[pblock + 0x10]
        mov sp, word ptr cs:[pblock + 0x0E]
        sti
        pop ax
        jmp dword ptr cs:[pblock + 0x12]
back:   push cs
        pop ds
        PRINT back_msg
        DOSCALL 0x4D
9:      EXIT 0
overlay:
        mov bx, 0x20
        mov ah, 0x48
        int 0x21
        mov word ptr [oblock], ax
        mov word ptr [oblock + 2], ax
        mov dx, offset child
        mov bx, offset oblock
        mov ax, 0x4B03
        mov byte ptr [rep_fn], 0x4B
        int 0x21
        call report
        mov ax, word ptr [oblock]
        call print_hex16
        EXIT 0
child:    .asciz "CHILD.COM"
back_msg: .ascii "back $"
launched: .byte 0
pblock:   .word 0, ctail, 0, fcb, 0, fcb, 0
          .word 0, 0, 0, 0
oblock:   .word 0, 0
ctail:    .byte 0, 13
fcb:      .ascii "\0           "
          .space 4
#include "lib.inc"
