// VGAPROBE.COM: draws in VGA mode 12h with every write mode, then dumps
// video memory to files so that two machines' VGAs can be compared byte for
// byte:
//
//   VGA.DMP     the four planes, 38400 bytes each, read through read map
//               select (graphics controller index 4) in read mode 0
//   VGACMP.DMP  three read-mode-1 colour-compare passes over the screen,
//               38400 bytes each (compare/don't-care pairs in `passes`)
//
// then sets text mode 3 and ends with exit code 0 (1 when a file call failed).
//
// The drawing is a script of small operations (below, `script`): register
// writes to the sequencer and the graphics controller, and three ways of
// touching video memory:
//   FILL  off, n, seed, step   plain stores of seed, seed+step, ...; these
//                              write CPU data without loading the latches
//   RMW   off, n, seed, step   each byte is first read (loading the latches
//                              from that very address), then written
//   COPY  src, dst, n          read a byte at src, write it at dst (movsb):
//                              the latches come from src
// The screen is cut in 16 bands of 2400 bytes (30 scan lines); each
// operation works on its own band, or on a band an earlier one drew.
// 8086 code.

        .code16
        .arch i8086

#define SEQ(i, v)       .byte 1, i, v;
#define GC(i, v)        .byte 2, i, v;
#define FILL(o, n, s, d) .byte 3; .word o, n; .byte s, d;
#define RMW(o, n, s, d)  .byte 4; .word o, n; .byte s, d;
#define COPY(s, d, n)    .byte 5; .word s, d, n;
#define END             .byte 0
#define BAND(k)         ((k) * 2400)

        .text
        .globl _start
_start:
        cld
        mov     $0x0012, %ax
        int     $0x10

        mov     $0xa000, %ax
        mov     %ax, %es
        mov     $script, %si
next:
        lodsb
        cmp     $1, %al
        je      op_seq
        cmp     $2, %al
        je      op_gc
        cmp     $3, %al
        je      op_fill
        cmp     $4, %al
        je      op_rmw
        cmp     $5, %al
        je      op_copy
        jmp     dump

op_seq: mov     $0x3c4, %dx
        jmp     1f
op_gc:  mov     $0x3ce, %dx
1:      lodsb
        out     %al, %dx
        inc     %dx
        lodsb
        out     %al, %dx
        jmp     next

// Loads DI = offset, CX = count, BL = seed, BH = step from the script.
args:   lodsw
        mov     %ax, %di
        lodsw
        mov     %ax, %cx
        lodsw
        mov     %ax, %bx
        ret

op_fill:
        call    args
1:      mov     %bl, %al
        stosb
        add     %bh, %bl
        loop    1b
        jmp     next

op_rmw:
        call    args
1:      mov     %bl, %al
        xchg    %al, %es:(%di)          // read (latches), then write
        inc     %di
        add     %bh, %bl
        loop    1b
        jmp     next

op_copy:
        lodsw
        mov     %ax, %bx                // source
        lodsw
        mov     %ax, %di                // destination
        lodsw
        mov     %ax, %cx
        push    %si
        push    %ds
        mov     %bx, %si
        push    %es
        pop     %ds
        rep     movsb
        pop     %ds
        pop     %si
        jmp     next

// ---- dumps ----
dump:
        // Plain register state for reading: write mode 0, read mode 0.
        mov     $0x3ce, %dx
        mov     $0x0005, %ax
        out     %ax, %dx

        mov     $name_planes, %dx
        call    create
        xor     %cl, %cl
1:      mov     $0x3ce, %dx             // read map select = plane CL
        mov     $4, %al
        out     %al, %dx
        inc     %dx
        mov     %cl, %al
        out     %al, %dx
        call    grab
        call    put
        inc     %cl
        cmp     $4, %cl
        jb      1b
        call    close

        mov     $name_cmp, %dx
        call    create
        mov     $passes, %si
2:      lodsw                           // AL compare colour, AH don't care
        cmp     $0xffff, %ax
        je      3f
        mov     %ax, %bx
        mov     $0x3ce, %dx
        mov     $0x0805, %ax            // read mode 1
        out     %ax, %dx
        mov     $2, %al
        mov     %bl, %ah
        out     %ax, %dx                // colour compare
        mov     $7, %al
        mov     %bh, %ah
        out     %ax, %dx                // colour don't care
        push    %si
        call    grab
        call    put
        pop     %si
        jmp     2b
3:      call    close
        mov     $0x3ce, %dx
        mov     $0x0005, %ax
        out     %ax, %dx

        mov     $0x0003, %ax
        int     $0x10
        mov     $0x4c00, %ax
        int     $0x21

// Copies the 38400 bytes of video memory (as the current read mode shows
// them) into `screen`. Keeps CX.
grab:
        push    %cx
        push    %ds
        push    %es
        push    %ds
        push    %es
        pop     %ds
        pop     %es
        xor     %si, %si
        mov     $screen, %di
        mov     $38400, %cx
        rep     movsb
        pop     %es
        pop     %ds
        pop     %cx
        ret

// Creates the file named at DX; the handle goes to `handle`.
create:
        push    %cx
        mov     $0x3c, %ah
        xor     %cx, %cx
        int     $0x21
        jc      failed
        mov     %ax, handle
        pop     %cx
        ret

// Writes `screen` to the file. Keeps CX.
put:
        push    %cx
        mov     $0x40, %ah
        mov     handle, %bx
        mov     $38400, %cx
        mov     $screen, %dx
        int     $0x21
        jc      failed
        cmp     $38400, %ax
        jne     failed
        pop     %cx
        ret

close:
        mov     $0x3e, %ah
        mov     handle, %bx
        int     $0x21
        jc      failed
        ret

failed:
        mov     $0x0003, %ax
        int     $0x10
        mov     $0x4c01, %ax
        int     $0x21

        .data
name_planes:    .asciz "VGA.DMP"
name_cmp:       .asciz "VGACMP.DMP"

// Read-mode-1 passes: compare colour, don't-care mask; FFFFh ends the list.
passes:
        .byte   0x0a, 0x0f
        .byte   0x03, 0x0b
        .byte   0x00, 0x00
        .word   0xffff

script:
        // Write mode 0, nothing but CPU data, all planes.
        GC(4, 0x00)  GC(5, 0x00)  GC(1, 0x00)  GC(3, 0x00)  GC(8, 0xff)  SEQ(2, 0x0f)
        FILL(BAND(0), 2400, 0x00, 0x35)
        FILL(BAND(1), 2400, 0xff, 0x00)
        FILL(BAND(2), 2400, 0x5a, 0x01)
        // The map mask chooses the planes written.
        SEQ(2, 0x05)  FILL(BAND(1), 1600, 0x11, 0x07)
        SEQ(2, 0x0a)  FILL(BAND(1) + 800, 1600, 0x80, 0x13)
        SEQ(2, 0x0f)
        // Set/reset on every plane (CPU data plays no part), then with the
        // bit mask keeping latched bits.
        GC(0, 0x0a)  GC(1, 0x0f)  FILL(BAND(3), 2400, 0x00, 0x01)
        GC(0, 0x05)  GC(8, 0xf0)  RMW(BAND(3), 1200, 0x00, 0x00)
        // Enable set/reset on some planes only: planes 0 and 2 from set/reset,
        // 1 and 3 from CPU data.
        GC(8, 0xff)  GC(0, 0x0f)  GC(1, 0x05)  FILL(BAND(4), 2400, 0x3c, 0x05)
        GC(0, 0x00)  FILL(BAND(4) + 2000, 400, 0xc3, 0x0b)
        GC(1, 0x00)
        // Rotate, with and without set/reset.
        GC(3, 0x03)  FILL(BAND(5), 2400, 0x01, 0x01)
        GC(3, 0x05)  GC(0, 0x09)  GC(1, 0x06)  GC(8, 0x3c)  RMW(BAND(5), 1000, 0x81, 0x02)
        GC(1, 0x00)  GC(8, 0xff)
        // Functions against the latches (read first): AND, OR, XOR, with the
        // bit mask and a rotate.
        GC(3, 0x08)  RMW(BAND(0), 2400, 0x0f, 0x11)
        GC(3, 0x10)  RMW(BAND(2), 1200, 0x30, 0x03)
        GC(3, 0x18)  RMW(BAND(2) + 1200, 1200, 0xaa, 0x05)
        GC(3, 0x1a)  GC(8, 0x3c)  RMW(BAND(6), 2400, 0x96, 0x07)
        GC(3, 0x11)  GC(8, 0xe7)  GC(0, 0x06)  GC(1, 0x09)  RMW(BAND(6), 2400, 0x00, 0x00)
        GC(3, 0x00)  GC(8, 0xff)  GC(1, 0x00)  GC(0, 0x00)
        // Write mode 1: latch copies, whole and through the map mask.
        GC(5, 0x01)
        COPY(BAND(0), BAND(7), 2400)
        SEQ(2, 0x06)  COPY(BAND(4), BAND(7) + 600, 1200)
        SEQ(2, 0x0f)
        // Write mode 2: CPU data is a colour.
        GC(5, 0x02)  FILL(BAND(8), 2400, 0x00, 0x01)
        GC(8, 0x55)  RMW(BAND(8), 2400, 0x0e, 0x03)
        GC(3, 0x10)  GC(8, 0xc3)  RMW(BAND(9), 2400, 0x07, 0x05)
        GC(3, 0x08)  GC(8, 0x18)  SEQ(2, 0x09)  RMW(BAND(1), 2400, 0x06, 0x01)
        GC(3, 0x18)  GC(8, 0xff)  SEQ(2, 0x0f)  RMW(BAND(10), 2400, 0x0b, 0x07)
        GC(3, 0x00)
        // Write mode 3: rotated CPU data and the bit mask choose the bits
        // that get the set/reset colour.
        GC(5, 0x03)  GC(0, 0x0c)  GC(3, 0x04)  GC(8, 0xf3)  RMW(BAND(11), 2400, 0x5a, 0x09)
        GC(0, 0x07)  GC(3, 0x19)  GC(8, 0xff)  RMW(BAND(12), 2400, 0x01, 0x03)
        GC(0, 0x0e)  GC(3, 0x0a)  GC(8, 0x7e)  SEQ(2, 0x06)  RMW(BAND(3), 2400, 0xf0, 0x0d)
        GC(0, 0x03)  GC(3, 0x00)  GC(8, 0xff)  SEQ(2, 0x0f)  FILL(BAND(13), 2400, 0xc6, 0x0f)
        // Mode 3 plain store: latches left from the last read.
        GC(0, 0x09)  FILL(BAND(14), 2400, 0x33, 0x1b)
        // Back to write mode 0 for the last band: a copy whose CPU data is
        // what a read through read map select (plane 2) returns, then the
        // latches from a read of that band under a partial bit mask.
        GC(5, 0x00)  GC(3, 0x00)  GC(8, 0xff)  GC(0, 0x00)  SEQ(2, 0x0f)
        GC(4, 0x02)  COPY(BAND(6), BAND(15), 2400)  GC(4, 0x00)
        GC(8, 0x0f)  RMW(BAND(15), 2400, 0xa5, 0x00)
        GC(8, 0xff)
        END

        .bss
handle: .skip   2
screen: .skip   38400
