// FRAM16: the 16-dot font driver that reads the built-in font where it lies
// in conventional memory (the font then stays resident with the program).
//
// Functions (AL; far call of the entry at 0010h):
//   00h FONT_INIT      SI = font segment; returns ES:BX = entry, CX = the
//                      resident size, DL = 0 user rows, AX = 0, CF clear.
//                      A second call returns at once.
//   01h FONT_RELEASE   (AX = 0101h) AX = 0
//   03h FONT_GET_GLYPH DX = code, ES:BX = 32-byte destination: AX = FFFFh
//                      with the glyph, AX = 0 for a code outside A1A1h-F7FEh
//   04h FONT_MOVED     AX = 0
//   other              registers unchanged
#include "drvhdr.inc"
#include "font16.inc"

        FONT_DRIVER load_end, init, glyph, done, done
done:
        RETURN_ZERO

glyph:
        CHECK_CODE no_glyph
        PUSH_REGS cx, si, di, ds, dx
        // index = (row - A1h) * 94 + (column - A1h); 32 bytes = 2 paragraphs
        mov     %dh, %al
        sub     $0xA1, %al
        mov     $94, %ah
        mul     %ah
        sub     $0xA1, %dl
        xor     %dh, %dh
        add     %dx, %ax
        shl     $1, %ax
        add     %cs:font_seg, %ax
        mov     %ax, %ds
        xor     %si, %si
        mov     %bx, %di
        mov     $16, %cx
        cld
        rep movsw
        POP_REGS cx, si, di, ds, dx
        GLYPH_RETURN no_glyph

init:
        cmpb    $0, %cs:inited
        jne     init_again
        movb    $1, %cs:inited
        mov     %si, %cs:font_seg
        push    %cs
        pop     %es
        mov     $entry, %bx
        mov     $resident_end, %cx
        xor     %dl, %dl
        xor     %ax, %ax
        clc
init_again:
        lret
code_end:

        .data
highest_row:    .byte 0xF7
font_seg:  .word 0
inited:    .byte 0
resident_end:
load_end:
