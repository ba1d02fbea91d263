// VLNODE / PVRND2: the device header, the guard against a second INIT,
// the NDIS entry frames, the adapter interrupt frame and the private
// stack.
#undef i386
#include <ndis/entries.inc>
#include "chip/devhdr.inc"

        X4X_DEVICE_HEADER vl

        .text
        RT_STACK vl_stack, 1024, 2
        NDIS_SYSTEM_REQUEST     vl_sysreq, vl_system_request, stack=vl_stack
        NDIS_GENERAL_REQUESTS   vl_genreq, vl_general_requests, stack=vl_stack
        NDIS_TRANSMIT_CHAIN     vl_xmitchain, vl_transmit_chain, stack=vl_stack
        NDIS_TRANSFER_DATA      vl_xferdata, vl_transfer_data, stack=vl_stack
        NDIS_RECEIVE_RELEASE    vl_rcvrelease, vl_receive_release, stack=vl_stack
        NDIS_INDICATION_ON_OFF  vl_indon, vl_indication_on, stack=vl_stack
        NDIS_INDICATION_ON_OFF  vl_indoff, vl_indication_off, stack=vl_stack
        RT_ISR                  vl_isr, vl_adapter_isr, chain=vl_adapter_hook+6, stack=vl_stack

        .section .note.GNU-stack, "", @progbits
