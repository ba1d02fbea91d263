// VGA.DDV: the display driver for VGA adapters in 16-colour planar modes;
// assembled with EGA_DRIVER defined, EGA.DDV: the same for EGA adapters
// (the 8x8 and 8x14 ROM fonts, its own mode table with 13-line rows, the
// cell shadow always 2,000 cells).
//
// The header, a text field, the ROM font pointer (2Ch) and DISPLAY_PARAMS
// (30h) lie at fixed offsets; the mode records, the BIOS-mode list and the
// chosen record ids follow. The cell shadow (3 bytes a cell) lies in the
// work area behind the code, which the driver clears at initialisation.
//
// Built here: 00h-04h (initialisation, release, information, record
// choice, mode set), the drawing functions 05h-11h, 14h and 15h and the
// prompt line (12h, 13h); 16h-1Dh return without drawing; 1Eh and above
// return with every register unchanged.
#include "drvhdr.inc"

#define CELL_BYTES  3
#define GC          0x3CE       // graphics controller
#define RECORD_SIZE 15
#ifdef EGA_DRIVER
#define CELLS_HIRES 2000
#define CELLS_LORES 2000
#define N_RECORDS   5
#define N_MODES     6
#define DEFAULT_RECORD 4
#else
#define CELLS_HIRES 2000
#define CELLS_LORES 2400
#define N_RECORDS   6
#define N_MODES     8
#define DEFAULT_RECORD 5
#endif

#include <rt/frame.inc>

// PROBE_RAM lo, hi: ZF set when the byte at ES:0 keeps what is written to
// it (RAM); its old value goes back. Interrupts are held off meanwhile.
.macro PROBE_RAM lo, hi
        cli
        mov     %es:0, %\lo
        mov     %\lo, %\hi
        xor     $0x88, %\lo
        mov     %\lo, %es:0
        cmp     %es:0, %\lo
        mov     %\hi, %es:0
        sti
.endm

// MERGE_LINES done, line, ...: src_lines (16 lines from SI = 0) into
// out_lines at CS:DI, each line named ORed with the one below it into one
// line; then jumps to `done`. Uses BL.
.macro MERGE_LINES done, lines:vararg
.Lmerge_next\@:
        mov     %cs:src_lines(%si), %bl
        MERGE_TEST .Lmerge_or\@, .Lmerge_put\@, \lines
.Lmerge_or\@:
        inc     %si
        or      %cs:src_lines(%si), %bl
.Lmerge_put\@:
        mov     %bl, %cs:(%di)
        inc     %di
        inc     %si
        cmp     $16, %si
        jb      .Lmerge_next\@
        jmp     \done
.endm
// MERGE_TEST merge, keep, line, ...: to `merge` when SI is a line named,
// else to `keep`.
.macro MERGE_TEST merge, keep, line, rest:vararg
        cmp     $\line, %si
.ifb \rest
        jne     \keep
.else
        je      \merge
        MERGE_TEST \merge, \keep, \rest
.endif
.endm

        .code16
        .text
        .globl  _start, ddv_params
        .set    ddv_params, params
_start:
        DRIVER_HEADER 0x10, 3, load_size, code_end, entry
#ifdef EGA_DRIVER
        .ascii  "Quilvane KDS EGA driver"
#else
        .ascii  "Quilvane KDS VGA driver"
#endif
        .byte   0
        .org    0x2C
rom_font:
        .word   0, 0
        .org    0x30
params:
        .word   30              // 00h functions
        .word   0
        .word   0xB800          // 04h text buffer
        .word   0xA000          // 06h graphics memory
        .byte   80, 25          // 08h columns, rows
        .word   640, 480        // 0Ah width, height
        .byte   1               // 0Eh text pages
        .space  13
        .byte   18              // 1Ch row height
        .byte   0               // 1Dh direct video
        .space  2
        .word   80              // 20h bytes per line
        .word   15              // 22h colour mask
        .long   0               // 24h display start
        .space  2
        .word   bank_stub, 0    // 2Ah bank routine 1 (segment set at init)
        .word   bank_stub, 0    // 2Eh bank routine 2
        .word   450             // 32h text-area height
        .word   30              // 34h prompt-line height
        .byte   16              // 36h ROM font height
        .space  3
        .byte   8               // 3Ah character width
        .byte   0
        .word   0x12            // 3Ch graphics mode
        .byte   2               // 3Eh colour class
        .byte   0

// MODE_RECORD: id, mode, flags, width, height, bytes per line, columns,
// rows - 1, ROM font height, lines per row, prompt lines.
records:
#ifdef EGA_DRIVER
        .byte 0x00; .word 0x0E; .byte 0x82; .word 640, 200, 80; .byte 80, 24, 8, 8, 0
        .byte 0x01; .word 0x0F; .byte 0x80; .word 640, 350, 80; .byte 80, 24, 14, 14, 0
        .byte 0x02; .word 0x10; .byte 0x82; .word 640, 350, 80; .byte 80, 24, 14, 14, 0
        .byte 0x20; .word 0x10; .byte 0x82; .word 640, 350, 80; .byte 80, 17, 14, 18, 26
        .byte 0x21; .word 0x10; .byte 0x82; .word 640, 350, 80; .byte 80, 24, 14, 13, 25
bios_modes:
        .word   0x02, 0x03, 0x06, 0x0E, 0x0F, 0x10
chosen:
        .byte   0x21, 0x21, 0x21, 0x00, 0x01, 0x02
#else
        .byte 0x00; .word 0x0E; .byte 0x82; .word 640, 200, 80; .byte 80, 24, 8, 8, 0
        .byte 0x01; .word 0x0F; .byte 0x80; .word 640, 350, 80; .byte 80, 24, 14, 14, 0
        .byte 0x02; .word 0x10; .byte 0x82; .word 640, 350, 80; .byte 80, 24, 14, 14, 0
        .byte 0x20; .word 0x10; .byte 0x82; .word 640, 350, 80; .byte 80, 17, 16, 18, 26
        .byte 0x05; .word 0x11; .byte 0x80; .word 640, 480, 80; .byte 80, 24, 16, 18, 30
        .byte 0x06; .word 0x12; .byte 0x82; .word 640, 480, 80; .byte 80, 24, 16, 18, 30
bios_modes:
        .word   0x02, 0x03, 0x06, 0x0E, 0x0F, 0x10, 0x11, 0x12
chosen:
        .byte   0x06, 0x06, 0x06, 0x00, 0x01, 0x02, 0x04, 0x06
#endif

// State kept from DISPLAY_INIT.
map_window:     .word 0, 0
glyph16:        .word 0, 0
glyph24:        .word 0, 0
flags_di:       .word 0
old_int10:      .word 0, 0
fonts:          .word 0, 0, 0, 0, 0, 0      // 8x8, 8x14, 8x16
current:        .word 0                     // offset of the record in use
translate:      .byte 0
aliasing:       .byte 0             // the E980h layout of direct video is in use
face:           .byte 7             // prompt-line colours
highlight:      .byte 15
shadow_colour:  .byte 8
        .globl  vga_prompt_style, vga_highlight, vga_shadow
        .set    vga_highlight, highlight
        .set    vga_shadow, shadow_colour
vga_prompt_style: .byte 0           // of the last prompt line drawn (0 flat)
dot_colour:     .byte 7
upper_colours:  .byte 0, 0, 0, 0, 0, 0, 0   // the 3-D bands: filled in from the face
lower_colours:  .byte 0, 0, 0, 0, 0, 0, 0
colour_map:     .byte 0, 4, 2, 6, 1, 5, 3, 8, 7, 12, 10, 14, 9, 13, 11, 15
fg:             .byte 0
bg:             .byte 0
repeat_edges:   .byte 0
src_height:     .byte 0
src_lines:      .space 32           // one column of a glyph, top to bottom
out_lines:      .space 32           // the same fitted to the row height
glyph_buf:      .space 32           // a GLYPH16
inited:         .byte 0

entry:
        cmp     $0x1E, %al
        jae     bank_stub
        cmp     $0x00, %al
        je      f_init
        cmp     $0x01, %al
        je      f_release
        cmp     $0x02, %al
        je      f_info
        cmp     $0x03, %al
        je      f_select
        cmp     $0x04, %al
        je      f_set_mode
        push    %bx
        mov     %al, %bl
        xor     %bh, %bh
        shl     $1, %bx
        mov     %cs:draw_table - 10(%bx), %bx
        test    %bx, %bx
        jz      1f
        mov     %bx, %cs:draw_target
        pop     %bx
        jmp     *%cs:draw_target
1:      pop     %bx
bank_stub:
        lret

// Functions 05h-1Dh; 0 = nothing to do here.
draw_table:
        .word   f_fill, f_put_char, f_put_hanzi, f_put_left, f_put_right     // 05h-09h
        .word   f_scroll_up, f_scroll_down, f_hw_scroll, f_set_start          // 0Ah-0Dh
        .word   f_cursor, f_cursor, f_put_pixel, f_get_pixel                  // 0Eh-11h
        .word   f_prompt_on, f_prompt_off, f_clear, f_scroll_clear            // 12h-15h
        .word   f_drawn, f_drawn, f_drawn, 0, 0, f_drawn, f_drawn, f_drawn    // 16h-1Dh
draw_target:
        .word   0

refuse_8080:
        mov     $0x8080, %ax
        stc
        lret
refuse_8000:
        mov     $0x8000, %ax
        stc
        lret

f_release:
        xor     %ax, %ax
        clc
        lret

// Index of the BIOS mode BX in the list (SI), CF set when absent.
find_mode:
        push    %cx
        xor     %si, %si
        mov     $N_MODES, %cx
1:      cmp     %cs:bios_modes(%si), %bx
        je      2f
        add     $2, %si
        loop    1b
        pop     %cx
        stc
        ret
2:      shr     $1, %si
        pop     %cx
        clc
        ret

// Offset of the record with id AL in DI, CF set when none.
find_record:
        push    %cx
        mov     $records, %di
        mov     $N_RECORDS, %cx
1:      cmp     %cs:(%di), %al
        je      2f
        add     $RECORD_SIZE, %di
        loop    1b
        pop     %cx
        stc
        ret
2:      pop     %cx
        clc
        ret

// The chosen record of the BIOS mode BX in DI; CF set when it is not
// emulated (id 0 counts only for modes 3 and 0Eh).
chosen_record:
        call    find_mode
        jc      9f
        mov     %cs:chosen(%si), %al
        test    %al, %al
        jnz     1f
        cmp     $0x03, %bx
        je      1f
        cmp     $0x0E, %bx
        je      1f
        stc
        ret
1:      call    find_record
9:      ret

f_info:
        cmp     $0, %dl
        je      1f
        cmp     $1, %dl
        je      2f
        cmp     $0x10, %dl
        je      3f
        cmp     $0x11, %dl
        je      3f
        jmp     refuse_8080
1:      push    %cs
        pop     %ds
        mov     $params, %bx
        mov     current, %di
        xor     %dh, %dh
        testb   $0x80, 3(%di)
        jz      4f
        cmpb    $0, aliasing
        jne     4f
        mov     $1, %dh
4:      mov     params + 0x34, %dl
        xor     %ax, %ax
        clc
        lret
2:      push    %di
        call    chosen_record
        mov     %di, %si
        pop     %di
        jc      refuse_8080
        push    %cs
        pop     %ds
        mov     $bios_modes, %bx
        mov     $chosen, %dx
        mov     $N_MODES, %cx
        xor     %ax, %ax
        clc
        lret
3:      cmp     $2, %dh
        je      5f
        mov     %dh, %cs:translate
        cmp     $0x11, %dl
        jne     5f
        test    %dh, %dh
        jz      5f
        PUSH_REGS cx, si, di, es
        push    %cs
        pop     %es
        mov     $colour_map, %di
        mov     $16, %cx
        cld
        rep movsb
        POP_REGS cx, si, di, es
5:      mov     %cs:translate, %dh
        xor     %ax, %ax
        clc
        lret

f_select:
        PUSH_REGS si, di, ax
        call    find_mode
        jc      8f
        mov     %dl, %al
        call    find_record
        jc      8f
        mov     %dl, %cs:chosen(%si)
        POP_REGS si, di, ax
        xor     %ax, %ax
        clc
        lret
8:
        POP_REGS si, di, ax
        jmp     refuse_8000

// INT 10h through the vector saved at DISPLAY_INIT.
bios10:
        pushf
        lcall   *%cs:old_int10
        ret

f_set_mode:
        PUSH_REGS bx, cx, dx, si, di, es
        mov     %bx, %cx                // CL bit 7: keep video memory
        and     $0xFF7F, %bx
        call    chosen_record
        jc      9f
        mov     %di, %cs:current
        mov     $0x40, %ax
        mov     %ax, %es
        and     $0x80, %cl
        cmp     $0x03, %bx
        je      2f
        cmp     $0x02, %bx
        jne     3f
2:      // Text modes: the BIOS sets the text mode first; its page size, page
        // offset and active page stay for the programs that write text.
        mov     %bl, %al
        or      %cl, %al
        xor     %ah, %ah
        push    %bx
        call    bios10
        pop     %bx
        push    %es:0x4C
        push    %es:0x4E
        push    %es:0x62
        mov     %cs:1(%di), %al
        or      %cl, %al
        xor     %ah, %ah
        push    %bx
        call    bios10
        pop     %bx
        pop     %ax
        mov     %al, %es:0x62
        pop     %es:0x4E
        pop     %es:0x4C
        jmp     4f
3:      mov     %cs:1(%di), %al         // the record's graphics mode
        or      %cl, %al
        xor     %ah, %ah
        push    %bx
        call    bios10
        pop     %bx
4:
        // The BIOS data area as the emulated mode.
        mov     %bl, %al
        cmp     $0x06, %bx
        jne     1f
        mov     %cs:1(%di), %al
1:      mov     %al, %es:0x49
        xor     %ah, %ah
        mov     %cs:10(%di), %al
        mov     %ax, %es:0x4A
        mov     %cs:11(%di), %al
        mov     %al, %es:0x84
        mov     %cs:12(%di), %al
        mov     %ax, %es:0x85
        andb    $0xFE, %es:0x87
        call    geometry
        movb    $0, %cs:aliasing
        cmp     $0x03, %bx
        je      5f
        cmp     $0x02, %bx
        jne     6f
5:      cmp     $1, %dl                 // direct video permitted
        jne     6f
        call    direct_video
6:
        POP_REGS bx, cx, dx, si, di, es
        xor     %ax, %ax
        clc
        lret
9:
        POP_REGS bx, cx, dx, si, di, es
        jmp     refuse_8080

// Direct video for the text modes: programs write at B800h and the kernel
// follows them. RAM mapped there by the kernel (MapTextWindow AX=1203h):
// 8 pages (1 when B900h shows at B800h). Else, planar: with the 128 KB
// memory map B800:0000 is plane offset 8000h; the display then starts at
// E980h and wraps to 0 at line 71, so that text written at B800h (offsets
// 8000h-E97Fh) is never shown: 6 pages, no hardware scroll.
direct_video:
        PUSH_REGS ax, bx, dx, es
        cmpw    $0, %cs:map_window + 2
        je      1f
        mov     $0x1203, %ax
        lcall   *%cs:map_window
1:      mov     $0xB800, %ax
        mov     %ax, %es
        PROBE_RAM al, ah
        jne     4f
        // RAM: 8 pages unless B900h:0000 shows at B800h:0000
        movb    $8, %cs:params + 0x0E
        push    %ds
        mov     $0xB900, %bx
        mov     %bx, %ds
        cli
        mov     (0), %al
        mov     %es:0, %ah
        xorb    $0x55, (0)
        cmp     %es:0, %ah
        mov     %al, (0)
        sti
        pop     %ds
        je      3f
        movb    $1, %cs:params + 0x0E
3:      movb    $1, %cs:params + 0x1D
        jmp     9f
4:      mov     $GC, %dx
        mov     $0x0106, %ax            // the 128 KB memory map
        out     %ax, %dx
        push    %ds
        mov     $0xA000, %bx
        mov     %bx, %ds
        cli
        mov     (0x8000), %al
        mov     %al, %ah
        xor     $0x55, %al
        mov     %al, %es:0
        cmp     (0x8000), %al
        mov     %ah, %es:0
        sti
        pop     %ds
        je      5f
        mov     $0x0506, %ax            // no alias: the 64 KB map back
        out     %ax, %dx
        jmp     9f
5:      movl    $0xE980, %cs:params + 0x24
        mov     $0x3D4, %dx
        mov     $0xE90C, %ax
        out     %ax, %dx
        mov     $0x800D, %ax
        out     %ax, %dx
        mov     $0x4718, %ax            // line compare 71
        out     %ax, %dx
        mov     $0x07, %al
        out     %al, %dx
        inc     %dx
        in      %dx, %al
        and     $0xEF, %al
        out     %al, %dx
        dec     %dx
        mov     $0x09, %al
        out     %al, %dx
        inc     %dx
        in      %dx, %al
        and     $0xBF, %al
        out     %al, %dx
        movb    $6, %cs:params + 0x0E
        movb    $1, %cs:params + 0x1D
        movb    $1, %cs:aliasing
9:
        POP_REGS ax, bx, dx, es
        ret

// DISPLAY_PARAMS from the record at CS:DI; the ROM font of its height.
geometry:
        mov     %cs:10(%di), %al
        mov     %al, %cs:params + 0x08
        mov     %cs:11(%di), %al
        inc     %al
        mov     %al, %cs:params + 0x09
        mov     %cs:4(%di), %ax
        mov     %ax, %cs:params + 0x0A
        mov     %cs:6(%di), %ax
        mov     %ax, %cs:params + 0x0C
        mov     %cs:8(%di), %ax
        mov     %ax, %cs:params + 0x20
        mov     %cs:13(%di), %al
        mov     %al, %cs:params + 0x1C
        xor     %ah, %ah
        mov     %cs:14(%di), %al
        mov     %ax, %cs:params + 0x34
        push    %dx
        mov     %cs:6(%di), %dx
        sub     %ax, %dx
        mov     %dx, %cs:params + 0x32
        pop     %dx
        mov     %cs:12(%di), %al
        mov     %al, %cs:params + 0x36
        mov     %cs:1(%di), %ax
        mov     %ax, %cs:params + 0x3C
        mov     %cs:3(%di), %al
        and     $0x7F, %al
        mov     %al, %cs:params + 0x3E
        movw    $15, %cs:params + 0x22
        cmpb    $0, %cs:params + 0x3E
        jne     1f
        movw    $1, %cs:params + 0x22
1:      movl    $0, %cs:params + 0x24
        movb    $0, %cs:params + 0x1D
        movb    $1, %cs:params + 0x0E
        // ROM font: 8 -> fonts[0], 14 -> fonts[1], else fonts[2]
        mov     $fonts + 8, %si
        cmpb    $8, %cs:12(%di)
        jne     2f
        mov     $fonts, %si
2:      cmpb    $14, %cs:12(%di)
        jne     3f
        mov     $fonts + 4, %si
3:      mov     %cs:(%si), %ax
        mov     %ax, %cs:rom_font
        mov     %cs:2(%si), %ax
        mov     %ax, %cs:rom_font + 2
        ret

// ---- drawing (planar, 80 bytes a line) ----

// The graphics controller back in its default state.
gc_default:
        push    %ax
        push    %dx
        mov     $GC, %dx
        mov     $0x0000, %ax            // set/reset 0
        out     %ax, %dx
        mov     $0x0001, %ax            // set/reset disabled
        out     %ax, %dx
        mov     $0x0003, %ax            // replace, no rotation
        out     %ax, %dx
        mov     $0x0005, %ax            // write mode 0
        out     %ax, %dx
        mov     $0xFF08, %ax            // bit mask
        out     %ax, %dx
        pop     %dx
        pop     %ax
        ret

// BL = attribute -> fg, bg (through the colour map when translation is on).
set_colours:
        push    %ax
        push    %bx
        mov     %bl, %al
        and     $0x0F, %al
        mov     %bl, %ah
        shr     $4, %ah
        cmpb    $0, %cs:translate
        je      1f
        xor     %bh, %bh
        mov     %al, %bl
        mov     %cs:colour_map(%bx), %al
        mov     %ah, %bl
        mov     %cs:colour_map(%bx), %ah
1:      mov     %al, %cs:fg
        mov     %ah, %cs:bg
        pop     %bx
        pop     %ax
        ret

// DI = offset of the first line of the cell at row DH, column DL; the row
// below the last is the prompt row, in the middle of the prompt area.
cell_offset:
        PUSH_REGS ax, dx
        push    %dx                     // DL: the column, taken back below
        mov     %dh, %al
        mulb    %cs:params + 0x1C
        cmp     %cs:params + 0x09, %dh  // the prompt row, when the area
        jne     1f                      // holds one: between its bands
        push    %bx
        movzbw  %cs:params + 0x1C, %bx
        mov     %cs:params + 0x34, %dx
        sub     %bx, %dx
        jb      2f
        shr     $1, %dx
        add     %cs:params + 0x32, %dx
        mov     %dx, %ax
2:      pop     %bx
1:      mulw    %cs:params + 0x20
        pop     %dx
        xor     %dh, %dh
        add     %dx, %ax
        add     %cs:params + 0x24, %ax  // the display start (16-bit wrap)
        mov     %ax, %di
        pop     %dx
        pop     %ax
        ret

// Draws out_lines (row height lines) at A000h:DI with fg/bg; DI kept.
draw_cell:
        PUSH_REGS ax, cx, dx, si, di, es
        mov     $0xA000, %ax
        mov     %ax, %es
        mov     $GC, %dx
        mov     $0x0F01, %ax            // set/reset on every plane
        out     %ax, %dx
        movzbw  %cs:params + 0x1C, %cx
        mov     $out_lines, %si
        cli
1:      mov     %cs:bg, %ah
        xor     %al, %al
        out     %ax, %dx
        mov     $0xFF08, %ax
        out     %ax, %dx
        mov     %al, %es:(%di)          // the background
        mov     %cs:fg, %ah
        xor     %al, %al
        out     %ax, %dx
        mov     %cs:(%si), %ah
        mov     $0x08, %al
        out     %ax, %dx
        mov     %es:(%di), %al          // latches
        mov     %al, %es:(%di)          // the foreground where the glyph is set
        inc     %si
        add     %cs:params + 0x20, %di
        loop    1b
        call    gc_default
        sti
        POP_REGS ax, cx, dx, si, di, es
        ret

// src_lines (src_height lines) -> out_lines (row height): taller rows get
// blank lines above (half the difference) and below, or the first and
// last line repeated when repeat_edges is set.
fit_taller:
        PUSH_REGS ax, dx, bx, cx, si, di
        movzbw  %cs:params + 0x1C, %cx  // rows to make
        movzbw  %cs:src_height, %bx
        mov     %cx, %ax
        sub     %bx, %ax                // AX = extra lines
        jae     1f
        xor     %ax, %ax
1:      shr     $1, %ax                 // AX = lines above
        mov     $out_lines, %di
        xor     %si, %si                // SI = output line
2:      cmp     %cx, %si
        jae     9f
        mov     %si, %bx
        sub     %ax, %bx                // BX = source line
        jb      3f
        movzbw  %cs:src_height, %dx
        cmp     %dx, %bx
        jae     4f
        mov     %cs:src_lines(%bx), %dl
        jmp     5f
3:      mov     %cs:src_lines, %dl       // above the glyph
        jmp     6f
4:      movzbw  %cs:src_height, %bx      // below the glyph
        mov     %cs:src_lines - 1(%bx), %dl
6:      cmpb    $0, %cs:repeat_edges
        jne     5f
        xor     %dl, %dl
5:      mov     %dl, %cs:(%di)
        inc     %di
        inc     %si
        jmp     2b
9:
        POP_REGS ax, dx, bx, cx, si, di
        ret

// A 16-line column (src_lines) fitted to the row height: as it is, taller,
// 14 lines (lines 4/5 and 9/10 ORed), or fewer (pairs ORed into 8 lines).
fit16:
        PUSH_REGS ax, bx, cx, si, di
        movb    $16, %cs:src_height
        mov     %cs:params + 0x1C, %al
        cmp     $16, %al
        jb      1f
        call    fit_taller
        jmp     9f
1:      mov     $out_lines, %di
        xor     %si, %si
#ifdef EGA_DRIVER
        cmp     $13, %al                // lines 2/3, 7/8 and 11/12 ORed
        jne     11f
        MERGE_LINES 9f, 2, 7, 11
11:
#endif
        cmp     $14, %al
        jne     3f
        MERGE_LINES 9f, 4, 9
3:      movzbw  %al, %cx
        push    %di
        push    %cx
        xor     %al, %al
4:      mov     %al, %cs:(%di)          // blank the row first
        inc     %di
        loop    4b
        pop     %cx
        pop     %di
5:      mov     %cs:src_lines(%si), %bl
        or      %cs:src_lines + 1(%si), %bl
        mov     %bl, %cs:(%di)
        inc     %di
        add     $2, %si
        cmp     $16, %si
        jb      5b
9:
        POP_REGS ax, bx, cx, si, di
        ret

// 05h: cells CH,CL..DH,DL take the background of BH.
f_fill:
        PUSH_REGS ax, bx, cx, dx, si, di, es
        mov     %bh, %bl
        call    set_colours
        call    clamp_rect
        jc      9f
        call    fill_rect
9:
        POP_REGS ax, bx, cx, dx, si, di, es
        lret

// Bottom-right DH,DL kept within the grid; CF when the rectangle is empty.
clamp_rect:
        push    %ax
        mov     %cs:params + 0x09, %al
        dec     %al
        cmp     %al, %dh
        jbe     1f
        mov     %al, %dh
1:      mov     %cs:params + 0x08, %al
        dec     %al
        cmp     %al, %dl
        jbe     2f
        mov     %al, %dl
2:      cmp     %dh, %ch
        ja      8f
        cmp     %dl, %cl
        ja      8f
        pop     %ax
        clc
        ret
8:      pop     %ax
        stc
        ret

// Fills the cells CH,CL..DH,DL with bg (registers kept).
fill_rect:
        PUSH_REGS ax, bx, cx, dx, si, di, es
        mov     $0xA000, %ax
        mov     %ax, %es
        push    %dx
        mov     %cx, %dx
        call    cell_offset             // DI = top-left
        pop     %dx
        mov     %dh, %al
        sub     %ch, %al
        inc     %al
        mulb    %cs:params + 0x1C
        mov     %ax, %si                // SI = pixel lines
        mov     %dl, %bl
        sub     %cl, %bl
        inc     %bl
        xor     %bh, %bh                // BX = bytes per line
        mov     $GC, %dx
        mov     $0x0F01, %ax
        out     %ax, %dx
        mov     %cs:bg, %ah
        xor     %al, %al
        out     %ax, %dx
        cld
1:      mov     %bx, %cx
        push    %di
        rep stosb
        pop     %di
        add     %cs:params + 0x20, %di
        dec     %si
        jnz     1b
        call    gc_default
        POP_REGS ax, bx, cx, dx, si, di, es
        ret

// 14h: the whole text area to background 0.
f_clear:
        PUSH_REGS bx, cx, dx
        xor     %bl, %bl
        call    set_colours
        xor     %cx, %cx
        mov     $0xFFFF, %dx
        call    clamp_rect
        call    fill_rect
        POP_REGS bx, cx, dx
        lret

// 06h: CL = character, BL = attribute, DH,DL = cell.
f_put_char:
        PUSH_REGS ax, bx, cx, si, di, ds, es
        call    set_colours
        call    cell_offset
        push    %di
        push    %cs
        pop     %es
        cmp     $0x20, %cl              // a blank cell
        jne     1f
        mov     $out_lines, %di
        mov     $16, %cx
        xor     %ax, %ax
        cld
        rep stosw
        jmp     3f
1:      mov     %cs:params + 0x36, %al  // the ROM font's height
        mov     %al, %cs:src_height
        movb    $0, %cs:repeat_edges
        cmp     $0xB0, %cl              // box and block characters join
        jb      2f
        cmp     $0xF5, %cl
        ja      2f
        movb    $1, %cs:repeat_edges
2:      mov     %cl, %al
        mulb    %cs:src_height
        lds     %cs:rom_font, %si
        add     %ax, %si
        mov     $src_lines, %di
        movzbw  %cs:src_height, %cx
        cld
        rep movsb
        call    fit_taller
3:      pop     %di
        call    draw_cell
        POP_REGS ax, bx, cx, si, di, ds, es
        lret

// The GLYPH16 of the two-byte code CX into glyph_buf: user rows F8h-FEh
// from the kernel's registered table (INT 10h AX=DB29h), else the 16-dot
// font driver.
get_glyph16:
        PUSH_REGS ax, bx, cx, dx, si, di, ds, es
        cmp     $0xF8, %ch
        jb      2f
        mov     %ch, %dl
        sub     $0xA0, %dl
        xor     %bx, %bx
        mov     %bx, %es
        mov     $0xDB29, %ax
        push    %cx
        int     $0x10
        pop     %cx
        mov     %es, %ax
        test    %ax, %ax
        jz      2f
        mov     %cl, %al
        sub     $0xA1, %al
        xor     %ah, %ah
        shl     $5, %ax
        add     %ax, %bx
        push    %es
        pop     %ds
        mov     %bx, %si
        push    %cs
        pop     %es
        mov     $glyph_buf, %di
        mov     $16, %cx
        cld
        rep movsw
        jmp     9f
2:      push    %cs
        pop     %es
        mov     $glyph_buf, %bx
        mov     %cx, %dx
        mov     $0x0003, %ax
        lcall   *%cs:glyph16
        cmp     $0xFFFF, %ax
        je      9f
        push    %cs
        pop     %es
        mov     $glyph_buf, %di
        mov     $16, %cx
        xor     %ax, %ax
        cld
        rep stosw
9:
        POP_REGS ax, bx, cx, dx, si, di, ds, es
        ret

// Column AL (0 left, 1 right) of glyph_buf into src_lines, fitted.
column:
        push    %bx
        push    %si
        xor     %ah, %ah
        mov     %ax, %si
        xor     %bx, %bx
1:      mov     %cs:glyph_buf(%si), %al
        mov     %al, %cs:src_lines(%bx)
        add     $2, %si
        inc     %bx
        cmp     $16, %bx
        jb      1b
        call    fit16
        pop     %si
        pop     %bx
        ret

// 07h/08h/09h: CX = code, BL = attribute, DH,DL = the cell of the left
// half (09h: of the right half).
f_put_hanzi:
        push    %ax
        mov     $3, %al
        jmp     hanzi
f_put_left:
        push    %ax
        mov     $1, %al
        jmp     hanzi
f_put_right:
        push    %ax
        mov     $2, %al
hanzi:
        PUSH_REGS bx, dx, di, ax
        call    set_colours
        call    get_glyph16
        movb    $0, %cs:repeat_edges
        cmp     $0xA9, %ch
        je      1f
        cmp     $0xAE, %ch
        jne     2f
1:      movb    $1, %cs:repeat_edges
2:      pop     %bx                     // BL = halves to draw
        test    $1, %bl
        jz      3f
        xor     %al, %al
        call    column
        call    cell_offset
        call    draw_cell
        inc     %dl
3:      test    $2, %bl
        jz      4f
        mov     $1, %al
        call    column
        call    cell_offset
        call    draw_cell
4:
        POP_REGS ax, bx, dx, di
        lret

// Copies the pixel lines of cell row AL to row AH, columns CL..DL (write
// mode 1: the latches carry all four planes).
copy_row:
        PUSH_REGS ax, bx, cx, dx, si, di, ds, es
        mov     %dl, %bl
        sub     %cl, %bl
        inc     %bl
        xor     %bh, %bh                // BX = bytes a line
        push    %ax
        mov     %al, %dh
        mov     %cl, %dl
        call    cell_offset
        mov     %di, %si
        pop     %ax
        mov     %ah, %dh
        call    cell_offset
        mov     $0xA000, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     $GC, %dx
        mov     $0x0105, %ax
        out     %ax, %dx
        movzbw  %cs:params + 0x1C, %dx
        cld
1:      mov     %bx, %cx
        push    %si
        push    %di
        rep movsb
        pop     %di
        pop     %si
        add     %cs:params + 0x20, %si
        add     %cs:params + 0x20, %di
        dec     %dx
        jnz     1b
        call    gc_default
        POP_REGS ax, bx, cx, dx, si, di, ds, es
        ret

// 0Ah/0Bh: CH,CL..DH,DL moved up/down by BL rows (BH for a clear).
f_scroll_up:
        push    %ax
        mov     $0, %al
        jmp     scroll
f_scroll_down:
        push    %ax
        mov     $1, %al
scroll:
        PUSH_REGS bx, cx, dx
        call    clamp_rect
        jc      9f
        test    %bl, %bl
        jz      8f
        cmp     %ch, %dh
        je      8f
        test    %al, %al
        jnz     5f
        mov     %ch, %ah                // up: row AH takes row AH + BL
1:      mov     %ah, %al
        add     %bl, %al
        jc      9f
        cmp     %dh, %al
        ja      9f
        call    copy_row                // AL = from, AH = to
        inc     %ah
        jmp     1b
5:      mov     %dh, %ah                // down: row AH takes row AH - BL
6:      mov     %ah, %al
        sub     %bl, %al
        jb      9f
        cmp     %ch, %al
        jb      9f
        call    copy_row
        dec     %ah
        jmp     6b
8:      push    %bx
        mov     %bh, %bl
        call    set_colours
        pop     %bx
        call    fill_rect
9:
        POP_REGS ax, bx, cx, dx
        lret

// 15h: scroll up, then the screen's last row cleared when the rectangle
// reaches it.
f_scroll_clear:
        push    %cs
        call    f_scroll_up
        PUSH_REGS ax, bx, cx
        mov     %cs:params + 0x09, %al
        dec     %al
        cmp     %al, %dh
        jb      1f
        mov     %al, %ch
        push    %bx
        mov     %bh, %bl
        call    set_colours
        pop     %bx
        call    clamp_rect
        jc      1f
        call    fill_rect
1:
        POP_REGS ax, bx, cx
        lret

// 0Ch: without hardware scroll, the text area up one row by copying and
// the last row cleared with attribute 07h.
f_hw_scroll:
        PUSH_REGS bx, cx, dx
        xor     %cx, %cx
        mov     $0xFFFF, %dx
        mov     $0x0701, %bx
        push    %cs
        call    f_scroll_up
        mov     %cs:params + 0x09, %ch
        dec     %ch
        xor     %cl, %cl
        mov     $0x07, %bl
        call    set_colours
        call    clamp_rect
        call    fill_rect
        POP_REGS bx, cx, dx
        lret

// 0Dh: the display start back to 0 (BH=0) or written again.
f_set_start:
        push    %ax
        push    %dx
        test    %bh, %bh
        jnz     1f
        movl    $0, %cs:params + 0x24
1:      mov     $0x3D4, %dx
        mov     %cs:params + 0x24 + 1, %ah
        mov     $0x0C, %al
        out     %ax, %dx
        mov     %cs:params + 0x24, %ah
        mov     $0x0D, %al
        out     %ax, %dx
        pop     %dx
        pop     %ax
        lret

// 0Eh/0Fh: the text cursor at DH,DL drawn or removed by inverting the
// lines BH..BL of the cell (BH 20h or more: none).
f_cursor:
        PUSH_REGS ax, bx, cx, dx, di, es
        test    $0x20, %bh
        jnz     9f
        and     $0x1F, %bx
        movzbw  %cs:params + 0x1C, %cx
        push    %es
        mov     $0x40, %ax
        mov     %ax, %es
        testb   $1, %es:0x87
        pop     %es
        jnz     2f
        cmp     $8, %bl                 // a cursor of an 8-line cell, scaled
        jae     2f
        mov     %bh, %al
        mul     %cl
        shr     $3, %ax
        mov     %al, %bh
        mov     %bl, %al
        inc     %al
        mul     %cl
        shr     $3, %ax
        dec     %al
        mov     %al, %bl
2:      dec     %cl
        cmp     %cl, %bl
        jbe     3f
        mov     %cl, %bl
3:      cmp     %bl, %bh
        ja      9f
        call    cell_offset
        movzbw  %bh, %ax
        mulw    %cs:params + 0x20
        add     %ax, %di
        mov     $0xA000, %ax
        mov     %ax, %es
        mov     $GC, %dx
        mov     $0x1803, %ax            // XOR
        out     %ax, %dx
        mov     $0x0F01, %ax
        out     %ax, %dx
        mov     $0x0F00, %ax
        out     %ax, %dx
        mov     %bl, %cl
        sub     %bh, %cl
        inc     %cl
        xor     %ch, %ch
        cli
4:      mov     %es:(%di), %al
        mov     %al, %es:(%di)
        add     %cs:params + 0x20, %di
        loop    4b
        call    gc_default
        sti
9:
        POP_REGS ax, bx, cx, dx, di, es
        lret

// 10h: pixel CX,DX = colour BL (bit 7: XOR), inside the text area.
f_put_pixel:
        PUSH_REGS ax, bx, cx, dx, di, es
        cmp     %cs:params + 0x0A, %cx
        jae     9f
        cmp     %cs:params + 0x32, %dx
        jae     9f
        mov     %dx, %ax
        mulw    %cs:params + 0x20
        add     %cs:params + 0x24, %ax
        mov     %cx, %di
        shr     $3, %di
        add     %ax, %di
        and     $7, %cl
        mov     $0x80, %ah
        shr     %cl, %ah
        mov     $GC, %dx
        mov     $0x08, %al
        out     %ax, %dx                // bit mask
        mov     $0x0205, %ax            // write mode 2
        out     %ax, %dx
        mov     $0x0003, %ax
        test    $0x80, %bl
        jz      1f
        mov     $0x1803, %ax
1:      out     %ax, %dx
        mov     $0xA000, %ax
        mov     %ax, %es
        cli
        mov     %es:(%di), %al
        mov     %bl, %al
        and     $0x0F, %al
        mov     %al, %es:(%di)
        call    gc_default
        sti
9:
        POP_REGS ax, bx, cx, dx, di, es
        lret

// 11h: BL = the colour of pixel CX,DX.
f_get_pixel:
        PUSH_REGS ax, cx, dx, si, es
        mov     %dx, %ax
        mulw    %cs:params + 0x20
        add     %cs:params + 0x24, %ax
        mov     %cx, %si
        shr     $3, %si
        add     %ax, %si
        and     $7, %cl
        mov     $0x80, %ch
        shr     %cl, %ch
        mov     $0xA000, %ax
        mov     %ax, %es
        xor     %bl, %bl
        mov     $3, %ah                 // plane
        mov     $GC, %dx
1:      mov     $0x04, %al
        push    %ax
        xchg    %al, %ah
        mov     %al, %ah
        mov     $0x04, %al
        out     %ax, %dx
        pop     %ax
        shl     $1, %bl
        test    %ch, %es:(%si)
        jz      2f
        or      $1, %bl
2:      dec     %ah
        jns     1b
        mov     $0x0004, %ax
        out     %ax, %dx
        POP_REGS ax, cx, dx, si, es
        lret

// A full-width pixel line AX: pattern CL in colour BL, the other bits BH.
hline_full:
        PUSH_REGS ax, cx, dx, di, es
        mulw    %cs:params + 0x20
        add     %cs:params + 0x24, %ax
        mov     %ax, %di
        mov     $0xA000, %ax
        mov     %ax, %es
        mov     $GC, %dx
        mov     $0x0F01, %ax
        out     %ax, %dx
        mov     %bh, %ah
        xor     %al, %al
        out     %ax, %dx
        mov     $0xFF08, %ax
        out     %ax, %dx
        push    %cx
        push    %di
        mov     %cs:params + 0x0A, %cx
        shr     $3, %cx
        cld
        rep stosb
        pop     %di
        pop     %cx
        mov     %bl, %ah
        xor     %al, %al
        out     %ax, %dx
        mov     %cl, %ah
        mov     $0x08, %al
        out     %ax, %dx
        mov     %cs:params + 0x0A, %cx
        shr     $3, %cx
        cli
1:      mov     %es:(%di), %al
        mov     %al, %es:(%di)
        inc     %di
        loop    1b
        call    gc_default
        sti
        POP_REGS ax, cx, dx, di, es
        ret

// Waits (a bounded while) for the start of the vertical retrace.
wait_retrace:
        PUSH_REGS ax, cx, dx
        mov     $0x3DA, %dx
        xor     %cx, %cx
1:      in      %dx, %al
        test    $0x08, %al
        loopnz  1b
        xor     %cx, %cx
2:      in      %dx, %al
        test    $0x08, %al
        loopz   2b
        POP_REGS ax, cx, dx
        ret

// 13h: BH=0 hides the prompt-line area (the vertical display end moved up
// to the text area's end), BH=1 shows it; only in planar records with
// hardware scroll.
f_prompt_off:
        PUSH_REGS ax, bx, dx, di
        mov     %cs:current, %di
        testb   $0x80, %cs:3(%di)
        jz      9f
        cmpb    $0, %cs:aliasing
        jne     9f
        mov     %cs:params + 0x0C, %bx
        test    %bh, %bh
        pop     %di
        push    %di
        mov     %sp, %di
        testb   $0xFF, %ss:5(%di)       // the caller's BH
        jnz     1f
        mov     %cs:params + 0x32, %bx
1:      dec     %bx                     // BX = the last displayed line
        call    wait_retrace
        mov     $0x3D4, %dx
        mov     $0x12, %al
        mov     %bl, %ah
        out     %ax, %dx
        mov     $0x07, %al
        out     %al, %dx
        inc     %dx
        in      %dx, %al
        and     $0xBD, %al
        test    $1, %bh
        jz      2f
        or      $0x02, %al
2:      test    $2, %bh
        jz      3f
        or      $0x40, %al
3:      out     %al, %dx
        call    wait_retrace
9:
        POP_REGS ax, bx, dx, di
        lret

// 12h: the prompt-line area below the character rows: BL = style (0
// flat), BH = colour (bits 4-6 the face, used when bits 0-3 are clear).
f_prompt_on:
        PUSH_REGS ax, bx, cx, dx, si
        cmpw    $0, %cs:params + 0x34
        je      9f
        mov     %bl, %cs:vga_prompt_style
        test    $0x0F, %bh
        jnz     2f
        mov     %bh, %al
        shr     $4, %al
        and     $7, %al
        mov     %al, %cs:face
        mov     %al, %ah
        add     $8, %ah
        cmp     $0, %al
        jne     11f
        xor     %ah, %ah
11:     cmp     $1, %al
        jne     12f
        mov     $9, %ah
12:     cmp     $6, %al
        jne     13f
        mov     $7, %ah
13:     mov     %ah, %cs:highlight
        xor     %ah, %ah
        cmp     $7, %al
        jne     14f
        mov     $8, %ah
14:     mov     %ah, %cs:shadow_colour
        mov     %al, %ah
        cmp     $1, %al
        ja      15f
        mov     $7, %ah
15:     mov     %ah, %cs:dot_colour
2:      // the band colour tables
        mov     %cs:face, %al
        mov     %cs:highlight, %ah
        movb    $0, %cs:upper_colours
        movb    $0, %cs:upper_colours + 1
        movb    $0, %cs:upper_colours + 2
        mov     %ah, %cs:upper_colours + 3
        mov     %al, %cs:upper_colours + 4
        mov     %al, %cs:upper_colours + 5
        mov     %al, %cs:upper_colours + 6
        mov     %al, %cs:lower_colours
        mov     %al, %cs:lower_colours + 1
        mov     %al, %cs:lower_colours + 2
        mov     %cs:shadow_colour, %ah
        mov     %ah, %cs:lower_colours + 3
        movb    $0, %cs:lower_colours + 4
        movb    $0, %cs:lower_colours + 5
        movb    $0, %cs:lower_colours + 6
        mov     %bl, %dl                // DL = style
        // bands: CH = upper lines, CL = lower lines, SI = the middle row's lines
        mov     %cs:params + 0x34, %ax
        xor     %si, %si
        movzbw  %cs:params + 0x1C, %cx
        cmp     %cx, %ax
        jbe     3f
        sub     %cx, %ax
        mov     %cx, %si
3:      mov     %al, %ch
        shr     $1, %ch
        mov     %al, %cl
        sub     %ch, %cl
        // upper band
        mov     %cs:params + 0x32, %ax  // AX = the first prompt line
        xor     %dh, %dh                // DH = line index
4:      cmp     %ch, %dh
        jae     6f
        push    %cx
        mov     $0xFF, %cl
        xor     %bh, %bh
        test    %dl, %dl
        jnz     41f
        xor     %bl, %bl                // flat: black, dotted lines 2 and 3
        cmp     $1, %dh
        jne     40f
        mov     %cs:dot_colour, %bl
        mov     $0x55, %cl
40:     cmp     $2, %dh
        jne     45f
        mov     %cs:dot_colour, %bl
        mov     $0xAA, %cl
        jmp     45f
41:     pop     %cx
        push    %cx
        push    %ax
        movzbw  %dh, %bx
        cmpw    $8, %cs:params + 0x34
        jb      42f
        mov     $7, %al                 // the last entries of the table
        sub     %ch, %al
        jae     43f
        xor     %al, %al
43:     add     %al, %bl
42:     cmp     $6, %bx
        jbe     44f
        mov     $6, %bx
44:     mov     %cs:upper_colours(%bx), %bl
        test    %dh, %dh
        jnz     46f
        cmp     %cs:face, %bl
        jne     46f
        mov     %cs:highlight, %bl
46:     pop     %ax
        mov     $0xFF, %cl
        xor     %bh, %bh
45:     call    hline_full
        pop     %cx
        inc     %ax
        inc     %dh
        jmp     4b
6:      // the row between the bands, in the face colour (3-D) or black
        test    %si, %si
        jz      7f
        mov     %cs:face, %bl
        test    %dl, %dl
        jnz     61f
        xor     %bl, %bl
61:     push    %cx
        mov     $0xFF, %cl
        xor     %bh, %bh
62:     call    hline_full
        inc     %ax
        dec     %si
        jnz     62b
        pop     %cx
7:      // lower band
        xor     %dh, %dh
8:      cmp     %cl, %dh
        jae     10f
        push    %cx
        xor     %bl, %bl
        test    %dl, %dl
        jz      81f
        movzbw  %dh, %bx
        cmp     $6, %bx
        jbe     80f
        mov     $6, %bx
80:     mov     %cs:lower_colours(%bx), %bl
81:     mov     $0xFF, %cl
        xor     %bh, %bh
        call    hline_full
        pop     %cx
        inc     %ax
        inc     %dh
        jmp     8b
10:     mov     $1, %bh
        push    %cs
        call    f_prompt_off
9:
        POP_REGS ax, bx, cx, dx, si
        lret

code_end:
// ---- initialisation (the work area later holds the cell shadow) ----
f_init:
        cmpb    $0, %cs:inited
        je      1f
        lret
1:
        PUSH_REGS ds, di, bp
        mov     %bp, %cs:map_window + 2
        mov     %si, %cs:map_window
        mov     %dx, %cs:glyph16
        mov     %cx, %cs:glyph16 + 2
        mov     %bx, %cs:glyph24
        mov     %es, %cs:glyph24 + 2
        mov     %di, %cs:flags_di
        // The INT 10h handler of this moment takes every later mode set.
        xor     %ax, %ax
        mov     %ax, %ds
        SAVE_VECTOR 0x10, old_int10
#ifdef EGA_DRIVER
        // An EGA BIOS changes BL of AH=12h BL=10h; a VGA whose sequencer
        // registers 11h and 12h read "A" and "S" is refused.
        mov     $0x1200, %ax
        mov     $0x10, %bl
        call    bios10
        cmp     $0x10, %bl
        je      8f
        mov     $0x3C4, %dx
        mov     $0x11, %al
        out     %al, %dx
        inc     %dx
        in      %dx, %al
        mov     %al, %ah
        dec     %dx
        mov     $0x12, %al
        out     %al, %dx
        inc     %dx
        in      %dx, %al
        cmp     $0x4153, %ax            // "A", "S"
        jne     2f
8:
        POP_REGS ds, di, bp
        jmp     refuse_8000
2:      // ROM fonts: BH = 3 (8x8), 2 (8x14); 16-line rows use the 8x14
        mov     $0x0300, %bx
        mov     $fonts, %di
        call    get_font
        mov     $0x0200, %bx
        mov     $fonts + 4, %di
        call    get_font
        mov     %cs:fonts + 4, %ax
        mov     %ax, %cs:fonts + 8
        mov     %cs:fonts + 6, %ax
        mov     %ax, %cs:fonts + 10
#else
        mov     $0x1A00, %ax
        call    bios10
        cmp     $0x1A, %al
        je      2f
        POP_REGS ds, di, bp
        jmp     refuse_8000
2:      // ROM fonts: BH = 3 (8x8), 2 (8x14), 6 (8x16)
        mov     $0x0300, %bx
        mov     $fonts, %di
        call    get_font
        mov     $0x0200, %bx
        mov     $fonts + 4, %di
        call    get_font
        mov     $0x0600, %bx
        mov     $fonts + 8, %di
        call    get_font
#endif
        mov     %cs, %ax
        mov     %ax, %cs:params + 0x2C
        mov     %ax, %cs:params + 0x30
        mov     $records + DEFAULT_RECORD * RECORD_SIZE, %di
        mov     %di, %cs:current
        call    geometry
        // USEB000: the cell shadow in RAM that the kernel maps behind B000h,
        // unless memory answers there already (a monochrome adapter's).
        cmpb    $0x18, %cs:flags_di + 1
        jne     5f
        push    %es
        mov     $0xB000, %ax
        mov     $8, %cx
6:      mov     %ax, %es
        PROBE_RAM bl, bh
        je      7f                      // memory is there: no window
        add     $0x100, %ax
        loop    6b
        pop     %es
        mov     $0x1201, %ax
        lcall   *%cs:map_window
        jc      5f
        test    %ax, %ax
        jnz     5f
        // the shadow at B000h:0000, 2,000 cells
        mov     $CELLS_HIRES, %dx
        mov     $CELLS_HIRES * CELL_BYTES, %cx
        push    %es
        mov     $0xB000, %ax
        mov     %ax, %es
        xor     %di, %di
        xor     %al, %al
        cld
        rep stosb
        pop     %es
        mov     $ddv_load_size, %cx     // CX = resident bytes: the image alone
        mov     $0xB000, %si
        jmp     8f
7:      pop     %es
5:      // The cell shadow behind the code, cleared.
        mov     $CELLS_LORES, %dx
        cmpb    $0x18, %cs:flags_di
        jne     3f
        mov     $CELLS_HIRES, %dx
3:      mov     %dx, %ax
        push    %dx                     // MUL leaves the high word in DX
        mov     $CELL_BYTES, %cx
        mul     %cx
        pop     %dx
        mov     %ax, %cx
        push    %cs
        pop     %es
        mov     $ddv_load_size, %di
        push    %cx
        xor     %al, %al
        cld
        rep stosb
        pop     %cx
        add     $ddv_load_size, %cx     // CX = resident bytes
        mov     %cs, %si
        add     $ddv_load_paras, %si    // SI = shadow segment
8:      add     $15, %dx
        and     $0xFFF0, %dx
        movb    $1, %cs:inited
        push    %cs
        pop     %es
        mov     $entry, %bx
        POP_REGS ds, di, bp
        xor     %ax, %ax
        clc
        lret

// INT 10h AX=1130h with BH; the pointer (ES:BP) to CS:DI.
get_font:
        PUSH_REGS es, bp, cx, dx
        mov     $0x1130, %ax
        call    bios10
        mov     %bp, %cs:(%di)
        mov     %es, %cs:2(%di)
        POP_REGS es, bp, cx, dx
        ret

// Functions 16h, 17h, 18h, 1Bh, 1Ch and 1Dh (lines, the pointer bitmap,
// the frames of the 3-D prompt style, saved rectangles) in C++ (vgadraw.cpp, on ddvdraw.cpp) through an entry frame
// with the driver's own stack.
// Entered by the dispatch's jump with the caller's far return on the stack.
        RT_STACK ddv_stack, 1024, 1
        RT_FAR_ENTRY f_drawn, VgaDrawCall, stack=ddv_stack

// The cell shadow follows the image (ddv.ld): the code, the compiled
// drawing and its work areas.
        .set    load_size, ddv_load_size + CELLS_LORES * CELL_BYTES
        .section .note.GNU-stack, "", @progbits
