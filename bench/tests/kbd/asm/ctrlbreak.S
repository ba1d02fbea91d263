// Installs an INT 1Bh handler that writes "F" when 0040:0071 bit 7 is set
// (and "B" when not), then reads keys with INT 16h AH=00h and writes them.
#include "common.h"
        .code16
        .text
start:  xor %ax, %ax
        mov %ax, %es
        movw $handler, %es:0x6C
        mov %cs, %es:0x6E
1:      mov $0, %ah
        int $0x16
        PUT_AX
        jmp 1b
handler:
        push %ax
        push %ds
        mov $0x40, %ax
        mov %ax, %ds
        mov $'B', %al
        testb $0x80, 0x71
        jz 2f
        mov $'F', %al
2:      PUT_AL
        pop %ds
        pop %ax
        iret
