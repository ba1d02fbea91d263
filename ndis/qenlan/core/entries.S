// QENLAN: the device header, the guard against a second INIT,
// the NDIS entry frames, the adapter interrupt frame, the timer tick's
// frame and the private stack.
#undef i386
#include <ndis/entries.inc>

// Character device with DEVICE OPEN and DEVICE CLOSE (8800h); a second
// INIT is answered 810Ch.
        NDIS_DEVICE_HEADER qn, 0x8800, 0x810C

        .text
        RT_STACK qn_stack, 1024, 2
        NDIS_SYSTEM_REQUEST     qn_sysreq, qn_system_request, stack=qn_stack
        NDIS_GENERAL_REQUESTS   qn_genreq, qn_general_requests, stack=qn_stack
        NDIS_TRANSFER_DATA      qn_xferdata, qn_transfer_data, stack=qn_stack
        NDIS_RECEIVE_RELEASE    qn_rcvrelease, qn_receive_release, stack=qn_stack
        NDIS_INDICATION_ON_OFF  qn_indon, qn_indication_on, stack=qn_stack
        NDIS_INDICATION_ON_OFF  qn_indoff, qn_indication_off, stack=qn_stack
// The two that run for every frame take the lean frames.
        NDIS_FAST_ENTRY         qn_xmitchain, qn_transmit_chain, 10, qn_stack
        NDIS_FAST_ISR           qn_isr, qn_adapter_isr, qn_adapter_hook+6, qn_stack
        RT_ISR                  qn_tick, qn_tick_handler, stack=qn_stack

        .section .note.GNU-stack, "", @progbits
