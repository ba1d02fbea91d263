// The driver's device header, its interrupt routine's guard, and the DLI
// entry on INT 7Ch.
#undef i386
#include <rt/frame.inc>

// Device header: next driver, attribute 8000h (character device, no IOCTL,
// no open/close), strategy, interrupt routine, the base device name (INIT
// writes the instance name over it).
        .section .devhdr, "a"
        .globl  qarnd_devhdr
qarnd_devhdr:
        .word   0xFFFF, 0xFFFF
        .word   0x8000
        .word   __dev_strategy
        .word   qarnd_dev_interrupt
#if QARND_OEM
        .ascii  "NRX880$ "
#else
        .ascii  "QARND$  "
#endif

// The interrupt routine: the first request goes to the start-up's INIT
// road; once INIT has begun, every request (a second INIT too) is answered
// 8102h (error, done, not ready), with every register and the flags kept.
        .section .text.i8086.qarnd_dev, "ax"
        .arch   i8086
qarnd_dev_interrupt:
        pushf
        cmpb    $0, %cs:qarnd_init_begun
        jne     1f
        popf
        jmp     __dev_interrupt
1:
        push    %bx
        push    %es
        les     %cs:_rt_dev_req, %bx
        movw    $0x8102, %es:3(%bx)
        pop     %es
        pop     %bx
        popf
        lret
        .arch   i386

        .section .data.qarnd_dev, "aw"
        .globl  qarnd_init_begun
qarnd_init_begun:
        .byte   0

// The DLI entry, with its signature in the 8 bytes in front of it, so that
// a later copy of the driver finds this one through the vector table.
// The stack of every entry that comes from a foreign stack (INT 7Ch from a
// program, the NDIS entries from the protocol, the timer tick): a level is
// taken only when SS is not ours, so two cover an entry that a foreign
// interrupt handler nests inside another. INIT runs on the whole area
// (nothing enters from a foreign stack before INIT returns).
        .text
        RT_STACK qarnd_entry_stack, 1024, 2
        .ascii  "ZOMT_DLI"
        RT_ISR  qarnd_dli_entry, qarnd_dli_handler, stack=qarnd_entry_stack

// uint16_t qarnd_call_on_stack(uint32_t arg /*EAX*/, uint16_t (*fn)(uint32_t) /*EDX*/,
//                              void* top /*ECX*/): fn(arg) with SP = top (same SS).
        .section .rtinit.text, "ax"
        .globl  qarnd_call_on_stack
qarnd_call_on_stack:
        pushl   %ebp
        movl    %esp, %ebp
        movzwl  %cx, %esp
        pushl   %ebp
        calll   *%edx
        popl    %ebp
        movl    %ebp, %esp
        popl    %ebp
        retl

        .section .note.GNU-stack, "", @progbits
