// INT and far-call primitives with a full register record (rt/regs.h).
//
//   void rt_int86(uint32_t vec /*EAX*/, Regs* r /*EDX*/)
//   void rt_call_stub(void (*stub)() /*EAX*/, Regs* r /*EDX*/)
//   void rt_far_call(uint32_t seg_off /*EAX*/, Regs* r /*EDX*/)
//   void rt_call_handler(uint32_t seg_off /*EAX*/, Regs* r /*EDX*/)
//
// Each loads EAX..EBP and DS/ES/FS/GS from the record, makes the call, and
// stores them back with FLAGS. Our own EBX/ESI/EDI/EBP and segment
// registers are preserved; DS is taken back from SS (DS = SS in our code).
// The vector number for rt_int86 is resolved through a table of
// `int $n; retl` stubs, so no code is ever patched.
        .code16
        .set    R_EAX, 0
        .set    R_EBX, 4
        .set    R_ECX, 8
        .set    R_EDX, 12
        .set    R_ESI, 16
        .set    R_EDI, 20
        .set    R_EBP, 24
        .set    R_DS, 28
        .set    R_ES, 30
        .set    R_FS, 32
        .set    R_GS, 34
        .set    R_FLAGS, 36

// Saves our registers, pushes the target (EAX) and loads the record (EDX).
// Stack afterwards: 0 target, 4 Regs*, 8 gs fs es ds, 16 edi esi ebx ebp.
.macro LOAD_REGS
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushl   %edx
        pushl   %eax
        movl    %edx, %esi
        pushw   R_DS(%esi)
        movw    R_ES(%esi), %es
        movw    R_FS(%esi), %fs
        movw    R_GS(%esi), %gs
        movl    R_EAX(%esi), %eax
        movl    R_EBX(%esi), %ebx
        movl    R_ECX(%esi), %ecx
        movl    R_EDX(%esi), %edx
        movl    R_EDI(%esi), %edi
        movl    R_EBP(%esi), %ebp
        movl    R_ESI(%esi), %esi
        popw    %ds
.endm

// Stores every register and FLAGS into the record and returns.
.macro STORE_REGS
        pushfw
        pushw   %ds
        pushl   %esi
        pushw   %ss
        popw    %ds
        movl    12(%esp), %esi          // Regs* (above esi, ds, flags, target)
        popl    R_ESI(%esi)
        popw    R_DS(%esi)
        popw    R_FLAGS(%esi)
        movl    %eax, R_EAX(%esi)
        movl    %ebx, R_EBX(%esi)
        movl    %ecx, R_ECX(%esi)
        movl    %edx, R_EDX(%esi)
        movl    %edi, R_EDI(%esi)
        movl    %ebp, R_EBP(%esi)
        movw    %es, R_ES(%esi)
        movw    %fs, R_FS(%esi)
        movw    %gs, R_GS(%esi)
        addl    $8, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        cld
        retl
.endm

        .section .text.rt_call_stub, "ax"
        .globl  rt_call_stub
        .type   rt_call_stub, @function
rt_call_stub:
        LOAD_REGS
        calll   *(%esp)
        STORE_REGS
        .size   rt_call_stub, . - rt_call_stub

        .section .text.rt_int86, "ax"
        .globl  rt_int86
        .type   rt_int86, @function
rt_int86:
        movzbl  %al, %eax
        leal    rt_int_stubs(,%eax,4), %eax
        LOAD_REGS
        calll   *(%esp)
        STORE_REGS
        .size   rt_int86, . - rt_int86

        .section .text.rt_far_call, "ax"
        .globl  rt_far_call
        .type   rt_far_call, @function
rt_far_call:
        LOAD_REGS
        lcallw  *(%esp)
        STORE_REGS
        .size   rt_far_call, . - rt_far_call

        .section .text.rt_call_handler, "ax"
        .globl  rt_call_handler
        .type   rt_call_handler, @function
rt_call_handler:
        LOAD_REGS
        pushfw
        cli
        lcallw  *2(%esp)
        STORE_REGS
        .size   rt_call_handler, . - rt_call_handler

        .section .text.rt_int_stubs, "ax"
        .balign 4
rt_int_stubs:
        .set    vec, 0
        .rept   256
        .byte   0xcd, vec               // INT vec (the assembler would make INT 3 the 1-byte INT3)
        retl
        .set    vec, vec + 1
        .endr

        .section .note.GNU-stack, "", @progbits
