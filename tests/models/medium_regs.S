// Medium model proof: a call through a gate seen from assembly. Sets every
// register the calling convention keeps (EBX, ESI, EDI, EBP) and the three
// register arguments, pushes two stack arguments, calls b_sum5 in segment B,
// and returns a mask of what did not survive: bit 0 the result, bits 1-4
// EBX/ESI/EDI/EBP, bit 5 ESP.
        .code16
        .section .text.regs_probe, "ax"
        .globl  regs_probe
        .type   regs_probe, @function
regs_probe:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushl   %ebp
        movl    $0x11111111, %ebx
        movl    $0x22222222, %esi
        movl    $0x33333333, %edi
        movl    $0x44444444, %ebp
        movl    $0x100000a1, %eax
        movl    $0x200000b2, %edx
        movl    $0x300000c3, %ecx
        pushl   $0x500000e5
        pushl   $0x400000d4
        movl    %esp, %cs:saved_esp
        calll   b_sum5
        xorl    %ecx, %ecx
        cmpl    $0xf00003cf, %eax
        je      1f
        orb     $1, %cl
1:      cmpl    $0x11111111, %ebx
        je      2f
        orb     $2, %cl
2:      cmpl    $0x22222222, %esi
        je      3f
        orb     $4, %cl
3:      cmpl    $0x33333333, %edi
        je      4f
        orb     $8, %cl
4:      cmpl    $0x44444444, %ebp
        je      5f
        orb     $16, %cl
5:      cmpl    %cs:saved_esp, %esp
        je      6f
        orb     $32, %cl
        movl    %cs:saved_esp, %esp
6:      addl    $8, %esp
        movl    %ecx, %eax
        popl    %ebp
        popl    %edi
        popl    %esi
        popl    %ebx
        retl
saved_esp:
        .long   0
        .size   regs_probe, . - regs_probe
        .section .note.GNU-stack, "", @progbits
