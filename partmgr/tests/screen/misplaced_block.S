// A program whose kernel-image data block does not start its data segment:
// dosck must refuse it.
        .code16
        .text
        .globl  _start
_start: retl
        .data
        .word   7
        .globl  KvFixedStart
KvFixedStart:
        .word   0
        .section .note.GNU-stack, "", @progbits
