// PROTMAN.DOS's far entry: the protocol manager requests a module sends by
// far call after GetProtocolManagerLinkage.
#include <ndis/entries.inc>

        .text
        RT_STACK           rt_stack, 1024
        NDIS_PROTMAN_ENTRY protman_entry, protman_far
