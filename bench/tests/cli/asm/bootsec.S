// A boot sector: "OK" on the debug console, exit code 5 through port F4h.
        .intel_syntax noprefix
        .code16
        .text
        mov al, 'O'
        out 0xE9, al
        mov al, 'K'
        out 0xE9, al
        mov al, 5
        out 0xF4, al
1:      hlt
        jmp 1b
        .org 510
        .byte 0x55, 0xAA
