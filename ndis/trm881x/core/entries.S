// TRM881X: the device header, the guard against a second INIT, the NDIS
// entry frames, the adapter interrupt entry behind its interrupt-sharing
// header (chaining on a shared line through the header's old vector) and
// the timer tick, on private stacks. TransmitChain and the adapter
// interrupt, which run once per frame, take the lean frames.
#undef i386
#include <ndis/entries.inc>

// Character device (8000h); a second INIT is answered 810Ch.
        NDIS_DEVICE_HEADER trm, 0x8000, 0x810C

        .text
        RT_STACK trm_stack, 1024, 2
        RT_STACK trm_tick_stack, 512, 1
        NDIS_MAC_ENTRIES trm, isr=0
        RT_ISR                  trm_tick, trm_tick_handler, stack=trm_tick_stack

// The interrupt-sharing header (16 bytes): a short jump to the body, the
// old vector, "KB", flags, a short jump to a reset routine that changes
// nothing, 7 reserved bytes.
        .section .text.trm_isr, "ax"
        .globl  trm_isr, trm_isr_prev
trm_isr:
        .byte   0xEB, 1f - (trm_isr + 2)
trm_isr_prev:
        .long   0
        .ascii  "KB"
        .byte   0
        .byte   0xEB, 2f - (trm_isr + 11)
        .fill   7, 1, 0
2:      lret
1:
        NDIS_FAST_ISR   trm_isr_body, trm_adapter_isr, trm_isr_prev, trm_stack

        .section .note.GNU-stack, "", @progbits
