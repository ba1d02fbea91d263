// The probe boot sector: what the boot kernel's chain boot hands a booted
// system, written to the debug port E9h as one line
//   "probe T dl=DD swap=SS mem=MMMM keys=KKKK,KKKK,...\n"
// T the tag byte at 3Fh (the test writes one per partition), DD the DL it
// was entered with, SS the drive-swap hook's answer to INT 13h AX=D0FEh
// ("--" when the carry says no hook), MMMM INT 12h's memory size in KB, the
// key words waiting in the BIOS keyboard buffer; then it ends the machine
// through port F4h. A second line "bs DDLL HHHHHHHH\n" gives bytes 24h and
// 25h and the dword at 1Ch of the sector as it was entered (the drive-letter
// fix of an OS/2 boot sector writes them). Its code starts at 3Eh, behind a FAT boot sector's
// parameter block, where a test puts it into a formatted partition.
        .code16
        .text
        .globl  _start
_start:
        jmp     code
        nop
        .org    0x3E, 0x90
code:
        movb    $'?', %al               // the tag byte at 3Fh
        movb    %al, %bh
        cli
        xorw    %ax, %ax
        movw    %ax, %ss
        movw    $0x7C00, %sp
        movw    %ax, %ds
        sti
        cld
        movb    %dl, %bl
        movw    $t_probe, %si
        call    puts
        movb    %bh, %al
        call    putc
        movw    $t_dl, %si
        call    puts
        movb    %bl, %al
        call    hex2
        movw    $t_swap, %si
        call    puts
        pushw   %bx
        movw    $0xD0FE, %ax
        movb    $0x80, %dl
        int     $0x13
        popw    %bx
        jnc     1f
        movw    $t_none, %si
        call    puts
        jmp     2f
1:      call    hex2
2:      movw    $t_mem, %si
        call    puts
        int     $0x12
        call    hex4
        movw    $t_keys, %si
        call    puts
3:      movb    $0x01, %ah
        int     $0x16
        jz      4f
        xorb    %ah, %ah
        int     $0x16
        call    hex4
        movb    $',', %al
        call    putc
        jmp     3b
4:      movw    $t_bs, %si
        call    puts
        movw    0x7C24, %ax
        xchgb   %al, %ah
        call    hex4
        movb    $' ', %al
        call    putc
        movw    0x7C1E, %ax
        call    hex4
        movw    0x7C1C, %ax
        call    hex4
        movb    $'\n', %al
        call    putc
        movb    $1, %al
        outb    %al, $0xF4
5:      hlt
        jmp     5b

puts:   lodsb
        testb   %al, %al
        jz      1f
        call    putc
        jmp     puts
1:      ret

putc:   outb    %al, $0xE9
        ret

hex4:   pushw   %ax
        movb    %ah, %al
        call    hex2
        popw    %ax
hex2:   pushw   %ax
        shrb    $4, %al
        call    hex1
        popw    %ax
hex1:   andb    $0x0F, %al
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     putc
        addb    $'A' - '0' - 10, %al
        jmp     putc

        .data
t_probe: .asciz "probe "
t_dl:   .asciz " dl="
t_swap: .asciz " swap="
t_none: .asciz "--"
t_mem:  .asciz " mem="
t_keys: .asciz " keys="
t_bs:   .asciz "\nbs "
