// TESTPROT.DOS's NDIS entries: its SystemRequest and its lower dispatch.
#include <ndis/entries.inc>

        .text
        RT_STACK                 rt_stack, 1024
        NDIS_SYSTEM_REQUEST      tp_sysreq, tp_system_request
        NDIS_REQUEST_CONFIRM     tp_reqconfirm, tp_request_confirm
        NDIS_TRANSMIT_CONFIRM    tp_xmitconfirm, tp_transmit_confirm
        NDIS_RECEIVE_LOOKAHEAD   tp_rcvlookahead, tp_receive_lookahead
        NDIS_INDICATION_COMPLETE tp_indcomplete, tp_indication_complete
        NDIS_RECEIVE_CHAIN       tp_rcvchain, tp_receive_chain
        NDIS_STATUS_INDICATION   tp_statind, tp_status_indication
