// A boot sector that reports how it was started, through the debug console
// (port E9h), one line:
//
//   boot DL=<dl> SI=<si> DS=<ds> ES=<es> SS=<ss> entry=<16 bytes at DS:SI>
//
// then exits through port F4h with 31h. The partition tests put it in a
// partition's first sector; the MBR code must hand it DL = 80h and DS:SI at
// the active entry of its moved copy. 8086 code at 0000:7C00.

        .code16
        .arch i8086
        .text
        .globl _start
_start:
        mov     %ds, %cs:saved_ds
        mov     %es, %cs:saved_es
        mov     %ss, %cs:saved_ss
        mov     %si, %cs:saved_si
        mov     %dl, %cs:saved_dl
        cld
        push    %cs
        pop     %ds
        mov     $t_boot, %si
        call    e9_puts
        mov     saved_dl, %al
        call    e9_hex8
        mov     $t_si, %si
        call    e9_puts
        mov     saved_si, %ax
        call    e9_hex16
        mov     $t_ds, %si
        call    e9_puts
        mov     saved_ds, %ax
        call    e9_hex16
        mov     $t_es, %si
        call    e9_puts
        mov     saved_es, %ax
        call    e9_hex16
        mov     $t_ss, %si
        call    e9_puts
        mov     saved_ss, %ax
        call    e9_hex16
        mov     $t_entry, %si
        call    e9_puts
        mov     saved_ds, %ds
        mov     %cs:saved_si, %si
        mov     $16, %cx
        call    e9_bytes
        mov     $'\n', %al
        out     %al, $0xe9
        mov     $0x31, %al
        jmp     e9_exit

#include "e9.inc"

        .data
t_boot: .asciz  "boot DL="
t_si:   .asciz  " SI="
t_ds:   .asciz  " DS="
t_es:   .asciz  " ES="
t_ss:   .asciz  " SS="
t_entry: .asciz " entry="
saved_dl: .byte 0
        .balign 2
saved_si: .word 0
saved_ds: .word 0
saved_es: .word 0
saved_ss: .word 0
