// The adapter interrupt: a lean interrupt frame on the driver's interrupt stack
// (three nested levels), chaining to the line's previous owner through the
// hook record's saved vector when the line is shared.
// The lean frame: no register record, which the handler does not use.
#include <ndis/entries.inc>

        .text
        RT_STACK        qarnd_irq_stack, 512, 3
        NDIS_FAST_ISR   qarnd_adapter_isr, qarnd_adapter_irq_fast, qarnd_adapter_hook+6, qarnd_irq_stack
