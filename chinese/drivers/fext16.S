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

        .code16
        .text
        .globl  _start
_start:
        DRIVER_HEADER 0x01, 2, load_size, code_end, entry

entry:                                  // 0010h
        DISPATCH init, glyph, release, moved

glyph:
        CHECK_CODE no_glyph
        ENTER_STACK
        push    %eax
        push    %ecx
        push    %si
        push    %es
        GLYPH_OFFSET
        add     %cs:base, %eax
        mov     %ax, %cs:gdt + 0x12
        shr     $16, %eax
        mov     %al, %cs:gdt + 0x14
        mov     %ah, %cs:gdt + 0x17
        xor     %eax, %eax
        mov     %es, %ax
        shl     $4, %eax
        movzwl  %bx, %ecx
        add     %ecx, %eax
        mov     %ax, %cs:gdt + 0x1A
        shr     $16, %eax
        mov     %al, %cs:gdt + 0x1C
        mov     %ah, %cs:gdt + 0x1F
        push    %cs
        pop     %es
        mov     $gdt, %si
        mov     $16, %cx
        mov     $0x87, %ah
        cli
        int     $0x15
        pop     %es
        pop     %si
        pop     %ecx
        pop     %eax
        LEAVE_STACK
        mov     $0xFFFF, %ax
        clc
        lret
no_glyph:
        xor     %ax, %ax
        clc
        lret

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
        xor     %ax, %ax
        clc
        lret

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
        xor     %ax, %ax
        clc
        lret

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
highest_row:    .byte 0xF7
user_rows:      .byte 0
inited:         .byte 0
nesting:        .byte 0
caller_ss:      .word 0
caller_sp:      .word 0
gdt:            .space 16
                .word 0xFFFF, 0         // source: limit, base 0-15
                .byte 0, 0x93, 0, 0     // base 16-23, access, limit/flags, base 24-31
                .word 0xFFFF, 0         // destination
                .byte 0, 0x93, 0, 0
                .space 16
                .space 128
stack_top:
resident_end:
code_end:

// ---- initialisation (not resident) ----
init:
        cmpb    $0, %cs:inited
        je      1f
        lret
1:      push    %bp
        push    %si
        push    %di
        push    %ds
        push    %es
        mov     %si, %bp                // BP = font segment
        // the INT 15h vector of this moment
        push    %ds
        xor     %ax, %ax
        mov     %ax, %ds
        mov     0x54, %ax
        mov     %ax, %cs:old15
        mov     0x56, %ax
        mov     %ax, %cs:old15 + 2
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
        pop     %es
        pop     %ds
        pop     %di
        pop     %si
        pop     %bp
        push    %cs
        pop     %es
        mov     $entry, %bx
        mov     $resident_end, %cx
        mov     %cs:user_rows, %dl
        xor     %ax, %ax
        clc
        lret
fail:
        pop     %es
        pop     %ds
        pop     %di
        pop     %si
        pop     %bp
        mov     $0x8400, %ax
        stc
        lret

// INT 15h AH=87h of CX words from ESI to EDI (through the vector found).
move_words:
        push    %es
        push    %si
        push    %eax
        mov     %esi, %eax
        mov     %ax, %cs:gdt + 0x12
        shr     $16, %eax
        mov     %al, %cs:gdt + 0x14
        mov     %ah, %cs:gdt + 0x17
        mov     %edi, %eax
        mov     %ax, %cs:gdt + 0x1A
        shr     $16, %eax
        mov     %al, %cs:gdt + 0x1C
        mov     %ah, %cs:gdt + 0x1F
        push    %cs
        pop     %es
        mov     $gdt, %si
        mov     $0x87, %ah
        pushf
        lcall   *%cs:old15
        pop     %eax
        pop     %si
        pop     %es
        ret

#include "usr16.inc"

load_end:
        .set    load_size, buffer + CHUNK + 2   // the zero that pads a short read
