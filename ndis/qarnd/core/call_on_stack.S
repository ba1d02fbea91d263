// The load road's stack switch: INIT runs on the entry stack's area.
#undef i386
        .code16

// uint16_t qarnd_call_on_stack(uint32_t arg /*EAX*/, uint16_t (*fn)(uint32_t) /*EDX*/,
//                              void* top /*ECX*/): fn(arg) with SP = top (same SS).
// It lives beside its caller (fn is a near address in the caller's segment).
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
