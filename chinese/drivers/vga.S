// VGA.DDV: the display driver for VGA adapters in 16-colour planar modes.
//
// The header, a text field, the ROM font pointer (2Ch) and DISPLAY_PARAMS
// (30h) lie at fixed offsets; the mode records, the BIOS-mode list and the
// chosen record ids follow. The cell shadow (3 bytes a cell) lies in the
// work area behind the code, which the driver clears at initialisation.
//
// Built here: 00h DISPLAY_INIT, 01h DISPLAY_RELEASE, 02h DISPLAY_INFO,
// 03h DISPLAY_SELECT_RECORD, 04h DISPLAY_SET_MODE. The drawing functions
// 05h-1Dh return without drawing; 1Eh and above return with every register
// unchanged.
#include "drvhdr.inc"

#define CELLS_HIRES 2000
#define CELLS_LORES 2400
#define CELL_BYTES  3
#define RECORD_SIZE 15
#define N_RECORDS   6
#define N_MODES     8

        .code16
        .text
        .globl  _start
_start:
        DRIVER_HEADER 0x10, 3, load_size, code_end, entry
        .ascii  "Quilvane KDS VGA driver"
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

// State kept from DISPLAY_INIT.
map_window:     .word 0, 0
glyph16:        .word 0, 0
glyph24:        .word 0, 0
flags_di:       .word 0
old_int10:      .word 0, 0
fonts:          .word 0, 0, 0, 0, 0, 0      // 8x8, 8x14, 8x16
current:        .word 0                     // offset of the record in use
translate:      .byte 0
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
        xor     %ax, %ax
        clc
bank_stub:
        lret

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
5:      mov     %cs:translate, %dh
        xor     %ax, %ax
        clc
        lret

f_select:
        push    %si
        push    %di
        push    %ax
        call    find_mode
        jc      8f
        mov     %dl, %al
        call    find_record
        jc      8f
        mov     %dl, %cs:chosen(%si)
        pop     %ax
        pop     %di
        pop     %si
        xor     %ax, %ax
        clc
        lret
8:      pop     %ax
        pop     %di
        pop     %si
        jmp     refuse_8000

// INT 10h through the vector saved at DISPLAY_INIT.
bios10:
        pushf
        lcall   *%cs:old_int10
        ret

f_set_mode:
        push    %bx
        push    %cx
        push    %dx
        push    %si
        push    %di
        push    %es
        mov     %bx, %cx                // CL bit 7: keep video memory
        and     $0xFF7F, %bx
        call    chosen_record
        jc      9f
        mov     %di, %cs:current
        mov     %cs:1(%di), %al         // the record's graphics mode
        and     $0x80, %cl
        or      %cl, %al
        xor     %ah, %ah
        push    %bx
        call    bios10
        pop     %bx
        // The BIOS data area as the emulated mode.
        mov     $0x40, %ax
        mov     %ax, %es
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
        pop     %es
        pop     %di
        pop     %si
        pop     %dx
        pop     %cx
        pop     %bx
        xor     %ax, %ax
        clc
        lret
9:      pop     %es
        pop     %di
        pop     %si
        pop     %dx
        pop     %cx
        pop     %bx
        jmp     refuse_8080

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
        mov     %cs:6(%di), %dx
        sub     %ax, %dx
        mov     %dx, %cs:params + 0x32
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

code_end:
// ---- initialisation (the work area later holds the cell shadow) ----
f_init:
        cmpb    $0, %cs:inited
        je      1f
        lret
1:      push    %ds
        push    %di
        push    %bp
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
        mov     0x40, %ax
        mov     %ax, %cs:old_int10
        mov     0x42, %ax
        mov     %ax, %cs:old_int10 + 2
        mov     $0x1A00, %ax
        call    bios10
        cmp     $0x1A, %al
        je      2f
        pop     %bp
        pop     %di
        pop     %ds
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
        mov     %cs, %ax
        mov     %ax, %cs:params + 0x2C
        mov     %ax, %cs:params + 0x30
        mov     $records + 5 * RECORD_SIZE, %di
        mov     %di, %cs:current
        call    geometry
        // The cell shadow behind the code, cleared.
        mov     $CELLS_LORES, %dx
        cmpb    $0x18, %cs:flags_di
        jne     3f
        mov     $CELLS_HIRES, %dx
3:      mov     %dx, %ax
        mov     $CELL_BYTES, %cx
        mul     %cx
        mov     %ax, %cx
        push    %cs
        pop     %es
        mov     $shadow, %di
        push    %cx
        xor     %al, %al
        cld
        rep stosb
        pop     %cx
        add     $shadow, %cx            // CX = resident bytes
        mov     %cs, %si
        add     $(shadow - _start) / 16, %si      // SI = shadow segment
        add     $15, %dx
        and     $0xFFF0, %dx
        movb    $1, %cs:inited
        push    %cs
        pop     %es
        mov     $entry, %bx
        pop     %bp
        pop     %di
        pop     %ds
        xor     %ax, %ax
        clc
        lret

// INT 10h AX=1130h with BH; the pointer (ES:BP) to CS:DI.
get_font:
        push    %es
        push    %bp
        push    %cx
        push    %dx
        mov     $0x1130, %ax
        call    bios10
        mov     %bp, %cs:(%di)
        mov     %es, %cs:2(%di)
        pop     %dx
        pop     %cx
        pop     %bp
        pop     %es
        ret

        .balign 16
shadow:
        .set    load_size, shadow + CELLS_LORES * CELL_BYTES
