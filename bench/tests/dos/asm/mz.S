// A small .EXE made by hand: a 48-byte MZ header with two relocations, a
// code segment that far-jumps through a relocated pointer, a data segment
// reached through a relocated word, and a stack segment of its own.
#include "dos.inc"
hdr:
        .ascii "MZ"
        .word 0x80               // bytes in the last page: the whole file is 0x80 bytes
        .word 1                  // pages
        .word 2                  // relocations
        .word 3                  // header paragraphs
        .word 0x10               // paragraphs needed beyond the image
        .word 0xFFFF             // paragraphs wanted
        .word 5                  // SS (relative): the stack ends where the memory needed ends
        .word 0x100              // SP
        .word 0                  // checksum
        .word start - module     // IP
        .word 0                  // CS (relative)
        .word reloc - hdr        // relocation table
        .word 0                  // overlay
reloc:
        .word data_ptr - module, 0
        .word jump_seg - module, 0
        .org 0x30
module:
start:
        PAUSE
        .byte 0xEA               // JMP FAR to `next` in this segment
        .word next - module
jump_seg:
        .word 0                  // relocated: the load segment
next:
        mov ax, word ptr cs:[data_ptr - module]
        mov bx, cs
        add bx, 4
        cmp ax, bx
        jne bad
        mov ds, ax
        mov dx, msg - data
        mov ah, 9
        int 0x21
        mov ax, ss
        sub ax, bx
        cmp ax, 1                // SS = load + 5 = data + 1
        jne bad
        EXIT 0
bad:    EXIT 1
data_ptr:
        .word 4                  // relocated: load segment + 4, the data segment
        .org 0x30 + 0x40
data:
msg:    .ascii "EXE OK\r\n$"
        .org 0x80
