// INT and far-call primitives with a full register record (rt/regs.h).
//
//   void rt_int86(uint32_t vec /*EAX*/, Regs* r /*EDX*/)
//   void rt_call_stub(void (*stub)() /*EAX*/, Regs* r /*EDX*/)
//   void rt_far_call(uint32_t seg_off /*EAX*/, Regs* r /*EDX*/)
//   void rt_call_handler(uint32_t seg_off /*EAX*/, Regs* r /*EDX*/)
//
// Each loads EAX..EBP and DS/ES/FS/GS from the record, makes the call, and
// stores them back with FLAGS, through the one register-call primitive of
// rt/regcall.inc. Our own EBX/ESI/EDI/EBP and segment registers are
// preserved; DS is taken back from SS (DS = SS in our code).
// The vector number for rt_int86 is resolved through a table of
// `int $n; retl` stubs, so no code is ever patched.
#include <rt/regcall.inc>

        .code16

        .section .text.rt_call_stub, "ax"
        .globl  rt_call_stub
        .type   rt_call_stub, @function
rt_call_stub:
        RT_LOAD_REGS
        calll   *(%esp)
        RT_STORE_REGS
        .size   rt_call_stub, . - rt_call_stub

        .section .text.rt_int86, "ax"
        .globl  rt_int86
        .type   rt_int86, @function
rt_int86:
        movzbl  %al, %eax
        leal    rt_int_stubs(,%eax,4), %eax
        RT_LOAD_REGS
        calll   *(%esp)
        RT_STORE_REGS
        .size   rt_int86, . - rt_int86

        .section .text.rt_far_call, "ax"
        .globl  rt_far_call
        .type   rt_far_call, @function
rt_far_call:
        RT_LOAD_REGS
        lcallw  *(%esp)
        RT_STORE_REGS
        .size   rt_far_call, . - rt_far_call

        .section .text.rt_call_handler, "ax"
        .globl  rt_call_handler
        .type   rt_call_handler, @function
rt_call_handler:
        RT_LOAD_REGS
        pushfw
        cli
        lcallw  *2(%esp)
        RT_STORE_REGS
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
