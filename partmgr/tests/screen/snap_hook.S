// SNAP.COM's INT 21h hook frame.
#include <rt/frame.inc>

        .text
        RT_ISR          hook_21, snap_int21, chain=old_int21
        RT_STACK        rt_stack, 2048
