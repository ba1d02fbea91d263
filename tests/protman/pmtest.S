// PMTEST.COM's stand-in modules: the SystemRequest entries of a MAC and of
// a protocol, for the binding sequence through PROTMAN$.
#include <ndis/entries.inc>

        .text
        RT_STACK            rt_stack, 2048
        NDIS_SYSTEM_REQUEST mac_sysreq, mac_system_request
        NDIS_SYSTEM_REQUEST prot_sysreq, prot_system_request
