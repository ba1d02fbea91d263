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
        NDIS_SYSTEM_REQUEST     vl_sysreq, vl_system_request, stack=vl_stack
        NDIS_GENERAL_REQUESTS   vl_genreq, vl_general_requests, stack=vl_stack
        NDIS_TRANSFER_DATA      vl_xferdata, vl_transfer_data, stack=vl_stack
        NDIS_RECEIVE_RELEASE    vl_rcvrelease, vl_receive_release, stack=vl_stack
        NDIS_INDICATION_ON_OFF  vl_indon, vl_indication_on, stack=vl_stack
        NDIS_INDICATION_ON_OFF  vl_indoff, vl_indication_off, stack=vl_stack
// The two that run for every frame take the lean frames.
        NDIS_FAST_ENTRY         vl_xmitchain, vl_transmit_chain, 10, vl_stack
        NDIS_FAST_ISR           vl_isr, vl_adapter_isr, vl_adapter_hook+6, vl_stack

        .section .note.GNU-stack, "", @progbits
