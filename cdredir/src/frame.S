// VALMORE's entry frames: the INT 2Fh handler (the vector points here, at
// the start of the program's code), and for the installer the presence
// check with its pushed word and the uninstall call with its continuation.
#include <rt/frame.inc>

        .text
        RT_ISR          cd_int2f, CdInt2FHandler, chain=cd_old_2f
        RT_STACK        rt_stack, CD_STACK_BYTES

// void cd_device_call(uint32_t strategy, uint32_t interrupt, uint32_t req)
// (EAX, EDX, ECX; segment in the high halves): far-calls a CD-ROM driver's
// strategy and then its interrupt entry with ES:BX = the request. Drivers
// may change any register: all are put back.
        .globl  cd_device_call
cd_device_call:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    %eax, %cs:cd_entry
        movl    %edx, %cs:cd_entry+4
        pushl   %ecx
        movw    %cx, %bx
        shrl    $16, %ecx
        movw    %cx, %es
        lcallw  *%cs:cd_entry
        popl    %ecx
        movw    %cx, %bx
        shrl    $16, %ecx
        movw    %cx, %es
        lcallw  *%cs:cd_entry+4
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        cld
        retl

        .data
        .balign 4
cd_entry:       .long   0, 0            // strategy, interrupt of the call in progress
        .text

        RT_INIT_TEXT
// int cd_presence(void): INT 2Fh AX=1100h with DADAh pushed; 1 when AL=FFh
// comes back and the pushed word reads ADADh.
        .globl  cd_presence
cd_presence:
        pushl   %ebx
        pushw   $0xDADA
        movw    $0x1100, %ax
        int     $0x2F
        popw    %bx
        cmpb    $0xFF, %al
        jne     1f
        cmpw    $0xADAD, %bx
        jne     1f
        movl    $1, %eax
        popl    %ebx
        retl
1:      xorl    %eax, %eax
        popl    %ebx
        retl

// int cd_uninstall_call(uint16_t psp): INT 2Fh AX=1104h, BX=DADAh, CX=psp,
// DS:DX = cd_unload_done. A resident copy ends itself and DOS resumes at
// cd_unload_done, which takes our stack back and answers 1; when the call
// simply returns, nothing was removed: 0.
        .globl  cd_uninstall_call
cd_uninstall_call:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    %esp, cd_saved_esp
        movw    %ss, cd_saved_ss
        movw    %ax, %cx
        movw    $0x1104, %ax
        movw    $0xDADA, %bx
        movw    $cd_unload_done, %dx
        int     $0x2F
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        xorl    %eax, %eax
        retl
cd_unload_done:
        cli
        movw    %cs, %ax                // tiny model: CS = DS = SS
        movw    %ax, %ds
        movw    cd_saved_ss, %ss
        movl    cd_saved_esp, %esp
        sti
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        movl    $1, %eax
        retl

        RT_INIT_DATA
        .balign 4
cd_saved_esp:   .long   0
cd_saved_ss:    .word   0
