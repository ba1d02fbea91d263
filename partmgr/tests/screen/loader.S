// The test loader: a boot sector that loads a kernel code image as the boot
// kernel's loader does - the 12 data sectors after it to 8000:0271h, then
// the code sectors to 7000:0000 - with INT 13h AH=42h, checks the magic,
// sets the boot-mode flag (data offset 0F83h) and jumps to 7000:0000 with
// DS = ES = SS = 8000h, SP = 0 and DL = the boot drive. Memory above
// KernelData (8000:19BAh-7FFFh, where the image keeps its state) is filled
// with FFh first, so that a kernel relying on zeros it did not write fails.
// On a failure it prints a message, writes "load failure" to port E9h and
// halts.
        .code16
        .set    DATA_SECTORS, 12
        .set    CODE_SECTORS, 24

        .text
        .globl  _start
_start:
        cli
        xorw    %ax, %ax
        movw    %ax, %ss
        movw    $0x7c00, %sp
        movw    %ax, %ds
        movw    %ax, %es
        sti
        cld
        movb    %dl, drive
        movw    $dap, %si               // the data sectors
        movb    $0x42, %ah
        int     $0x13
        jc      fail
        movw    $0x8000, %ax
        movw    %ax, %es
        cmpl    $0x76726F4B, %es:0x0271 // "Korv"
        jne     fail
        cmpl    $0x2E656E61, %es:0x0275 // "ane."
        jne     fail
        movw    $CODE_SECTORS, dap + 2  // then the code sectors
        movw    $0, dap + 4
        movw    $0x7000, dap + 6
        movl    $1 + DATA_SECTORS, dap + 8
        movw    $dap, %si
        movb    drive, %dl
        movb    $0x42, %ah
        int     $0x13
        jc      fail
        movw    $0x19BA, %di            // ES = 8000h
        movw    $0x8000 - 0x19BA, %cx
        movb    $0xFF, %al
        rep     stosb
        movb    drive, %dl
        movw    $0x8000, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    $1, 0x0F83
        cli
        movw    %ax, %ss
        xorl    %esp, %esp
        sti
        ljmp    $0x7000, $0

fail:   movw    $message, %si
1:      lodsb
        testb   %al, %al
        jz      2f
        outb    %al, $0xE9
        movb    $0x0E, %ah
        xorw    %bx, %bx
        int     $0x10
        jmp     1b
2:      cli
        hlt
        jmp     2b

        .data
drive:  .byte   0
        .balign 4
dap:    .byte   0x10, 0
        .word   DATA_SECTORS
        .word   0x0271, 0x8000
        .long   1, 0
message: .asciz "load failure\n"
