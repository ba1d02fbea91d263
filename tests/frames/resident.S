// RESIDENT.COM's entry frame: its INT 2Fh handler, chained to the old vector.
#include <rt/frame.inc>

        .text
        RT_ISR          resident_2f, h_resident_2f, chain=old_2f
        RT_STACK        rt_stack, 512
