// VLNODE / PVRND2: the device header, the guard against a second INIT,
// the NDIS entry frames, the adapter interrupt frame and the private
// stack.
#undef i386
#include <ndis/entries.inc>

// Character device with DEVICE OPEN and DEVICE CLOSE (8800h); a second
// INIT is answered 810Ch.
        NDIS_DEVICE_HEADER vl, 0x8800, 0x810C

        .text
        RT_STACK vl_stack, 1024, 2
        NDIS_MAC_ENTRIES vl

        .section .note.GNU-stack, "", @progbits
