// LIBPROBE.COM's entries: an interrupt handler for the hooked lines, a
// timer tick handler, and far entries that take 6 argument bytes, one of
// which removes the wrong number of them.
#include <ndis/entries.inc>

        .text
        RT_STACK        rt_stack, 1024
        RT_ISR          probe_isr, probe_irq, chain=probe_hook+6
        RT_ISR          probe_tick_isr, probe_tick
        RT_FAR_ENTRY    probe_entry6, probe_far, argbytes=6
        RT_FAR_ENTRY    probe_entry4, probe_far4, argbytes=4
        NDIS_TRANSMIT_CHAIN probe_xmit, probe_far10
        RT_FAR_ENTRY    probe_clobber_si, probe_far_si, argbytes=6
        RT_FAR_ENTRY    probe_clobber_di, probe_far_di, argbytes=6
        RT_FAR_ENTRY    probe_clobber_ds, probe_far_ds, argbytes=6
        RT_FAR_ENTRY    probe_clobber_if, probe_far_if, argbytes=6

        .globl  probe_foreign
probe_foreign:                          // stands for another program's handler
        incw    %cs:probe_foreign_calls
        iret
        .globl  probe_foreign_calls
probe_foreign_calls:
        .word   0

// The lean frames: a 10-byte far entry and an interrupt entry chaining
// through probe_fast_prev, on a private stack of one level.
        .text
        RT_STACK        probe_fast_stack, 512, 1
        NDIS_FAST_ENTRY probe_fast_xmit, probe_fast10, 10, probe_fast_stack
        NDIS_FAST_ISR   probe_fast_isr, probe_fast_irq, probe_fast_prev, probe_fast_stack

// Counts a fault in probe_alias_faults unless `cmp expected, got` finds
// them equal.
.macro PROBE_KEPT cmp, expected, got
        \cmp    \expected, \got
        je      .Lkept\@
        incw    probe_alias_faults
.Lkept\@:
.endm

// uint16_t probe_alias_call(uint32_t target /*EAX*/, uint16_t asInterrupt /*EDX*/)
// Enters target from a stack whose segment is not ours (SS = DS + 100h,
// the same memory 4 KB lower in offset) with every other register set to
// a pattern: as TransmitChain with its 10 argument bytes (1111h, 3333h,
// 2222h, 4444h, 5555h from the lowest address), or as an interrupt
// (FLAGS and a far return, IRET). Answers AX; probe_alias_faults counts
// each register, the stack pointer and the interrupt flag that came back
// changed, probe_alias_cf the carry flag on return.
        .globl  probe_alias_call
probe_alias_call:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    %eax, probe_alias_target
        movw    %dx, probe_alias_mode
        movl    %esp, probe_alias_esp
        movw    %ds, %ax
        addw    $0x100, %ax
        cli
        movw    %ax, %ss
        subw    $0x1000, %sp
        sti
        movw    %sp, probe_alias_sp
        movw    $0x1234, %ax
        movw    %ax, %es
        movw    $0x2345, %ax
        movw    %ax, %fs
        movw    $0x3456, %ax
        movw    %ax, %gs
        movl    $0x11223344, %ebx
        movl    $0x55667788, %ecx
        movl    $0x99AABBCC, %edx
        movl    $0x0F1E2D3C, %esi
        movl    $0x4B5A6978, %edi
        movl    $0x13572468, %ebp
        movl    $0xABCD0000, %eax
        cmpw    $0, probe_alias_mode
        jne     1f
        pushw   $0x5555
        pushw   $0x4444
        pushw   $0x2222
        pushw   $0x3333
        pushw   $0x1111
        lcallw  *probe_alias_target
        jmp     2f
1:
        pushfw                          // as the processor enters an interrupt
        cli
        lcallw  *probe_alias_target
2:
        pushfw                          // DS may be broken: reach ours through CS
        popw    %cs:probe_alias_flags
        movw    %ds, %cs:probe_alias_ds
        pushw   %ax
        movw    %cs, %ax
        movw    %ax, %ds
        popw    %ax
        movw    $0, probe_alias_faults
        PROBE_KEPT cmpl, $0x11223344, %ebx
        PROBE_KEPT cmpl, $0x55667788, %ecx
        PROBE_KEPT cmpl, $0x99AABBCC, %edx
        PROBE_KEPT cmpl, $0x0F1E2D3C, %esi
        PROBE_KEPT cmpl, $0x4B5A6978, %edi
        PROBE_KEPT cmpl, $0x13572468, %ebp
        movw    %es, %bx
        PROBE_KEPT cmpw, $0x1234, %bx
        movw    %fs, %bx
        PROBE_KEPT cmpw, $0x2345, %bx
        movw    %gs, %bx
        PROBE_KEPT cmpw, $0x3456, %bx
        movl    %eax, %ebx
        shrl    $16, %ebx
        PROBE_KEPT cmpw, $0xABCD, %bx
        movw    %cs, %bx
        PROBE_KEPT cmpw, probe_alias_ds, %bx
        PROBE_KEPT cmpw, probe_alias_sp, %sp
        testw   $0x0200, probe_alias_flags
        jnz     16f
        incw    probe_alias_faults
16:     movw    probe_alias_flags, %bx
        andw    $1, %bx
        movw    %bx, probe_alias_cf
        movw    %cs, %bx
        cli
        movw    %bx, %ss
        movl    probe_alias_esp, %esp
        sti
        popw    %gs
        popw    %fs
        popw    %es
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        movzwl  %ax, %eax
        retl

// A far callee of \argbytes argument bytes that keeps only what an NDIS
// callee promises (BP, SI, DI, DS, the interrupt flag, the stack) and
// breaks the rest: the high halves of EBP, ESI and EDI, EBX, ECX, EDX,
// ES, FS and GS, and it leaves DF set. Answers in AX how many argument
// bytes hold 1, 2, 3 ... from the lowest address.
.macro PROBE_ROUGH argbytes
        .globl  probe_rough\argbytes
probe_rough\argbytes:
        pushw   %bp
        movw    %sp, %bp                // the arguments from 6(%bp)
        pushw   %si
        xorw    %si, %si
        xorw    %ax, %ax
.Lrough_next\@:
        cmpw    $\argbytes, %si
        jae     .Lrough_done\@
        movw    %si, %bx
        incw    %bx
        cmpb    %bl, 6(%bp,%si)
        jne     .Lrough_skip\@
        incw    %ax
.Lrough_skip\@:
        incw    %si
        jmp     .Lrough_next\@
.Lrough_done\@:
        popw    %si
        movw    %si, %bx
        movl    $0xA5A50000, %esi
        movw    %bx, %si
        movw    %di, %bx
        movl    $0x5A5A0000, %edi
        movw    %bx, %di
        movl    $0xDEADBEEF, %ebx
        movl    $0xFEEDF00D, %ecx
        movl    $0xC0FFEE00, %edx
        movw    %bx, %es
        movw    %cx, %fs
        movw    %dx, %gs
        movl    $0xC3C30000, %ebp
        popw    %bp
        std
        lretw   $\argbytes
.endm
        PROBE_ROUGH 0
        PROBE_ROUGH 2
        PROBE_ROUGH 4
        PROBE_ROUGH 5
        PROBE_ROUGH 6
        PROBE_ROUGH 7
        PROBE_ROUGH 16

// uint16_t probe_rough_call(uint32_t target /*EAX*/, uint16_t argbytes /*EDX*/)
// ndis_call of target with the bytes 1, 2, 3 ... as its arguments and
// EBX, ESI, EDI, EBP set to a pattern. Answers the callee's AX;
// probe_alias_faults counts each of EBX, ESI, EDI, EBP, DS, ES that came
// back other than before, and DF set.
        .globl  probe_rough_call
probe_rough_call:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %dx, %cx
        movl    $probe_rough_args, %edx
        movl    $0x11223344, %ebx
        movl    $0x0F1E2D3C, %esi
        movl    $0x4B5A6978, %edi
        movl    $0x13572468, %ebp
        calll   ndis_call
        pushfw
        pushw   %ds
        pushw   %es
        movw    %ss, %cx                // DS = ES = SS in this program
        movw    %cx, %ds
        movw    $0, probe_alias_faults
        popw    %dx
        PROBE_KEPT cmpw, %cx, %dx
        popw    %dx
        PROBE_KEPT cmpw, %cx, %dx
        PROBE_KEPT cmpl, $0x11223344, %ebx
        PROBE_KEPT cmpl, $0x0F1E2D3C, %esi
        PROBE_KEPT cmpl, $0x4B5A6978, %edi
        PROBE_KEPT cmpl, $0x13572468, %ebp
        popw    %dx
        testw   $0x0400, %dx            // DF
        jz      1f
        incw    probe_alias_faults
        cld
1:
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

        .data
probe_rough_args:
        .byte   1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16

        .balign 4
        .globl  probe_fast_prev, probe_alias_faults, probe_alias_cf
probe_fast_prev:
        .word   probe_foreign, 0        // segment filled in at run time
probe_alias_target:
        .long   0
probe_alias_esp:
        .long   0
probe_alias_mode:
        .word   0
probe_alias_sp:
        .word   0
probe_alias_flags:
        .word   0
probe_alias_ds:
        .word   0
probe_alias_faults:
        .word   0
probe_alias_cf:
        .word   0
