// FJQ216: the 16-dot font driver that forwards every glyph request to a
// resident 16-dot font server found through INT 10h AX=DB10h, BL=2.
//
// Functions (entry 0010h): 00h FONT_INIT (the server must answer AX other
// than FFFFh with BX=FFFFh; AX:DX is its far entry), AX=0101h FONT_RELEASE
// (the server is called with BL=1), 03h FONT_GET_GLYPH (the server, called
// with AX = the code and BL=0, answers DS:SI at the glyph; the 32 bytes go
// to ES:BX), 04h FONT_MOVED.
#include "drvhdr.inc"
#include "font16.inc"

        FONT_DRIVER load_end, init, glyph, release, done
done:
        RETURN_ZERO

glyph:
        CHECK_CODE no_glyph
        PUSH_REGS bx, cx, si, di, ds, es
        push    %bx                     // the caller's buffer
        mov     %dx, %ax
        xor     %bl, %bl
        lcall   *%cs:server
        pop     %di                     // ES:DI = the caller's buffer
        pop     %es
        push    %es
        mov     $16, %cx
        cld
        rep movsw
        POP_REGS bx, cx, si, di, ds, es
        GLYPH_RETURN no_glyph

release:
        push    %bx
        push    %ds
        push    %cs
        pop     %ds
        mov     $1, %bl
        lcall   *%cs:server
        pop     %ds
        pop     %bx
        RETURN_ZERO

init:
        INIT_ONCE
        push    %si
        push    %di
        mov     $0xDB10, %ax
        mov     $0x0002, %bx
        mov     $0xFFFF, %cx
        mov     %cx, %dx
        mov     %cx, %si
        mov     %cx, %di
        int     $0x10
        pop     %di
        pop     %si
        cmp     $0xFFFF, %ax
        je      2f
        cmp     $0xFFFF, %bx
        jne     2f
        mov     %dx, %cs:server
        mov     %ax, %cs:server + 2
        movb    $1, %cs:inited
        INIT_RETURN
2:      mov     $0x8000, %ax
        stc
        lret
code_end:

        .data
highest_row:    .byte 0xF7
server:         .word 0, 0
inited:         .byte 0
resident_end:
        .ascii  "MOLA V3.0 FJQ216"
load_end:
