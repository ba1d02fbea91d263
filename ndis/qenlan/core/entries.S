// QENLAN: the device header, the guard against a second INIT,
// the NDIS entry frames, the adapter interrupt frame and the private
// stack.
#undef i386
#include <ndis/entries.inc>

// Device header: attribute 8800h (character device with DEVICE OPEN and
// DEVICE CLOSE) and a name of 8 blanks until INIT has chosen the
// instance name, so that no copy finds this one before it is working.
        .section .devhdr, "a"
        .globl  qn_devhdr
qn_devhdr:
        .word   0xFFFF, 0xFFFF
        .word   0x8800
        .word   __dev_strategy
        .word   qn_dev_interrupt
        .ascii  "        "

// INIT runs once: a second INIT request is answered 810Ch at once.
        .section .text.i8086.qn_dev, "ax"
        .arch   i8086
qn_dev_interrupt:
        pushf
        push    %bx
        push    %es
        les     %cs:_rt_dev_req, %bx
        cmpb    $0, %es:2(%bx)
        jne     2f
        cmpb    $0, %cs:qn_init_begun
        je      1f
        movw    $0x810C, %es:3(%bx)
        movw    $0, %es:0x0e(%bx)
        mov     %cs, %es:0x10(%bx)
        pop     %es
        pop     %bx
        popf
        lret
1:
        movb    $1, %cs:qn_init_begun
2:
        pop     %es
        pop     %bx
        popf
        jmp     __dev_interrupt
        .arch   i386

        .section .data.qn_dev, "aw"
qn_init_begun:
        .byte   0

        .text
        RT_STACK qn_stack, 1024, 2
        NDIS_SYSTEM_REQUEST     qn_sysreq, qn_system_request, stack=qn_stack
        NDIS_GENERAL_REQUESTS   qn_genreq, qn_general_requests, stack=qn_stack
        NDIS_TRANSMIT_CHAIN     qn_xmitchain, qn_transmit_chain, stack=qn_stack
        NDIS_TRANSFER_DATA      qn_xferdata, qn_transfer_data, stack=qn_stack
        NDIS_RECEIVE_RELEASE    qn_rcvrelease, qn_receive_release, stack=qn_stack
        NDIS_INDICATION_ON_OFF  qn_indon, qn_indication_on, stack=qn_stack
        NDIS_INDICATION_ON_OFF  qn_indoff, qn_indication_off, stack=qn_stack
        RT_ISR                  qn_isr, qn_adapter_isr, chain=qn_adapter_hook+6, stack=qn_stack
        RT_ISR                  qn_tick, qn_tick_handler, stack=qn_stack

        .section .note.GNU-stack, "", @progbits
