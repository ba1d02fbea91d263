// A program whose kernel-image data block does not start its data segment
// and whose image code holds an address the link fills in: dosck must refuse
// it for both.
        .code16
        .text
        .globl  _start
_start: retl
        .globl  KvImageStart
KvImageStart:
        .word   KvFixedStart
        .globl  KvImageEnd
KvImageEnd:
        .data
        .word   7
        .globl  KvFixedStart
KvFixedStart:
        .word   0
        .section .note.GNU-stack, "", @progbits
