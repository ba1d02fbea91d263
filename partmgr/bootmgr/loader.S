// The boot kernel's loader: the first sector of an installation (the MBR
// track's sector 0, a type-20h partition's first sector, a floppy's boot
// sector). The BIOS or the MBR code loads it to 0000:7C00 with DL = the boot
// drive. It reads the data sectors to 8000:0271h and the code sectors to
// 7000:0000, checks the data's magic between the two, sets the boot-mode
// flag (DS:0F83h) and jumps to 7000:0000 with DS = ES = SS = 8000h, SP = 0
// and DL = the boot drive. Below cylinder 1024 it reads one sector per call
// by CHS from the cylinder, head and sector of its fields; from there on
// with the INT 13h extensions from the LBA field. A failed read or a missing
// magic prints the failure text and halts. No retries. Needs a 386.
//
// The installer fills in the fields (offsets 0Fh-19h); 1Ah-2Bh are the
// run-time geometry and disk address packet. Offsets are those of the
// sector: the code runs with DS = 07C0h.

        .code16
        .text
        .globl  _start
_start:
        .byte   0xE9                    // near jump to 2Ch
        .word   start - . - 2
        .ascii  "KVN_Boot"
        .byte   0x55, 0xAA
        .word   0xA001                  // version
code_sectors:   .byte 0                 // 0Fh
data_sectors:   .byte 0                 // 10h
install_drive:  .byte 0                 // 11h, not used here
cylinder:       .word 0                 // 12h, FFFFh above 65535
head:           .byte 0                 // 14h
sector:         .byte 0                 // 15h, of the first data sector
data_lba:       .long 0                 // 16h
spt:            .byte 0                 // 1Ah
last_head:      .byte 0                 // 1Bh
dap:            .byte 0x10, 0           // 1Ch: size, reserved
dap_count:      .word 0
dap_buffer:     .word 0x0271, 0x8000    // first the data sectors
dap_lba:        .long 0, 0

        .org    0x2C
start:
        cli
        movw    $0x07C0, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        xorw    %sp, %sp
        sti
        cld
        movw    %dx, %bp                // BP low: the boot drive
        xorb    %ah, %ah                // reset
        int     $0x13
        movb    $0x08, %ah              // geometry
        movw    %bp, %dx
        int     $0x13
        jc      fail
        movb    %dh, last_head
        andb    $0x3F, %cl
        movb    %cl, spt
        cmpw    $0x3FF, cylinder
        ja      extended

        movw    $0x8000, %ax            // CHS: the data sectors
        movw    %ax, %es
        movw    $0x0271, %bx
        movzbw  data_sectors, %si
        call    chs_read
        call    check_magic
        movw    $0x7000, %ax            // then the code sectors
        movw    %ax, %es
        xorw    %bx, %bx
        movzbw  code_sectors, %si
        call    chs_read
        jmp     loaded

extended:
        movb    data_sectors, %al       // the packet's buffer is 8000:0271h
        movb    %al, dap_count
        movl    data_lba, %eax
        movl    %eax, dap_lba
        call    ext_read
        call    check_magic
        movzbl  data_sectors, %eax
        addl    %eax, dap_lba
        movb    code_sectors, %al
        movb    %al, dap_count
        movw    $0, dap_buffer
        movw    $0x7000, dap_buffer + 2
        call    ext_read

loaded:
        movw    %bp, %dx
        movw    $0x8000, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    $1, 0x0F83              // boot mode
        cli
        movw    %ax, %ss
        xorw    %sp, %sp
        sti
        ljmp    $0x7000, $0

// SI sectors (1 or more) to ES:BX onwards, one per call, ES advancing by
// 512 bytes: after the last sector of a track sector 1 of the next head,
// after the last head head 0 of the next cylinder.
chs_read:
1:      movw    cylinder, %cx
        xchgb   %cl, %ch                // CH = cylinder bits 0-7
        shlb    $6, %cl                 // CL bits 6-7 = cylinder bits 8-9
        orb     sector, %cl
        movw    %bp, %dx
        movb    head, %dh
        movw    $0x0201, %ax
        int     $0x13
        jc      fail
        movw    %es, %ax
        addw    $0x20, %ax
        movw    %ax, %es
        incb    sector
        movb    sector, %al
        cmpb    spt, %al
        jbe     2f
        movb    $1, sector
        incb    head
        movb    head, %al
        cmpb    last_head, %al
        jbe     2f
        movb    $0, head
        incw    cylinder
2:      decw    %si
        jnz     1b
        ret

ext_read:
        movw    $dap, %si
        movw    %bp, %dx
        movb    $0x42, %ah
        int     $0x13
        jc      fail
        ret

check_magic:
        movw    $0x8000, %ax
        movw    %ax, %fs
        cmpl    $0x76726F4B, %fs:0x0271 // "Korv"
        jne     fail
        cmpl    $0x2E656E61, %fs:0x0275 // "ane."
        jne     fail
        ret

fail:
        movw    $message, %si
1:      lodsb
        pushw   %ax
        movb    $0x0E, %ah
        xorw    %bx, %bx
        int     $0x10
        popw    %ax
        testb   %al, %al
        jnz     1b
        jmp     .

        .org    0x15E
message:
        .ascii  "Korvane Boot Manager kernel load failure......."
        .byte   0x07, 0x0A, 0x0D, 0
        .ascii  "Made in Korvane"
        .org    0x1FE
        .byte   0x55, 0xAA
