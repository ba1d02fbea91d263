// The packet driver's receive upcall: the driver far-calls it from its
// interrupt handler, on its own stack and with its own DS, so the entry
// frame takes a private stack and our DS before the C++ side runs.
#include <rt/frame.inc>

        .text
        RT_UPCALL       ReceiverProc, cloner_receive_upcall, stack=cloner_upcall_stack
        // A level holds the frame's record (52 bytes) and the handler's
        // chain (about 100 bytes by -fstack-usage); the driver calls with
        // interrupts off, so nothing else runs on it. Two levels: the
        // driver never nests its upcalls, but one that did would still be
        // served.
        RT_STACK        cloner_upcall_stack, 512, 2
