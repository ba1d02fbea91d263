// A boot sector that asks the BIOS about hard disk 80h and writes the raw
// answers to the debug console (port E9h), one line per question:
//
//   <tag> <CF> <AX> <BX> <CX> <DX> [<hex bytes>]
//
//   41   extensions present? (BX=55AAh in)
//   48a  drive parameters into a 30-byte buffer (all 30 buffer bytes follow)
//   48b  the same with a 26-byte buffer (all 30 bytes follow: the last four
//        must be left alone)
//   08   drive parameters (CHS)
//   42l  extended read of the last sector (the packet's block count and the
//        sector's first 16 bytes follow)
//   42e  extended read of the sector just past the end (the block count follows)
//   02l  CHS read of the last sector of the geometry 08h gave (16 bytes follow)
//   02e  CHS read at cylinder 1023, past the end of any disk whose geometry
//        has fewer cylinders
//
// then "end" and exits through port F4h with 11h. The parameter buffer is
// filled with CCh before each call so that what the BIOS wrote shows.
//
// Code and data stay below offset 446: a BIOS may take the bytes where a
// partition table lies (446-509) as one and derive the disk's geometry from
// them, so they are left zero. 8086 code at 0000:7C00; the build pads the
// sector and adds the 55h AAh signature.

        .code16
        .arch i8086
        .text
        .globl _start
_start:
        xor     %ax, %ax
        mov     %ax, %ds
        mov     %ax, %es
        cli
        mov     %ax, %ss
        mov     $0x7c00, %sp
        sti
        cld

        mov     $tag41, %si
        call    e9_puts
        mov     $0x4100, %ax
        mov     $0x55aa, %bx
        mov     $0x80, %dl
        int     $0x13
        call    regs
        call    newline

        mov     $tag48a, %si
        mov     $0x1e, %bx
        call    p48
        mov     $tag48b, %si
        mov     $0x1a, %bx
        call    p48

        mov     $tag08, %si
        call    e9_puts
        mov     $0x0800, %ax
        mov     $0x80, %dl
        xor     %di, %di
        int     $0x13
        push    %cx                     // the geometry, for the CHS reads
        push    %dx
        call    regs
        call    newline

        // The total sector count, low 32 bits, from the last AH=48h answer
        // (a 26-byte answer holds it too).
        mov     buf+16, %ax
        mov     buf+18, %dx
        sub     $1, %ax
        sbb     $0, %dx
        mov     $tag42l, %si
        call    xread
        call    head16
        mov     buf+16, %ax
        mov     buf+18, %dx
        mov     $tag42e, %si
        call    xread
        call    newline

        pop     %dx
        pop     %cx
        mov     $tag02l, %si
        call    cread
        call    head16
        mov     $0xffc1, %cx            // cylinder 1023, sector 1
        xor     %dh, %dh
        mov     $tag02e, %si
        call    cread
        call    newline

        mov     $done, %si
        call    e9_puts
        mov     $0x11, %al
        jmp     e9_exit

// Prints the tag at SI, asks AH=48h with a buffer of BX bytes (filled with
// CCh first), and prints the report and all 30 bytes of the buffer.
p48:
        call    e9_puts
        mov     $buf, %di
        mov     $0xcccc, %ax
        mov     $16, %cx
        rep     stosw
        mov     $buf, %si
        mov     %bx, (%si)
        mov     $0x4800, %ax
        mov     $0x80, %dl
        int     $0x13
        call    regs
        call    e9_space
        mov     $buf, %si
        mov     $0x1e, %cx
        call    e9_bytes
        jmp     newline

// Prints the tag at SI, then INT 13h AH=42h of the one sector whose LBA is
// in DX:AX (the packet built on the stack), then the report and the
// packet's block count.
xread:
        call    e9_puts
        xor     %cx, %cx
        push    %cx                     // LBA bits 32-63
        push    %cx
        push    %dx                     // LBA bits 0-31
        push    %ax
        push    %cx                     // buffer segment
        mov     $sector, %bx
        push    %bx                     // buffer offset
        inc     %cx
        push    %cx                     // 1 block
        mov     $0x10, %cl
        push    %cx                     // packet size 16
        mov     %sp, %si
        mov     $0x4200, %ax
        mov     $0x80, %dl
        int     $0x13
        call    regs
        call    e9_space
        pop     %ax
        pop     %ax                     // the block count as the BIOS left it
        add     $12, %sp
        jmp     e9_hex16

// Prints the tag at SI, then INT 13h AH=02h of one sector at the CX and DH
// given, then the report.
cread:
        call    e9_puts
        mov     $sector, %bx
        mov     $0x0201, %ax
        mov     $0x80, %dl
        int     $0x13
// Prints " <CF> <AX> <BX> <CX> <DX>" as they are now.
regs:
        pushf
        push    %dx
        push    %cx
        push    %bx
        push    %ax
        mov     %sp, %bp
        mov     8(%bp), %ax
        and     $1, %al                 // CF
        call    e9_space
        call    e9_digit
        xor     %si, %si
1:      call    e9_space
        mov     (%bp,%si), %ax
        call    e9_hex16
        inc     %si
        inc     %si
        cmp     $8, %si
        jb      1b
        add     $10, %sp
        ret

// " ", the first 16 bytes of the sector buffer, and the line's end.
head16:
        call    e9_space
        mov     $sector, %si
        mov     $16, %cx
        call    e9_bytes
newline:
        mov     $'\n', %al
        out     %al, $0xe9
        ret

#include "e9.inc"

        .data
tag41:   .asciz "41"
tag48a:  .asciz "48a"
tag48b:  .asciz "48b"
tag08:   .asciz "08"
tag42l:  .asciz "42l"
tag42e:  .asciz "42e"
tag02l:  .asciz "02l"
tag02e:  .asciz "02e"
done:    .asciz "end\n"

// Work areas in free memory past the sector (not part of the image).
        .set    buf, 0x7e00             // AH=48h buffer, 32 bytes
        .set    sector, 0x7e20          // one sector
