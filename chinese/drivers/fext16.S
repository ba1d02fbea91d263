// FEXT16: the 16-dot font driver that copies the built-in font (and the
// user-defined rows of the USR16 file) to the top of INT 15h extended
// memory and hides that memory from INT 15h AH=88h.
//
// Functions as in every font driver (entry 0010h): 00h FONT_INIT (SI = the
// font segment, DS:DX = the USR16 path), AX=0101h FONT_RELEASE (the INT 15h
// vector goes back), 03h FONT_GET_GLYPH (INT 15h AH=87h of 16 words),
// 04h FONT_MOVED (the INT 15h handler hooked again at the new place).
#include "drvhdr.inc"
#include "font16.inc"

// SET_BASE at: the 32-bit base EAX into the descriptor of the move's GDT
// whose base bits 0-15 lie at gdt + `at` (bits 16-23 at +2, 24-31 at +5).
// EAX is lost.
.macro SET_BASE at
        mov     %ax, %cs:gdt + \at
        shr     $16, %eax
        mov     %al, %cs:gdt + \at + 2
        mov     %ah, %cs:gdt + \at + 5
.endm

        FONT_DRIVER load_size, init, glyph, release, moved

glyph:
        CHECK_CODE no_glyph
        ENTER_STACK
        PUSH_REGS eax, ecx, si, es
        GLYPH_OFFSET
        add     %cs:base, %eax
        SET_BASE 0x12
        xor     %eax, %eax
        mov     %es, %ax
        shl     $4, %eax
        movzwl  %bx, %ecx
        add     %ecx, %eax
        SET_BASE 0x1A
        push    %cs
        pop     %es
        mov     $gdt, %si
        mov     $16, %cx
        mov     $0x87, %ah
        cli
        int     $0x15
        POP_REGS eax, ecx, si, es
        LEAVE_STACK
        GLYPH_RETURN no_glyph

release:
        push    %ds
        push    %ax
        xor     %ax, %ax
        mov     %ax, %ds
        cli
        mov     %cs:old15, %ax
        mov     %ax, 0x54
        mov     %cs:old15 + 2, %ax
        mov     %ax, 0x56
        sti
        pop     %ax
        pop     %ds
        RETURN_ZERO

moved:
        push    %ds
        push    %dx
        push    %cs
        pop     %ds
        mov     $int15, %dx
        mov     $0x2515, %ax
        int     $0x21
        pop     %dx
        pop     %ds
        RETURN_ZERO

// INT 15h: AH=88h answers the memory below the font.
int15:
        cmp     $0x88, %ah
        je      1f
        ljmp    *%cs:old15
1:      pushf
        lcall   *%cs:old15
        pushf
        sub     %cs:needed_kb, %ax
        popf
        lret    $2

// Resident data.
old15:          .word 0, 0
base:           .long 0
needed_kb:      .word 0
        COPY_STATE
gdt:            .space 16
                .word 0xFFFF, 0         // source: limit, base 0-15
                .byte 0, 0x93, 0, 0     // base 16-23, access, limit/flags, base 24-31
                .word 0xFFFF, 0         // destination
                .byte 0, 0x93, 0, 0
                .space 16
        PRIVATE_STACK

// ---- initialisation (not resident) ----
init:
        INIT_ONCE
        SAVE_INIT_REGS
        mov     %si, %bp                // BP = font segment
        // the INT 15h vector of this moment
        push    %ds
        xor     %ax, %ax
        mov     %ax, %ds
        SAVE_VECTOR 0x15, old15
        pop     %ds
        call    user_rows_kb            // DS:DX = USR16 path
        mov     %ax, %cs:needed_kb
        mov     $0x88, %ah
        pushf
        lcall   *%cs:old15
        jc      fail
        cmp     %cs:needed_kb, %ax
        jb      fail
        // base = 100000h + (reported - needed) * 1024
        sub     %cs:needed_kb, %ax
        movzwl  %ax, %eax
        shl     $10, %eax
        add     $0x100000, %eax
        mov     %eax, %cs:base
        // the font: four moves of 64 KB
        movzwl  %bp, %esi
        shl     $4, %esi                // ESI = source address
        mov     %cs:base, %edi          // EDI = destination
        mov     $4, %bx
2:      mov     $0x8000, %cx
        call    move_words
        jc      fail
        add     $0x10000, %esi
        add     $0x10000, %edi
        dec     %bx
        jnz     2b
        mov     %cs:base, %edi
        add     $0x3FE40, %edi
        call    copy_user_rows
        jc      fail
        // hook INT 15h
        push    %ds
        xor     %ax, %ax
        mov     %ax, %ds
        cli
        movw    $int15, 0x54
        mov     %cs, 0x56
        sti
        pop     %ds
        movb    $1, %cs:inited
        RESTORE_INIT_REGS
        INIT_RETURN %cs:user_rows
fail:
        RESTORE_INIT_REGS
        mov     $0x8400, %ax
        stc
        lret

// INT 15h AH=87h of CX words from ESI to EDI (through the vector found).
move_words:
        PUSH_REGS es, si, eax
        mov     %esi, %eax
        SET_BASE 0x12
        mov     %edi, %eax
        SET_BASE 0x1A
        push    %cs
        pop     %es
        mov     $gdt, %si
        mov     $0x87, %ah
        pushf
        lcall   *%cs:old15
        POP_REGS es, si, eax
        ret

#include "usr16.inc"

load_end:
        .set    load_size, buffer + CHUNK + 2   // the zero that pads a short read
