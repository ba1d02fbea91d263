// FXMS16: the 16-dot font driver that copies the built-in font (and the
// user-defined rows of the USR16 file) into an XMS block.
//
// Functions as in every font driver (entry 0010h): 00h FONT_INIT (SI = the
// font segment, DS:DX = the USR16 path), AX=0101h FONT_RELEASE (the block
// is freed), 03h FONT_GET_GLYPH (an XMS move of 32 bytes), 04h FONT_MOVED.
#include "drvhdr.inc"
#include "font16.inc"

// FREE_BLOCK: frees the XMS block DX and forgets its handle.
.macro FREE_BLOCK
        mov     $0x0A, %ah
        lcall   *%cs:xms
        movw    $0, %cs:handle
.endm

        FONT_DRIVER load_size, init, glyph, release, moved

glyph:
        CHECK_CODE no_glyph
        ENTER_STACK
        PUSH_REGS eax, si, ds
        GLYPH_OFFSET
        mov     %eax, %cs:xm_src_off
        mov     %bx, %cs:xm_dst_off
        mov     %es, %cs:xm_dst_off + 2
        movl    $32, %cs:xm_len
        mov     %cs:handle, %ax
        mov     %ax, %cs:xm_src_handle
        movw    $0, %cs:xm_dst_handle
        push    %cs
        pop     %ds
        mov     $xm_len, %si
        mov     $0x0B, %ah
        cli
        lcall   *%cs:xms
        sti
        POP_REGS eax, si, ds
        LEAVE_STACK
        GLYPH_RETURN no_glyph

release:
        push    %dx
        mov     %cs:handle, %dx
        test    %dx, %dx
        jz      1f
        FREE_BLOCK
1:      pop     %dx
moved:
        RETURN_ZERO

// Resident data.
xms:            .word 0, 0
handle:         .word 0
        COPY_STATE
xm_len:         .long 0                 // the XMS move structure
xm_src_handle:  .word 0
xm_src_off:     .long 0
xm_dst_handle:  .word 0
xm_dst_off:     .long 0
        PRIVATE_STACK

// ---- initialisation (not resident) ----
init:
        INIT_ONCE
        SAVE_INIT_REGS
        push    %bx
        mov     %si, %bp                // BP = font segment
        mov     $0x4300, %ax
        int     $0x2F
        cmp     $0x80, %al
        jne     fail
        push    %es
        mov     $0x4310, %ax
        int     $0x2F
        mov     %bx, %cs:xms
        mov     %es, %cs:xms + 2
        pop     %es
        call    user_rows_kb            // DS:DX = USR16 path
        push    %dx
        mov     %ax, %dx
        mov     $0x09, %ah
        lcall   *%cs:xms
        mov     %dx, %bx
        pop     %dx
        cmp     $1, %ax
        jne     fail
        mov     %bx, %cs:handle
        // the font into the block's start
        movzwl  %bp, %esi
        shl     $4, %esi
        xor     %edi, %edi
        mov     $0x3FE40 / 2, %ecx
        call    move_words
        jc      fail_free
        mov     $0x3FE40, %edi
        call    copy_user_rows
        jc      fail_free
        // the init-only area becomes part of nothing resident: cleared
        push    %es
        push    %cs
        pop     %es
        mov     $buffer, %di
        mov     $CHUNK / 2, %cx
        xor     %ax, %ax
        cld
        rep stosw
        pop     %es
        movb    $1, %cs:inited
        pop     %bx
        RESTORE_INIT_REGS
        INIT_RETURN %cs:user_rows
fail_free:
        push    %dx
        mov     %cs:handle, %dx
        FREE_BLOCK
        pop     %dx
fail:
        pop     %bx
        RESTORE_INIT_REGS
        mov     $0x8400, %ax
        stc
        lret

// An XMS move of ECX words (CX for the user rows) from the real-mode
// address ESI to offset EDI of the block. CF on failure.
move_words:
        PUSH_REGS eax, si, ds
        mov     %ecx, %eax
        shl     $1, %eax
        mov     %eax, %cs:xm_len
        movw    $0, %cs:xm_src_handle
        mov     %esi, %eax
        and     $0x0F, %ax
        mov     %ax, %cs:xm_src_off
        mov     %esi, %eax
        shr     $4, %eax
        mov     %ax, %cs:xm_src_off + 2
        mov     %cs:handle, %ax
        mov     %ax, %cs:xm_dst_handle
        mov     %edi, %cs:xm_dst_off
        push    %cs
        pop     %ds
        mov     $xm_len, %si
        mov     $0x0B, %ah
        lcall   *%cs:xms
        cmp     $1, %ax
        POP_REGS eax, si, ds
        je      2f
        stc
        ret
2:      clc
        ret

#include "usr16.inc"

        .set    load_size, buffer + CHUNK + 2   // the zero that pads a short read
