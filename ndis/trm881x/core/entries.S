// TRM881X: the device header, the guard against a second INIT, the NDIS
// entry frames, the adapter interrupt entry behind its interrupt-sharing
// header (chaining on a shared line through the header's old vector) and
// the timer tick, on private stacks. TransmitChain and the adapter
// interrupt, which run once per frame, take the lean frames.
#undef i386
#include <ndis/entries.inc>

// Character device (8000h); a second INIT is answered 810Ch.
        NDIS_DEVICE_HEADER trm, 0x8000, 0x810C

        .text
        RT_STACK trm_stack, 1024, 2
        RT_STACK trm_tick_stack, 512, 1
        NDIS_SYSTEM_REQUEST     trm_sysreq, trm_system_request, stack=trm_stack
        NDIS_GENERAL_REQUESTS   trm_genreq, trm_general_requests, stack=trm_stack
        NDIS_FAST_ENTRY         trm_xmitchain, trm_transmit_chain, 10, trm_stack
        NDIS_TRANSFER_DATA      trm_xferdata, trm_transfer_data, stack=trm_stack
        NDIS_RECEIVE_RELEASE    trm_rcvrelease, trm_receive_release, stack=trm_stack
        NDIS_INDICATION_ON_OFF  trm_indon, trm_indication_on, stack=trm_stack
        NDIS_INDICATION_ON_OFF  trm_indoff, trm_indication_off, stack=trm_stack
        RT_ISR                  trm_tick, trm_tick_handler, stack=trm_tick_stack

// The interrupt-sharing header (16 bytes): a short jump to the body, the
// old vector, "KB", flags, a short jump to a reset routine that changes
// nothing, 7 reserved bytes.
        .section .text.trm_isr, "ax"
        .globl  trm_isr, trm_isr_prev
trm_isr:
        .byte   0xEB, 1f - (trm_isr + 2)
trm_isr_prev:
        .long   0
        .ascii  "KB"
        .byte   0
        .byte   0xEB, 2f - (trm_isr + 11)
        .fill   7, 1, 0
2:      lret
1:
        NDIS_FAST_ISR   trm_isr_body, trm_adapter_isr, trm_isr_prev, trm_stack

// uint16_t trm_upcall(uint32_t target /*EAX*/, const void* args /*EDX*/,
//                     uint16_t argbytes /*ECX*/)
// A protocol's lower-dispatch routine, far-called with the argument block
// copied onto the stack as pushed in declared order (argbytes is even);
// the callee removes it. Every register our code keeps (EBX, ESI, EDI,
// EBP, ES, DS as SS, DF clear) comes back as it was whatever the callee
// does with them; its AX is the answer.
        .section .text.trm_upcall, "ax"
        .globl  trm_upcall
        .type   trm_upcall, @function
trm_upcall:
        pushl   %ebp
        pushl   %esi
        pushl   %edi
        pushl   %ebx
        pushw   %es
        pushl   %eax                    // the target
        movw    %sp, %bp                // the callee keeps BP
        subw    %cx, %sp
        movw    %sp, %di
        movw    %dx, %si
        shrw    $1, %cx
        cld
        rep movsw
        lcallw  *(%bp)
        movw    %ss, %dx
        movw    %dx, %ds
        cld
        movzwl  %ax, %eax
        movzwl  %bp, %esp               // as it was, whatever the callee removed
        popl    %edx                    // the target
        popw    %es
        popl    %ebx
        popl    %edi
        popl    %esi
        popl    %ebp
        retl
        .size   trm_upcall, . - trm_upcall

        .section .note.GNU-stack, "", @progbits
