// A guest that uses the VGA directly: text written to B800h with REP STOSW,
// two waits for the vertical retrace on 3DAh, then in mode 12h word-wide
// port writes and doubleword memory accesses through the graphics
// controller. Stores what it read at offset 200h and exits through port F4h.
        .code16
        .text
start:
        mov     $0x0003, %ax
        int     $0x10
        mov     $0xB800, %ax
        mov     %ax, %es
        xor     %di, %di
        mov     $0x1E58, %ax            // 'X', yellow on blue
        mov     $80, %cx
        cld
        rep stosw
        mov     $0x3DA, %dx
        mov     $2, %bx
1:      in      %dx, %al                // wait while in retrace
        test    $8, %al
        jnz     1b
2:      in      %dx, %al                // wait for the next retrace
        test    $8, %al
        jz      2b
        dec     %bx
        jnz     1b

        mov     $0x0012, %ax
        int     $0x10
        mov     $0xA000, %ax
        mov     %ax, %es
        mov     %es:0x100, %al          // latches from cleared memory
        mov     $0x3CE, %dx
        mov     $0x0F00, %ax            // set/reset 0Fh
        out     %ax, %dx
        mov     $0x0F01, %ax            // enable set/reset 0Fh
        out     %ax, %dx
        mov     $0x3C08, %ax            // bit mask 3Ch
        out     %ax, %dx
        movl    $0, %es:0               // four bytes of 3Ch in every plane
        mov     $0x0001, %ax
        out     %ax, %dx
        mov     $0xFF08, %ax
        out     %ax, %dx
        mov     $0x0204, %ax            // read map select 2
        out     %ax, %dx
        mov     %es:0, %eax
        mov     %eax, result
        mov     $0, %al
        outb    %al, $0xF4
        hlt

        .org    0x200
result: .long   0
