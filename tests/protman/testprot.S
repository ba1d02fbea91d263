// TESTPROT.DOS's NDIS entries: its SystemRequest and its lower dispatch.
#include <ndis/entries.inc>
#include <rt/frame.inc>

        .text
        // Three levels: the MAC may call our confirm or our receive entries
        // on its own stack while a send from the packet-driver interface is
        // inside its TransmitChain, and an adapter interrupt may indicate a
        // frame meanwhile.
        RT_STACK                 rt_stack, 1024, 3
        NDIS_SYSTEM_REQUEST      tp_sysreq, tp_system_request
        NDIS_REQUEST_CONFIRM     tp_reqconfirm, tp_request_confirm
        NDIS_TRANSMIT_CONFIRM    tp_xmitconfirm, tp_transmit_confirm
        NDIS_RECEIVE_LOOKAHEAD   tp_rcvlookahead, tp_receive_lookahead
        NDIS_INDICATION_COMPLETE tp_indcomplete, tp_indication_complete
        NDIS_RECEIVE_CHAIN       tp_rcvchain, tp_receive_chain
        NDIS_STATUS_INDICATION   tp_statind, tp_status_indication

        // The packet-driver interface's handler: the signature at offset 3.
        .globl  tp_pkt_entry
tp_pkt_entry:
        jmp     1f
        nop
        .ascii  "PKT DRVR"
        .byte   0
1:      jmp     tp_pkt_isr
        RT_ISR                   tp_pkt_isr, tp_packet_driver
