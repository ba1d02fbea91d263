// The upper edge's entry frames: the NDIS entries the protocol calls, the
// DLI client callbacks, the timer tick, and the private stacks of the
// receive indication and IndicationComplete.
//
// Entries called on a foreign stack (the protocol's, or the timer tick on
// an interrupted program's) take a level of the driver's entry stack,
// shared with the DLI; entries nested in our own code stay on the stack
// they find.
#include <ndis/entries.inc>

        .text
        NDIS_SYSTEM_REQUEST     upper_sysreq, upper_system_request, stack=qarnd_entry_stack
        NDIS_GENERAL_REQUESTS   upper_genreq, upper_general_requests, stack=qarnd_entry_stack
        // TransmitChain and the queueing entry share one frame: the handler
        // takes the path the load chose.
        .globl  upper_qxmitchain
        .set    upper_qxmitchain, upper_xmitchain
        NDIS_FAST_ENTRY         upper_xmitchain, upper_transmit_chain, 10, qarnd_entry_stack
        NDIS_TRANSFER_DATA      upper_xferdata, upper_transfer_data, stack=qarnd_entry_stack
        NDIS_INDICATION_ON_OFF  upper_indon, upper_indication_on, stack=qarnd_entry_stack
        NDIS_INDICATION_ON_OFF  upper_indoff, upper_indication_off, stack=qarnd_entry_stack
        RT_ISR                  qarnd_tick_isr, upper_tick_handler, stack=qarnd_entry_stack

// The three DLI callbacks share one frame: each loads its number into CX
// (the DLI passes nothing in CX and reads back only the carry flag).
        .globl  upper_rx_callback, upper_feedback_callback, upper_event_callback
upper_rx_callback:
        movw    $0, %cx
        jmp     upper_dli_callback
upper_feedback_callback:
        movw    $1, %cx
        jmp     upper_dli_callback
upper_event_callback:
        movw    $2, %cx
        jmp     upper_dli_callback
        RT_UPCALL               upper_dli_callback, upper_dli_upcall, stack=qarnd_entry_stack

// ReceiveRelease: never needed (every frame is indicated whole), so the
// answer is NOT_SUPPORTED with every other register and the flags kept.
        .globl  upper_rcvrelease
upper_rcvrelease:
        movw    $0x0009, %ax
        lretw   $4

// void upper_call_on(void (*fn)() /*EAX*/, uint16_t top /*EDX*/)
// Calls fn with SP at top (same SS: our own code runs with SS = DS), and
// comes back to the stack it was called on.
        .section .text.upper_call_on, "ax"
        .globl  upper_call_on
        .type   upper_call_on, @function
upper_call_on:
        pushl   %ebp
        movl    %esp, %ebp
        movzwl  %dx, %esp
        calll   *%eax
        movl    %ebp, %esp
        popl    %ebp
        retl
        .size   upper_call_on, . - upper_call_on

        .section .bss.upper_stacks, "aw", @nobits
        .balign 4
        .globl  upper_rx_stack_area, upper_nd_stack_area
upper_rx_stack_area:
        .skip   512
upper_nd_stack_area:
        .skip   512
