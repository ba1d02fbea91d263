// DOSPROBE.COM: asks DOS the questions our programs rely on and prints the
// raw answers on standard output, one line per question:
//
//   <tag> <CF> <AX> [more fields]
//
// DOS version, memory allocation (allocate, resize, free, the largest block
// offered after a request too big, the errors) and file calls (create,
// write, seek, read, truncate, close, open, delete, attributes, and their
// errors). Segment values are printed relative to the first block the probe
// allocated, so two DOSes that lay out memory alike print the same; sizes
// that depend on how much memory the DOS has are printed where a test can
// skip them. Ends with exit code 2Ah. 8086 code.

        .code16
        .arch i8086

        .text
        .globl _start
_start:
        cld
        mov     $0x3000, %ax
        int     $0x21
        mov     $t_ver, %si
        call    tag
        call    hex8                    // major
        mov     %ah, %al
        call    hex8                    // minor
        call    eol

// ---- memory ----
        // Keep 1000h paragraphs (64 KB) for the probe, give the rest back.
        mov     $0x4a00, %ax
        mov     $0x1000, %bx
        push    %cs
        pop     %es
        int     $0x21
        mov     $t_shrink, %si
        call    line_ax

        mov     $0x4800, %ax
        mov     $0xffff, %bx
        int     $0x21
        mov     %bx, largest
        mov     $t_big, %si
        call    line_ax_bx              // BX: the largest block, a size of this DOS

        mov     $0x4800, %ax
        mov     largest, %bx
        int     $0x21
        mov     %ax, blk_all
        mov     $t_all, %si
        call    line_cf

        mov     $0x4800, %ax
        mov     $1, %bx
        int     $0x21
        mov     $t_none, %si
        call    line_ax

        mov     $0x4900, %ax
        mov     blk_all, %es
        int     $0x21
        mov     $t_freeall, %si
        call    line_ax

        mov     $0x4800, %ax
        mov     $0x100, %bx
        int     $0x21
        mov     %ax, blk_a
        mov     $t_a, %si
        call    line_cf

        mov     $0x4800, %ax
        mov     $0x100, %bx
        int     $0x21
        mov     %ax, blk_b
        mov     $t_b, %si
        call    line_cf_rel

        mov     $0x4a00, %ax            // grow A into B: refused, BX = what A can have
        mov     $0x200, %bx
        mov     blk_a, %es
        int     $0x21
        mov     $t_grow, %si
        call    line_ax_bx

        mov     $0x4a00, %ax            // shrink A
        mov     $0x80, %bx
        mov     blk_a, %es
        int     $0x21
        mov     $t_shrinka, %si
        call    line_ax

        mov     $0x4800, %ax            // first fit: into the room A left
        mov     $0x40, %bx
        int     $0x21
        mov     %ax, blk_c
        mov     $t_c, %si
        call    line_cf_rel

        mov     $0x4a00, %ax            // grow C into the free rest of the gap
        mov     $0x7e, %bx
        mov     blk_c, %es
        int     $0x21
        mov     $t_growc, %si
        call    line_ax

        mov     $0x4900, %ax
        mov     blk_b, %es
        int     $0x21
        mov     $t_freeb, %si
        call    line_ax

        mov     $0x4800, %ax            // B's room is free again and comes first
        mov     $0x100, %bx
        int     $0x21
        mov     %ax, blk_b
        mov     $t_b2, %si
        call    line_cf_rel

        mov     $0x4900, %ax            // not a block
        mov     $fake_mcb, %bx
        mov     $4, %cl
        shr     %cl, %bx
        mov     %cs, %dx
        add     %dx, %bx
        inc     %bx
        mov     %bx, %es
        int     $0x21
        mov     $t_badfree, %si
        call    line_ax

        mov     $0x4a00, %ax
        mov     $0x10, %bx
        int     $0x21                   // ES is still that segment
        mov     $t_badsize, %si
        call    line_ax

        mov     $0x4900, %ax
        mov     blk_c, %es
        int     $0x21
        mov     $t_freec, %si
        call    line_ax
        mov     $0x4900, %ax
        mov     blk_b, %es
        int     $0x21
        mov     $t_freeb2, %si
        call    line_ax
        mov     $0x4900, %ax
        mov     blk_a, %es
        int     $0x21
        mov     $t_freea, %si
        call    line_ax

        mov     $0x4800, %ax            // all back: the same largest block as before
        mov     $0xffff, %bx
        int     $0x21
        mov     $t_again, %si
        call    tag
        call    flag
        call    hex16
        xor     %ax, %ax
        cmp     largest, %bx
        jne     1f
        inc     %ax
1:      call    hex8
        call    eol

// ---- files ----
        push    %cs
        pop     %es
        mov     $0x3c00, %ax
        xor     %cx, %cx
        mov     $n_file, %dx
        int     $0x21
        mov     %ax, handle
        mov     $t_create, %si
        call    line_ax

        mov     $0x4000, %ax
        mov     handle, %bx
        mov     $10, %cx
        mov     $digits, %dx
        int     $0x21
        mov     $t_write, %si
        call    line_ax

        mov     $0x00, %al              // from the start, +2
        xor     %cx, %cx
        mov     $2, %dx
        mov     $t_seek0, %si
        call    seek
        mov     $0x01, %al              // from here, +5
        xor     %cx, %cx
        mov     $5, %dx
        mov     $t_seek1, %si
        call    seek
        mov     $0x02, %al              // from the end, -3
        mov     $0xffff, %cx
        mov     $0xfffd, %dx
        mov     $t_seek2, %si
        call    seek
        mov     $0x02, %al              // from the end, +5: past the end is allowed
        xor     %cx, %cx
        mov     $5, %dx
        mov     $t_seek3, %si
        call    seek

        mov     $t_readeof, %si         // nothing to read there
        call    read4
        mov     $0x00, %al
        xor     %cx, %cx
        mov     $3, %dx
        mov     $t_seek4, %si
        call    seek
        mov     $t_read, %si
        call    read4

        mov     $0x00, %al              // a write of 0 bytes at 4 cuts the file there
        xor     %cx, %cx
        mov     $4, %dx
        mov     $t_seek5, %si
        call    seek
        mov     $0x4000, %ax
        mov     handle, %bx
        xor     %cx, %cx
        mov     $digits, %dx
        int     $0x21
        mov     $t_trunc, %si
        call    line_ax
        mov     $0x02, %al
        xor     %cx, %cx
        xor     %dx, %dx
        mov     $t_size, %si
        call    seek

        mov     $t_close, %si
        call    close
        mov     $t_close2, %si          // the handle is gone
        call    close

        mov     $0x3d00, %ax            // read-only
        mov     $n_file, %dx
        int     $0x21
        mov     %ax, handle
        mov     $t_openro, %si
        call    line_ax
        mov     $0x4000, %ax
        mov     handle, %bx
        mov     $1, %cx
        mov     $digits, %dx
        int     $0x21
        mov     $t_writero, %si
        call    line_ax
        mov     $t_readro, %si
        call    read4
        mov     $t_closero, %si
        call    close

        mov     $0x4300, %ax
        mov     $n_file, %dx
        int     $0x21
        mov     $t_attr, %si
        call    tag
        call    flag
        call    hex16
        mov     %cx, %ax
        call    hex16
        call    eol

        mov     $0x3d02, %ax
        mov     $n_missing, %dx
        int     $0x21
        mov     $t_nofile, %si
        call    line_ax
        mov     $0x3d02, %ax
        mov     $n_nodir, %dx
        int     $0x21
        mov     $t_nopath, %si
        call    line_ax
        mov     $0x3c00, %ax
        xor     %cx, %cx
        mov     $n_nodir, %dx
        int     $0x21
        mov     $t_mknopath, %si
        call    line_ax

        movw    $99, handle
        mov     $t_badread, %si
        call    read4
        mov     $t_badclose, %si
        call    close

        mov     $0x4100, %ax
        mov     $n_file, %dx
        int     $0x21
        mov     $t_delete, %si
        call    line_ax
        mov     $0x4100, %ax
        mov     $n_file, %dx
        int     $0x21
        mov     $t_delete2, %si
        call    line_ax

        mov     $0x4c2a, %ax
        int     $0x21

// ---- helpers ----

// LSEEK (AH=42h) with AL = origin, CX:DX = distance on `handle`; prints
// "<tag> <CF> <DX> <AX>" (the new position, or the error in AX).
seek:
        mov     $0x42, %ah
        mov     handle, %bx
        int     $0x21
        call    tag
        call    flag
        xchg    %ax, %dx
        call    hex16
        xchg    %ax, %dx
        call    hex16
        jmp     eol

// Reads 4 bytes from `handle` into a buffer of CCh bytes; prints
// "<tag> <CF> <AX> <the 4 buffer bytes>".
read4:
        movw    $0xcccc, buffer
        movw    $0xcccc, buffer+2
        mov     $0x3f00, %ax
        mov     handle, %bx
        mov     $4, %cx
        mov     $buffer, %dx
        int     $0x21
        call    tag
        call    flag
        call    hex16
        call    space
        push    %si
        mov     $buffer, %si
        mov     $4, %cx
1:      lodsb
        call    hex8raw
        loop    1b
        pop     %si
        jmp     eol

// Closes `handle`; prints "<tag> <CF> <AX>".
close:
        mov     $0x3e00, %ax
        mov     handle, %bx
        int     $0x21
        jmp     line_ax

// "<tag> <CF>" for the call just made (SI at the tag).
line_cf:
        call    tag
        call    flag
        jmp     eol

// "<tag> <CF> <AX>".
line_ax:
        call    tag
        call    flag
        call    hex16
        jmp     eol

// "<tag> <CF> <AX> <BX>".
line_ax_bx:
        call    tag
        call    flag
        call    hex16
        mov     %bx, %ax
        call    hex16
        jmp     eol

// "<tag> <CF> <AX - blk_a>": a segment relative to the first block (AX on
// failure).
line_cf_rel:
        call    tag
        call    flag
        jc      1f
        sub     blk_a, %ax
1:      call    hex16
        jmp     eol

// Starts a line with the tag at SI (CF and all registers kept).
tag:
        pushf
        push    %ax
        push    %si
        push    %di
        mov     $linebuf, %di
        push    %es
        push    %cs
        pop     %es
1:      lodsb
        test    %al, %al
        jz      2f
        stosb
        jmp     1b
2:      pop     %es
        mov     %di, linepos
        pop     %di
        pop     %si
        pop     %ax
        popf
        ret

// Appends " 1" or " 0" for CF (kept).
flag:
        pushf
        push    %ax
        mov     $0, %al
        adc     $0, %al
        call    space
        call    digit
        pop     %ax
        popf
        ret

// Appends " " and AX in four hex digits (all kept).
hex16:
        call    space
        xchg    %al, %ah
        call    hex8raw
        xchg    %al, %ah
        jmp     hex8raw

// Appends " " and AL in two hex digits (all kept).
hex8:
        call    space
// Appends AL in two hex digits (all kept).
hex8raw:
        pushf
        push    %ax
        push    %cx
        mov     %al, %ah
        mov     $4, %cl
        shr     %cl, %al
        call    digit
        mov     %ah, %al
        call    digit
        pop     %cx
        pop     %ax
        popf
        ret

// Appends the low nibble of AL as a hex digit (all kept).
digit:
        pushf
        push    %ax
        and     $0x0f, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     1f
        add     $('A' - '9' - 1), %al
1:      call    putc
        pop     %ax
        popf
        ret

space:
        pushf
        push    %ax
        mov     $' ', %al
        call    putc
        pop     %ax
        popf
        ret

// Appends AL to the line (all but flags kept).
putc:
        push    %di
        mov     linepos, %di
        mov     %al, (%di)
        inc     %di
        mov     %di, linepos
        pop     %di
        ret

// Ends the line with CR LF and writes it to standard output (all kept).
eol:
        pushf
        push    %ax
        push    %bx
        push    %cx
        push    %dx
        mov     $'\r', %al
        call    putc
        mov     $'\n', %al
        call    putc
        mov     $0x4000, %ax
        mov     $1, %bx
        mov     linepos, %cx
        sub     $linebuf, %cx
        mov     $linebuf, %dx
        int     $0x21
        pop     %dx
        pop     %cx
        pop     %bx
        pop     %ax
        popf
        ret

        .data
t_ver:      .asciz "ver"
t_shrink:   .asciz "shrink"
t_big:      .asciz "big"
t_all:      .asciz "all"
t_none:     .asciz "none"
t_freeall:  .asciz "freeall"
t_a:        .asciz "a"
t_b:        .asciz "b"
t_grow:     .asciz "grow"
t_shrinka:  .asciz "shrinka"
t_c:        .asciz "c"
t_growc:    .asciz "growc"
t_freeb:    .asciz "freeb"
t_b2:       .asciz "b2"
t_badfree:  .asciz "badfree"
t_badsize:  .asciz "badsize"
t_freec:    .asciz "freec"
t_freeb2:   .asciz "freeb2"
t_freea:    .asciz "freea"
t_again:    .asciz "again"
t_create:   .asciz "create"
t_write:    .asciz "write"
t_seek0:    .asciz "seek0"
t_seek1:    .asciz "seek1"
t_seek2:    .asciz "seek2"
t_seek3:    .asciz "seek3"
t_seek4:    .asciz "seek4"
t_seek5:    .asciz "seek5"
t_readeof:  .asciz "readeof"
t_read:     .asciz "read"
t_trunc:    .asciz "trunc"
t_size:     .asciz "size"
t_close:    .asciz "close"
t_close2:   .asciz "close2"
t_openro:   .asciz "openro"
t_readro:   .asciz "readro"
t_closero:  .asciz "closero"
t_writero:  .asciz "writero"
t_attr:     .asciz "attr"
t_nofile:   .asciz "nofile"
t_nopath:   .asciz "nopath"
t_mknopath: .asciz "mknopath"
t_badread:  .asciz "badread"
t_badclose: .asciz "badclose"
t_delete:   .asciz "delete"
t_delete2:  .asciz "delete2"

n_file:     .asciz "PROBE.TMP"
n_missing:  .asciz "MISSING.TMP"
n_nodir:    .asciz "NODIR\\PROBE.TMP"
digits:     .ascii "0123456789"

// A paragraph that is no memory control block ('X', not 'M' or 'Z').
        .balign 16
fake_mcb:   .ascii "X"
        .balign 16

        .bss
largest:    .skip 2
blk_all:    .skip 2
blk_a:      .skip 2
blk_b:      .skip 2
blk_c:      .skip 2
handle:     .skip 2
buffer:     .skip 4
linepos:    .skip 2
linebuf:    .skip 80
