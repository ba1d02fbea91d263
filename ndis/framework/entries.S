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
        NDIS_SYSTEM_REQUEST     fw_sysreq, fw_system_request, stack=fw_stack
        NDIS_GENERAL_REQUESTS   fw_genreq, fw_general_requests, stack=fw_stack
        NDIS_TRANSFER_DATA      fw_xferdata, fw_transfer_data, stack=fw_stack
        NDIS_RECEIVE_RELEASE    fw_rcvrelease, fw_receive_release, stack=fw_stack
        NDIS_INDICATION_ON_OFF  fw_indon, fw_indication_on, stack=fw_stack
        NDIS_INDICATION_ON_OFF  fw_indoff, fw_indication_off, stack=fw_stack
// The two that run for every frame take the lean frames.
        NDIS_FAST_ENTRY         fw_xmitchain, fw_transmit_chain, 10, fw_stack
        NDIS_FAST_ISR           fw_isr, fw_adapter_isr, fw_adapter_hook+6, fw_stack
        RT_ISR                  fw_tick_isr, fw_tick_handler, stack=fw_stack

        .section .note.GNU-stack, "", @progbits
