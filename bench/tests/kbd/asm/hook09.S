// Hooks INT 09h as resident programs do: the hook reads the scan code from
// port 60h, writes it, and chains to the old handler with PUSHF + CALL FAR.
// The program reads keys with INT 16h AH=00h and writes them.
#include "common.h"
        .code16
        .text
start:  xor %ax, %ax
        mov %ax, %es
        mov %es:0x24, %ax
        mov %ax, old
        mov %es:0x26, %ax
        mov %ax, old+2
        cli
        movw $handler, %es:0x24
        mov %cs, %es:0x26
        sti
1:      mov $0, %ah
        int $0x16
        PUT_AX
        jmp 1b
handler:
        push %ax
        in $0x60, %al
        PUT_AL
        pop %ax
        pushf
        lcall *%cs:old
        iret
old:    .long 0
