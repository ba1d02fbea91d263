// A far routine for RTCHECK's far-call check: EAX = EAX * 3, RETF.
        .code16
        .text
        .globl  far_triple
far_triple:
        leal    (%eax,%eax,2), %eax
        lretw
