// TRM881X: the device header, the guard against a second INIT, the NDIS
// entry frames, the adapter interrupt frame (chaining on a shared line)
// and the timer tick, on private stacks.
#undef i386
#include <ndis/entries.inc>

// Character device (8000h); a second INIT is answered 810Ch.
        NDIS_DEVICE_HEADER trm, 0x8000, 0x810C

        .text
        RT_STACK trm_stack, 1024, 2
        RT_STACK trm_tick_stack, 512, 1
        NDIS_MAC_ENTRIES trm
        RT_ISR                  trm_tick, trm_tick_handler, stack=trm_tick_stack

        .section .note.GNU-stack, "", @progbits
