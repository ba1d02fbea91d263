// The adapter interrupt: an RT_ISR frame on the driver's interrupt stack
// (three nested levels), chaining to the line's previous owner through the
// hook record's saved vector when the line is shared.
#include <rt/frame.inc>

        .text
        RT_STACK        qarnd_irq_stack, 512, 3
        RT_ISR          qarnd_adapter_isr, qarnd_adapter_irq, chain=qarnd_adapter_hook+6, stack=qarnd_irq_stack
