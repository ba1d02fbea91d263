// The timer tick, HLT, idle polling and the waits that must cost no host time.
#include "common.h"
        .text
        ENTRY(0, t_ticks)
        ENTRY(1, t_hlt)
        ENTRY(2, t_hlt_cli)
        ENTRY(3, t_wait86)
        ENTRY(4, t_kbd_poll)
        ENTRY(5, t_spin61)
        ENTRY(6, t_runaway)
        ENTRY(7, t_reboot)
        ENTRY(8, t_int19)
        ENTRY(9, t_count)
        ENTRY(10, t_hlt_loop)
        ENTRY(11, t_wait86_irq)

// Hook INT 1Ch (counting into RES+0), then busy-wait on the tick count at
// 0040:006C until it has moved by the number of ticks in RES+16.
t_ticks:
        xor     ax, ax
        mov     es, ax
        mov     word ptr es:[IVT_OFF(0x1C)], offset h1c
        mov     es:[IVT_SEG(0x1C)], cs
        sti
        mov     bx, es:[0x46C]
        mov     [RES + 2], bx
        add     bx, [RES + 16]
1:      mov     ax, es:[0x46C]
        cmp     ax, bx
        jne     1b
        mov     [RES + 4], ax
        EXIT(0)
h1c:    inc     word ptr cs:[RES]
        iret

// HLT with interrupts on: wakes at the next timer tick.
t_hlt:
        xor     ax, ax
        mov     es, ax
        mov     ax, es:[0x46C]
        mov     [RES], ax
        sti
        hlt
        mov     ax, es:[0x46C]
        mov     [RES + 2], ax
        EXIT(0)

// HLT with interrupts off never ends.
t_hlt_cli:
        cli
        hlt
        EXIT(1)

// INT 15h AH=86h: wait CX:DX = 1,000,000 microseconds.
t_wait86:
        mov     ah, 0x86
        mov     cx, 0x000F
        mov     dx, 0x4240
        stc
        int     0x15
        pushf
        pop     word ptr [RES]
        mov     [RES + 2], ax
        EXIT(0)

// Poll INT 16h AH=01h (a host service here) until it reports a key.
t_kbd_poll:
        sti
1:      mov     ah, 1
        int     0x16
        jz      1b
        EXIT(0)

// Count 1000 changes of the refresh bit (port 61h bit 4).
t_spin61:
        in      al, 0x61
        and     al, 0x10
        mov     ah, al
        mov     cx, 1000
1:      in      al, 0x61
        and     al, 0x10
        cmp     al, ah
        je      1b
        mov     ah, al
        loop    1b
        EXIT(0)

t_runaway:
        jmp     t_runaway

t_reboot:
        jmp     0xFFFF:0

t_int19:
        int     0x19
        EXIT(1)

// 100 times NOP + LOOP inside [count_begin, count_end).
t_count:
        mov     cx, 100
count_begin:
        nop
        loop    count_begin
count_end:
        mov     word ptr [RES], offset count_begin
        mov     word ptr [RES + 2], offset count_end
        EXIT(0)

// sti; hlt forever (the test stops it with a timer).
t_hlt_loop:
        sti
1:      hlt
        jmp     1b

// INT 15h AH=86h with a clock handler that takes its time: INT 08h counts
// into RES+0 and spins RES+22 LOOPs before its EOI. The wait of RES+16
// (high) : RES+18 (low) microseconds is made with the FLAGS in RES+20; the
// FLAGS it returns go to RES+2, the handler count at its end to RES+4.
t_wait86_irq:
        xor     ax, ax
        mov     es, ax
        cli
        mov     word ptr es:[IVT_OFF(8)], offset h08
        mov     es:[IVT_SEG(8)], cs
        push    word ptr [RES + 20]
        popf
        mov     ah, 0x86
        mov     cx, [RES + 16]
        mov     dx, [RES + 18]
        int     0x15
        pushf
        pop     word ptr [RES + 2]
        mov     ax, [RES]
        mov     [RES + 4], ax
        EXIT(0)
h08:    inc     word ptr cs:[RES]
        push    cx
        push    ax
        mov     cx, cs:[RES + 22]
1:      loop    1b
        mov     al, 0x20
        out     0x20, al
        pop     ax
        pop     cx
        iret
