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

// uint16_t dev_init(uint32_t req /*EAX*/): the initialisation half, then
// a jump into the resident half, which returns to the start-up itself:
// nothing returns into the initialisation part once the rings lie over it.
        .section .rtinit.text, "ax"
        .globl  dev_init
dev_init:
        pushl   %eax
        calll   vl_driver_init
        popl    %edx
        testw   %ax, %ax
        jnz     1f
        movl    %edx, %eax
        jmp     vl_dev_finish
1:
        retl

        .section .note.GNU-stack, "", @progbits
