// The entry frames under test: one of each kind, and a private stack of two
// levels for them.
#include <rt/frame.inc>

        .text
        RT_ISR          isr_plain, h_plain
        RT_ISR          isr_chain, h_chain, chain=old_61
        RT_ISR          isr_nested, h_nested
        RT_ISR          isr_irq, h_irq
        RT_FAR_ENTRY    fe_args, h_args, argbytes=6
        RT_UPCALL       fe_up, h_up
        RT_DEV_STRATEGY dev_strategy, h_strategy
        RT_DEV_INTERRUPT dev_interrupt, h_interrupt

        RT_STACK        rt_stack, 1024, 2
