// The fixed front of the display drivers written in C++ (HGC.DDV and the
// generic SVGA and VESA driver): the driver header, the text field, the
// far pointer to the ROM font in use and DISPLAY_PARAMS at their offsets,
// then the entry. Functions 1Eh and above return at once; the others go
// through an entry frame (every register saved, DS = ES = CS, the driver's
// own stack) to DisplayCall in ddvcore.cpp, which reads and sets the
// caller's registers in the frame's record.
#include <rt/frame.inc>

        .code16
        .section .front, "ax"
        .globl  _start
_start:
        .word   0x514A                  // "JQ"
        .word   3                       // format version
        .byte   0x04, 0x10              // display driver
        .word   3, 0
        .word   ddv_load_size           // 0Ah: image with its work area
        .word   ddv_code_end            // 0Ch
        .word   ddv_entry               // 0Eh
#ifdef DDV_BANKED
        .ascii  "Quilvane KDS SVGA driver"
#else
        .ascii  "Quilvane KDS HGC driver"
#endif
        .org    0x2C
        .globl  ddv_rom_font
ddv_rom_font:
        .word   0, 0
        .org    0x30
        .globl  ddv_params
ddv_params:
        .word   30                      // 00h functions
        .space  0x2A - 2
        .word   ddv_bank_stub, 0        // 2Ah bank routine 1 (segment set at init)
        .word   ddv_bank_stub, 0        // 2Eh bank routine 2
        .space  0x40 - 0x32

        .globl  ddv_entry
ddv_entry:
        cmp     $0x1E, %al
        jae     ddv_bank_stub
        jmp     ddv_frame
        .globl  ddv_bank_stub
ddv_bank_stub:
        lret

#ifdef DDV_BANKED
// The bank routines of DISPLAY_PARAMS: AL = the 64 KB bank, selected in
// both windows (INT 10h AX=4F05h through the handler saved at init).
        .globl  ddv_bank
ddv_bank:
        push    %ax
        push    %bx
        push    %cx
        push    %dx
        xor     %ah, %ah
        mov     %cs:ddv_bank_shift, %cl
        shl     %cl, %ax
        mov     %ax, %dx
        xor     %bx, %bx
        mov     $0x4F05, %ax
        pushf
        lcall   *%cs:ddv_old10
        mov     $1, %bx
        mov     $0x4F05, %ax
        pushf
        lcall   *%cs:ddv_old10
        pop     %dx
        pop     %cx
        pop     %bx
        pop     %ax
        lret
#endif

        RT_STACK ddv_stack, 2048, 1
        RT_UPCALL ddv_frame, DisplayCall, stack=ddv_stack

        .section .note.GNU-stack, "", @progbits
