// The boot stub of a freshly formatted volume: 128 bytes in the boot code
// area of its boot sector. The BIOS loads the sector to 0000:7C00; the stub
// sets DS = SS = 07C0h, prints its text through INT 10h, waits for a key
// and asks the BIOS to boot again (INT 19h). The text pointer's operand
// (offset 0Eh) is relative to the stub: the formatter adds the stub's
// offset in the sector (3Eh or 5Ah). Runs on an 8086.

        .arch   i8086
        .code16
        .text
        .globl _start
_start:
        cli
        mov     $0x07c0, %ax
        mov     %ax, %ds
        mov     %ax, %ss
        mov     $0, %sp                 // three bytes: keeps the operand at 0Eh
        sti
        cld
        mov     $text, %si              // operand at offset 0Eh
        xor     %bx, %bx                // page 0; INT 10h/16h keep BX
next:
        lodsb
        or      %al, %al
        jz      key
        mov     $0x0e, %ah
        int     $0x10
        jmp     next
key:
        cbw                             // AX = 0: read a key
        int     $0x16
        cli
        mov     %bx, %ds
        mov     %bx, %ss
        mov     $0xffff, %sp
        sti
        int     $0x19
        hlt
        .data
text:
        .ascii  "\r\nThe disk is Non-System disk !\r\n"
        .asciz  "Please use System software to make system file .\r\n"
