// Two PCI devices on one interrupt line, served by one handler on IRQ 11
// that answers one device per interrupt and relies on the line staying
// requested while the other still asserts it. Linked at 0, loaded at
// 1000:0000 with CS = DS = ES = SS = 1000h. The host puts the devices'
// status ports at RES and RES+2 (reading bit 0 says "mine", writing clears
// it) and the number of requests to serve at RES+4.
        .code16
        .intel_syntax noprefix
#define RES 0xF000
#define N_ISR  (RES + 0x10)
#define N_A    (RES + 0x12)
#define N_B    (RES + 0x14)
#define N_NONE (RES + 0x16)
#define EXIT(code) mov al, code; out 0xF4, al

        .text
        .globl _start
_start:
        cli
        xor     ax, ax
        mov     es, ax
        mov     word ptr es:[0x73 * 4], offset isr
        mov     es:[0x73 * 4 + 2], cs
        in      al, 0xA1
        and     al, ~0x08
        out     0xA1, al
        in      al, 0x21
        and     al, ~0x04
        out     0x21, al
wait:   cli
        mov     ax, [N_A]
        add     ax, [N_B]
        cmp     ax, [RES + 4]
        jae     done
        sti
        hlt
        jmp     wait
done:   EXIT(0)

isr:    push    ax
        push    dx
        push    ds
        mov     ax, cs
        mov     ds, ax
        inc     word ptr [N_ISR]
        mov     dx, [RES]
        in      al, dx
        test    al, 1
        jz      1f
        out     dx, al
        inc     word ptr [N_A]
        jmp     eoi
1:      mov     dx, [RES + 2]
        in      al, dx
        test    al, 1
        jz      2f
        out     dx, al
        inc     word ptr [N_B]
        jmp     eoi
2:      inc     word ptr [N_NONE]
eoi:    mov     al, 0x20
        out     0xA0, al
        out     0x20, al
        pop     ds
        pop     dx
        pop     ax
        iret
