// The kit's device header, its interrupt routine's guard, the NDIS entry
// frames, the adapter interrupt frame and the private stack.
#undef i386
#include <ndis/entries.inc>

// Character device with IOCTL (C000h); a second INIT is answered 810Ch.
        NDIS_DEVICE_HEADER kit, 0xC000, 0x810C

// One private stack for the NDIS entries called on the protocol's stack
// and for the adapter interrupt: an entry that finds SS already ours stays
// where it is. Two levels: a foreign interrupt handler that switches
// stacks may nest one entry inside another.
        .text
        RT_STACK kit_stack, 2048, 2
        NDIS_MAC_ENTRIES kit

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
