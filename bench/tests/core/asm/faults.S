// Guest faults, exception handlers and the check mode.
#include "common.h"
        .text
        ENTRY(0, t_div0)
        ENTRY(1, t_ud)
        ENTRY(2, t_null)
        ENTRY(3, t_div_handler)
        ENTRY(4, t_nested_fault)
        ENTRY(5, t_far_access)
        ENTRY(6, t_esp_high)

t_div0:
        mov     word ptr [RES], offset div0
        xor     bx, bx
        mov     ax, 1
div0:   div     bx
        EXIT(1)

t_ud:
        mov     word ptr [RES], offset ud
ud:     ud2
        EXIT(1)

t_null:
        xor     ax, ax
        mov     es, ax
        mov     word ptr es:[IVT_OFF(0x62)], 0
        mov     word ptr es:[IVT_SEG(0x62)], 0
        mov     word ptr [RES], offset null
null:   int     0x62
        EXIT(1)

// A divide error handler that steps over the 2-byte DIV and counts.
t_div_handler:
        xor     ax, ax
        mov     es, ax
        mov     word ptr es:[IVT_OFF(0)], offset h0
        mov     es:[IVT_SEG(0)], cs
        xor     bx, bx
        mov     ax, 1
        div     bx
        div     bx
        EXIT(0)
h0:     inc     word ptr cs:[RES]
        push    bp
        mov     bp, sp
        add     word ptr [bp + 2], 2
        pop     bp
        iret

// The invalid-opcode handler itself starts with an invalid opcode.
t_nested_fault:
        xor     ax, ax
        mov     es, ax
        mov     word ptr es:[IVT_OFF(6)], offset bad6
        mov     es:[IVT_SEG(6)], cs
        mov     word ptr [RES], offset bad6
        ud2
        EXIT(1)
bad6:   ud2
        iret

// A 32-bit address reaching past the 64 KB of DS (and of every other segment).
t_far_access:
        mov     word ptr [RES], offset far_read
        mov     esi, 0x12340
far_read:
        mov     eax, [esi]
        EXIT(0)

// A service entered with the high half of ESP set.
t_esp_high:
        mov     esp, 0x0003FF00
        int     0x60
        and     esp, 0xFFFF
        EXIT(0)
