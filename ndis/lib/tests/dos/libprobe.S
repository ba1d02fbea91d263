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
        RT_FAR_ENTRY    probe_clobber_if, probe_far_if, argbytes=6

        .globl  probe_foreign
probe_foreign:                          // stands for another program's handler
        incw    %cs:probe_foreign_calls
        iret
        .globl  probe_foreign_calls
probe_foreign_calls:
        .word   0
