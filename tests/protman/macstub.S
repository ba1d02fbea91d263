// MACSTUB.DOS's NDIS entries.
#include <ndis/entries.inc>

        .text
        RT_STACK              rt_stack, 1024
        NDIS_SYSTEM_REQUEST   stub_sysreq, stub_system_request
        NDIS_GENERAL_REQUESTS stub_genreq, stub_general_requests
        NDIS_TRANSMIT_CHAIN   stub_xmitchain, stub_transmit_chain
