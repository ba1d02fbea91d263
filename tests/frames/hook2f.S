// HOOK2F.COM's entry frame: an INT 2Fh handler that passes every call on.
#include <rt/frame.inc>

        .text
        RT_ISR          hook_2f, h_hook_2f, chain=old_2f
        RT_STACK        rt_stack, 256
