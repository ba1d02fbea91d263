// INT dispatch and IRET, vector hooking and chaining, far calls through a vector.
#include "common.h"
        .text
        ENTRY(0, t_service)
        ENTRY(1, t_guest_vector)
        ENTRY(2, t_chain)
        ENTRY(3, t_farcall)

// INT 60h is a host service: AX != 0 -> AX+1, CF=1, ZF=1; AX = 0 -> CF=0, ZF=0.
t_service:
        sti
        mov     ax, 0x1234
        clc
        int     0x60
        pushf
        pop     word ptr [RES]
        mov     [RES + 2], ax
        xor     ax, ax
        stc
        int     0x60
        pushf
        pop     word ptr [RES + 4]
        EXIT(0)

// INT 61h handled by guest code: the frame it sees and the flags inside.
t_guest_vector:
        xor     ax, ax
        mov     es, ax
        mov     word ptr es:[IVT_OFF(0x61)], offset h61
        mov     es:[IVT_SEG(0x61)], cs
        mov     word ptr [RES + 8], offset r61
        sti
        std
        int     0x61
r61:    pushf
        pop     word ptr [RES + 10]
        cld
        EXIT(0)
h61:    pushf
        pop     word ptr [RES]           // flags inside the handler
        mov     bp, sp
        mov     ax, [bp]
        mov     [RES + 2], ax            // return IP
        mov     ax, [bp + 2]
        mov     [RES + 4], ax            // return CS
        mov     ax, [bp + 4]
        mov     [RES + 6], ax            // pushed FLAGS
        iret

// Hook INT 60h, count calls and chain to the previous handler with PUSHF +
// CALL FAR; hand the service's flags back with RETF 2.
t_chain:
        xor     ax, ax
        mov     es, ax
        mov     ax, es:[IVT_OFF(0x60)]
        mov     cs:[old60], ax
        mov     ax, es:[IVT_SEG(0x60)]
        mov     cs:[old60 + 2], ax
        cli
        mov     word ptr es:[IVT_OFF(0x60)], offset hook60
        mov     es:[IVT_SEG(0x60)], cs
        sti
        mov     ax, 5
        clc
        int     0x60
        pushf
        pop     word ptr [RES]
        mov     [RES + 2], ax
        int     0x60
        mov     [RES + 6], ax
        EXIT(0)
hook60: inc     word ptr cs:[RES + 4]
        pushf
        call    dword ptr cs:[old60]
        retf    2
old60:  .word   0, 0

// Call the vector's ROM handler the way some programs do: PUSHF + CALL FAR.
t_farcall:
        xor     ax, ax
        mov     es, ax
        mov     ax, 7
        clc
        pushf
        call    dword ptr es:[IVT_OFF(0x60)]
        pushf
        pop     word ptr [RES]
        mov     [RES + 2], ax
        EXIT(0)
