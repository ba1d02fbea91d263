// The framework's device header, its interrupt routine's guard, the NDIS
// entry frames, the adapter interrupt and timer tick frames and the
// private stack.
#undef i386
#include <ndis/entries.inc>

// Character device with IOCTL and open/close (C040h); a second INIT is
// answered 8103h (unknown command).
        NDIS_DEVICE_HEADER fw, 0xC040, 0x8103

        .text
        RT_STACK fw_stack, 1024, 2
        NDIS_MAC_ENTRIES fw
        RT_ISR                  fw_tick_isr, fw_tick_handler, stack=fw_stack

        .section .note.GNU-stack, "", @progbits
