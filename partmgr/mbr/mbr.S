// The MBR code: 361 bytes at the head of sector 0 (the rest of the sector,
// 169h-19Fh zero and 1A0h-1FFh the saved types, the partition table and the
// signature, is the disk's own). The BIOS loads the sector to 0000:7C00;
// the code moves it to 0000:0600, finds the one active entry, loads that
// partition's first sector to 0000:7C00 (through the INT 13h extensions
// when the BIOS has them, else by CHS, three attempts each with a reset in
// between) and jumps to it with DL = 80h and DS:SI at the entry in the
// moved copy. Every error prints its message and halts. Needs a 386.
//
// Offsets are those of the sector; after the move DS = 0060h addresses the
// copy with them.

        .code16
        .text
        .globl _start
_start:
        cli
        xor     %ax, %ax
        mov     %ax, %ss
        mov     $0x7c00, %sp
        mov     %ax, %ds
        mov     %ax, %es
        sti
        cld
        mov     $0x7c00, %si
        mov     $0x0600, %di
        mov     $0x100, %cx
        rep movsw
        push    %ax
        push    $(0x600 + moved)
        lret

        .org    0x23, 0x90
moved:
        mov     $0x60, %ax
        mov     %ax, %ds
        mov     $0x7c0, %ax
        mov     %ax, %es

        // The four status bytes: 0 goes on, 80h is the active entry,
        // anything else is a broken table. None active: ROM boot failure.
        mov     $0x1be, %si
        mov     $4, %cx
1:      mov     (%si), %al
        cmp     $0x80, %al
        je      found
        test    %al, %al
        jnz     invalid
        add     $16, %si
        loop    1b
        int     $0x18
        jmp     halt

        // Every entry behind the active one must be 0.
found:  mov     %si, %bx
2:      dec     %cx
        jz      checked
        add     $16, %bx
        cmpb    $0, (%bx)
        je      2b
invalid:
        mov     $msg_invalid, %si
        jmp     print

checked:
        mov     $0x41, %ah
        mov     $0x55aa, %bx
        mov     $0x80, %dl
        int     $0x13
        jc      chs
        cmp     $0xaa55, %bx
        jne     chs
        test    $1, %cl
        jz      chs

        // Extended read of the entry's start LBA into 07C0:0000 (the
        // template's buffer offset and high LBA half are already 0).
        movw    $0x7c0, packet + 6
        mov     8(%si), %eax
        mov     %eax, packet + 8
        mov     $3, %di
        // The count is set anew for every attempt: a failed call leaves
        // there the number of sectors it moved.
3:      movw    $1, packet + 2
        push    %si
        mov     $packet, %si
        mov     $0x42, %ah
        mov     $0x80, %dl
        int     $0x13
        pop     %si
        jnc     loaded
        call    reset
        dec     %di
        jnz     3b
        jmp     failed

        // CHS read of the entry's start address.
chs:    mov     $3, %di
4:      mov     $0x0201, %ax
        xor     %bx, %bx
        mov     1(%si), %dh
        mov     (%si), %dl
        mov     2(%si), %cx
        int     $0x13
        jnc     loaded
        call    reset
        dec     %di
        jnz     4b
failed: mov     $msg_error, %si
        jmp     print

loaded: cmpw    $0xaa55, %es:0x1fe
        jne     missing
        add     $0x600, %si
        xor     %ax, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     $0x80, %dl
        ljmp    $0, $0x7c00

missing:
        mov     $msg_missing, %si
        // The text up to and including its NUL, then a halt for good.
print:  lodsb
        push    %ax
        mov     $0x0e, %ah
        xor     %bx, %bx
        int     $0x10
        pop     %ax
        test    %al, %al
        jnz     print
halt:   jmp     halt

reset:  push    %ax
        xor     %ah, %ah
        mov     $0x80, %dl
        int     $0x13
        pop     %ax
        ret

        // The data follows the code at 0F7h.
        .org    0xf7, 0x90
        .data
packet: .byte   0x10, 0
        .fill   14, 1, 0
msg_invalid:
        .asciz  "Invalid partition table!"
msg_error:
        .asciz  "Error loading operating system!"
msg_missing:
        .asciz  "Missing operating system!"
        .ascii  "Made in Korvane"
