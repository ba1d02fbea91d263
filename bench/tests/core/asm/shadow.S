// The one-instruction interrupt shadows of STI and MOV/POP SS. The host
// raises IRQ 3 (vector 0Bh) at the right moment through INT 60h; the guest's
// IRQ 3 handler records the return IP (RES+2) and the flag at RES (RES+4).
#include "common.h"
        .text
        ENTRY(0, t_sti)
        ENTRY(1, t_movss)
        ENTRY(2, t_popss)
        ENTRY(3, t_masked)

install:
        xor     ax, ax
        mov     es, ax
        mov     word ptr es:[IVT_OFF(0x0B)], offset irq3
        mov     es:[IVT_SEG(0x0B)], cs
        mov     byte ptr [RES], 0
        ret

// IRQ 3 becomes pending while IF=0; STI; the next instruction must run first.
t_sti:
        call    install
        mov     word ptr [RES + 6], offset after_sti
        cli
        int     0x60                    // raises IRQ 3; returns with IF still 0
        nop
        sti
        mov     byte ptr [RES], 1
after_sti:
        nop
        EXIT(0)

// IRQ 3 arrives between MOV SS and the next instruction (a timer the host set
// in INT 60h): it must be taken only after MOV SP.
t_movss:
        call    install
        mov     word ptr [RES + 6], offset after_movss
        mov     ax, ss
        mov     bx, sp
        sti
        nop
        int     0x60
        mov     ss, ax
        mov     sp, bx
after_movss:
        nop
        EXIT(0)

t_popss:
        call    install
        mov     word ptr [RES + 6], offset after_popss
        mov     bx, sp
        push    ss
        sti
        nop
        int     0x60
        pop     ss
        mov     sp, bx
after_popss:
        nop
        EXIT(0)

// IRQ 3 pending but masked in the PIC; then unmasked.
t_masked:
        call    install
        mov     word ptr [RES + 6], offset after_unmask
        sti
        in      al, 0x21
        or      al, 0x08
        out     0x21, al
        int     0x60                    // raises IRQ 3 (masked)
        mov     byte ptr [RES], 1
        in      al, 0x21
        and     al, 0xF7
        out     0x21, al
after_unmask:
        mov     byte ptr [RES], 2
        EXIT(0)

irq3:   push    ax
        push    bp
        mov     bp, sp
        mov     ax, [bp + 4]
        mov     cs:[RES + 2], ax
        mov     al, cs:[RES]
        mov     cs:[RES + 4], al
        mov     al, 0x20
        out     0x20, al
        pop     bp
        pop     ax
        iret
