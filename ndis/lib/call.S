// uint16_t ndis_call(uint32_t target /*EAX*/, const void* args /*EDX*/,
//                    uint16_t argbytes /*ECX*/)
// Copies the argument block onto the stack (so it lies as pushed in
// declared order), far-calls target, and answers its AX. Checks what the
// callee promises: that it removed argbytes, kept SI, DI and DS, and left
// the interrupt flag as it found it. See ndis/call.h.
//
// It runs twice for every received frame (the indication and its
// completion), so it keeps only what our code needs back, with
// DS = ES = SS and DF clear on entry as everywhere in our code:
//   - EBX, ESI, EDI and EBP in full (the compiler's callee-saved
//     registers; the callee promises only the low halves of three of them);
//   - DS and ES, loaded again from SS, and DF cleared again (the callee
//     may leave it set);
//   - not FS and GS: our code loads FS before each far access and never
//     holds FS or GS across a call, and every entry frame saves and
//     restores both for whoever it interrupted.
// The callee gets SI = DI = the stack pointer it is to return with, so one
// register (BP) holds every value checked after it.
        .code16
        .section .text.ndis_call, "ax"
        .globl  ndis_call
        .type   ndis_call, @function
ndis_call:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushfw                          // FLAGS before the call
        pushl   %eax                    // the target
        movw    %sp, %bp                // 0(%bp) target, 4 FLAGS, 6 EDI, 10 ESI, 14 EBX, 18 EBP
        subw    %cx, %sp
        movw    %sp, %di
        movw    %dx, %si
        shrw    $1, %cx                 // words; CF: an odd byte at the end
        jc      .Lodd
        shrw    $1, %cx                 // dwords; CF: a word at the end
        rep movsl
        jnc     .Lcopied
        movsw
.Lcopied:                               // DI = BP: the block ends below the target
        movw    %di, %si
        lcallw  *(%bp)
        pushfw
        popw    %dx                     // FLAGS after
        movw    %ds, %cx                // DS as the callee left it
        movw    %ss, %bx                // ours again
        movw    %bx, %ds
        movw    %bx, %es
        cld
        cmpw    %bp, %sp                // the callee removed exactly argbytes?
        jne     .Lstack_fault
.Lregisters:
        cmpw    %bx, %cx
        jne     .Lregister_fault
        cmpw    %bp, %di
        jne     .Lregister_fault
        cmpw    %bp, %si
        jne     .Lregister_fault
.Linterrupts:
        xorw    4(%bp), %dx
        testb   $0x02, %dh              // the interrupt flag (bit 9)
        jnz     .Linterrupt_fault
.Lreturn:
        leaw    6(%bp), %sp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl                            // the answer in AX

.Lodd:                                  // CX = whole words
        rep movsw
        movsb
        jmp     .Lcopied
.Lstack_fault:
        incw    ndis_call_stack_faults
        jmp     .Lregisters
.Lregister_fault:
        incw    ndis_call_register_faults
        jmp     .Linterrupts
.Linterrupt_fault:
        incw    ndis_call_interrupt_faults
        jmp     .Lreturn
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
