// The kit's device header, its interrupt routine's guard, the NDIS entry
// frames, the adapter interrupt frame and the private stack.
#undef i386
#include <ndis/entries.inc>

// Device header: attribute C000h (character device with IOCTL), the
// start-up's strategy routine, our guard in front of its interrupt
// routine, and a name of 8 blanks: no later instance can open this one by
// name until INIT has written the instance device name over it.
        .section .devhdr, "a"
        .globl  kit_devhdr
kit_devhdr:
        .word   0xFFFF, 0xFFFF
        .word   0xC000
        .word   __dev_strategy
        .word   kit_dev_interrupt
        .ascii  "        "

// The interrupt routine: INIT once; a second INIT is answered 810Ch
// without running anything (it would clear the running driver's data);
// every other request goes to dev_request.
        .section .text.i8086.kit_dev, "ax"
        .arch   i8086
kit_dev_interrupt:
        pushf
        push    %bx
        push    %es
        les     %cs:_rt_dev_req, %bx
        cmpb    $0, %es:2(%bx)
        jne     2f
        cmpb    $0, %cs:kit_init_begun
        je      1f
        movw    $0x810C, %es:3(%bx)
        movw    $0, %es:0x0e(%bx)
        mov     %cs, %es:0x10(%bx)
        pop     %es
        pop     %bx
        popf
        lret
1:
        movb    $1, %cs:kit_init_begun
2:
        pop     %es
        pop     %bx
        popf
        jmp     __dev_interrupt
        .arch   i386

        .section .data.kit_dev, "aw"
        .globl  kit_init_begun
kit_init_begun:
        .byte   0

// One private stack for the NDIS entries called on the protocol's stack
// and for the adapter interrupt: an entry that finds SS already ours stays
// where it is. Two levels: a foreign interrupt handler that switches
// stacks may nest one entry inside another.
        .text
        RT_STACK kit_stack, 2048, 2
        NDIS_SYSTEM_REQUEST     kit_sysreq, kit_system_request, stack=kit_stack
        NDIS_GENERAL_REQUESTS   kit_genreq, kit_general_requests, stack=kit_stack
        NDIS_TRANSMIT_CHAIN     kit_xmitchain, kit_transmit_chain, stack=kit_stack
        NDIS_TRANSFER_DATA      kit_xferdata, kit_transfer_data, stack=kit_stack
        NDIS_RECEIVE_RELEASE    kit_rcvrelease, kit_receive_release, stack=kit_stack
        NDIS_INDICATION_ON_OFF  kit_indon, kit_indication_on, stack=kit_stack
        NDIS_INDICATION_ON_OFF  kit_indoff, kit_indication_off, stack=kit_stack
        RT_ISR                  kit_isr, kit_adapter_isr, chain=kit_adapter_hook+6, stack=kit_stack

// uint16_t dev_init(uint32_t req /*EAX*/): the initialisation half on the
// private stack (nothing else can enter the driver before it registers),
// then a jump into the resident half, on the start-up's stack again, which
// returns to the start-up itself: nothing returns into the initialisation
// part once the receive ring has been laid out over it.
        .section .rtinit.text, "ax"
        .globl  dev_init
dev_init:
        pushl   %eax
        movl    %esp, %ecx
        movl    $kit_stack_area + 2 * kit_stack_slice, %esp
        pushl   %ecx
        calll   kit_driver_init
        popl    %ecx
        movl    %ecx, %esp
        popl    %edx
        testw   %ax, %ax
        jnz     1f
        movl    %edx, %eax
        jmp     kit_dev_finish
1:
        retl

        .section .note.GNU-stack, "", @progbits
