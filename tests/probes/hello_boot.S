// A boot sector that greets through the screen (INT 10h teletype) and the
// debug console (port E9h), then waits up to about two seconds for a key and
// ends through port F4h: exit value 21h after a key (its scan code and
// character go to the debug console), 7Eh when no key came.
// 8086 code, loaded at 0000:7C00; the build pads the sector and adds the
// 55h AAh signature.

        .code16
        .arch i8086
        .text
        .globl _start
_start:
        cli
        xor     %ax, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %ss
        mov     $0x7c00, %sp
        sti
        cld
        ljmp    $0, $start

start:
        mov     $0x0003, %ax            // text mode 3: a clean screen, cursor home
        int     $0x10
        mov     $greeting, %si
1:      lodsb
        test    %al, %al
        jz      2f
        out     %al, $0xe9
        mov     $0x0e, %ah
        mov     $0x0007, %bx
        int     $0x10
        jmp     1b
2:      mov     $ready, %si
        call    e9_puts

        // Wait for a key, at most 36 timer ticks (the tick count lives at 0040:006C).
        mov     $0x46c, %bx
        mov     (%bx), %dx
3:      mov     $0x01, %ah
        int     $0x16
        jnz     4f
        sti
        hlt
        mov     (%bx), %ax
        sub     %dx, %ax
        cmp     $36, %ax
        jb      3b
        mov     $0x7e, %al
        jmp     e9_exit

4:      xor     %ah, %ah                // take the key
        int     $0x16
        mov     $keytag, %si
        call    e9_puts
        call    e9_hex16
        mov     $'\n', %al
        out     %al, $0xe9
        mov     $0x21, %al
        jmp     e9_exit

#include "e9.inc"

        .data
greeting: .asciz "Hello from our boot sector"
ready:    .asciz "\nwaiting for a key\n"
keytag:   .asciz "key "
