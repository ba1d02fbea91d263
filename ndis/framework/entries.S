// The framework's device header, its interrupt routine's guard, the NDIS
// entry frames, the adapter interrupt and timer tick frames and the
// private stack.
#undef i386
#include <ndis/entries.inc>

// Device header: character device with IOCTL and open/close (C040h). The
// name is blank until INIT writes the instance name over it, so that no
// later instance takes a loading one for a loaded one.
        .section .devhdr, "a"
        .globl  fw_devhdr
fw_devhdr:
        .word   0xFFFF, 0xFFFF
        .word   0xC040
        .word   __dev_strategy
        .word   fw_dev_interrupt
        .ascii  "        "

// The interrupt routine: INIT once; a second INIT is answered 8103h
// (unknown command) without running anything.
        .section .text.i8086.fw_dev, "ax"
        .arch   i8086
fw_dev_interrupt:
        pushf
        push    %bx
        push    %es
        les     %cs:_rt_dev_req, %bx
        cmpb    $0, %es:2(%bx)
        jne     2f
        cmpb    $0, %cs:fw_init_begun
        je      1f
        movw    $0x8103, %es:3(%bx)
        movw    $0, %es:0x0e(%bx)
        mov     %cs, %es:0x10(%bx)
        pop     %es
        pop     %bx
        popf
        lret
1:
        movb    $1, %cs:fw_init_begun
2:
        pop     %es
        pop     %bx
        popf
        jmp     __dev_interrupt
        .arch   i386

        .section .data.fw_dev, "aw"
        .globl  fw_init_begun
fw_init_begun:
        .byte   0

        .text
        RT_STACK fw_stack, 1024, 2
        NDIS_SYSTEM_REQUEST     fw_sysreq, fw_system_request, stack=fw_stack
        NDIS_GENERAL_REQUESTS   fw_genreq, fw_general_requests, stack=fw_stack
        NDIS_TRANSMIT_CHAIN     fw_xmitchain, fw_transmit_chain, stack=fw_stack
        NDIS_TRANSFER_DATA      fw_xferdata, fw_transfer_data, stack=fw_stack
        NDIS_RECEIVE_RELEASE    fw_rcvrelease, fw_receive_release, stack=fw_stack
        NDIS_INDICATION_ON_OFF  fw_indon, fw_indication_on, stack=fw_stack
        NDIS_INDICATION_ON_OFF  fw_indoff, fw_indication_off, stack=fw_stack
        RT_ISR                  fw_isr, fw_adapter_isr, chain=fw_adapter_hook+6, stack=fw_stack
        RT_ISR                  fw_tick_isr, fw_tick_handler, stack=fw_stack

        .section .note.GNU-stack, "", @progbits
