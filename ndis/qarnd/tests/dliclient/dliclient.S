// DLICLI.COM's entries: the receive, feedback and event callbacks it gives
// the DLI, and a chaining hook for any vector.
#include <rt/frame.inc>
        .text
        RT_STACK     rt_stack, 1024
        RT_UPCALL    cli_receive, cli_receive_handler
        RT_UPCALL    cli_feedback, cli_feedback_handler
        RT_UPCALL    cli_event, cli_event_handler
        RT_ISR       cli_hook, cli_hook_handler, chain=cli_hook_prev

// uint16_t cli_flags_after(uint32_t target /*EAX*/, uint16_t ifOn /*EDX*/):
// DLI function 0 entered by PUSHF and a far call with the interrupt flag
// set or clear as asked; answers FLAGS as the call left them. The caller's
// own flags are back afterwards.
        .text
        .globl  cli_flags_after
cli_flags_after:
        pushfw
        pushl   %eax
        testw   %dx, %dx
        jz      1f
        sti
        jmp     2f
1:      cli
2:      xorw    %ax, %ax
        pushfw
        lcallw  *2(%esp)
        pushfw
        popw    %dx
        addl    $4, %esp
        popfw
        movzwl  %dx, %eax
        retl

        .section .note.GNU-stack, "", @progbits
