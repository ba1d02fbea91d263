// uint16_t ndis_call(uint32_t target /*EAX*/, const void* args /*EDX*/,
//                    uint16_t argbytes /*ECX*/)
// Copies the argument block onto the stack (so it lies as pushed in
// declared order; by dwords), far-calls target, and answers its AX. Checks what the
// callee promises: that it removed argbytes, kept SI, DI and DS, and left
// the interrupt flag as it found it. See ndis/call.h. Saves and restores
// our registers as the runtime's register-call primitive does
// (rt/regcall.inc).
#include <rt/regcall.inc>

        .code16
        .section .text.ndis_call, "ax"
        .globl  ndis_call
        .type   ndis_call, @function
ndis_call:
        RT_SAVE_CALLER
        movl    %esp, %ebp              // EBP: our stack (the callee keeps BP)
        // 0(%bp) GS, 2 FS, 4 ES, 6 DS, 8 EDI, 12 ESI, 16 EBX, 20 EBP
        pushl   %eax                    // -4(%bp): the target
        pushfw                          // -6(%bp): FLAGS before the call
        subw    %cx, %sp
        movw    %sp, %di                // ES = DS = SS in our code
        movw    %dx, %si
        cld
        movw    %cx, %bx                // dwords, then the 0-3 bytes left
        shrw    $2, %cx
        rep movsl
        movw    %bx, %cx
        andw    $3, %cx
        rep movsb
        movw    8(%bp), %di             // the values the callee is to keep
        movw    12(%bp), %si
        lcallw  *-4(%bp)
        pushfw
        popw    %dx                     // FLAGS after
        movw    %ds, %cx                // DS as the callee left it
        movw    %ss, %bx                // ours again
        movw    %bx, %ds
        leal    -6(%ebp), %ebx
        cmpw    %bx, %sp                // the callee removed exactly argbytes?
        je      1f
        incw    ndis_call_stack_faults
1:
        cmpw    6(%bp), %cx
        jne     2f
        cmpw    8(%bp), %di
        jne     2f
        cmpw    12(%bp), %si
        je      3f
2:
        incw    ndis_call_register_faults
3:
        xorw    -6(%bp), %dx
        testw   $0x0200, %dx
        jz      4f
        incw    ndis_call_interrupt_faults
4:
        movl    %ebp, %esp
        RT_RESTORE_CALLER
        movzwl  %ax, %eax
        retl
        .size   ndis_call, . - ndis_call

        .section .data.ndis_call_faults, "aw"
        .balign 2
        .globl  ndis_call_stack_faults, ndis_call_register_faults, ndis_call_interrupt_faults
ndis_call_stack_faults:
        .word   0
ndis_call_register_faults:
        .word   0
ndis_call_interrupt_faults:
        .word   0
