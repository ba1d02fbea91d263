// The program's DOS break and critical-error handlers.
//
// KvBreakEntry (INT 23h): DOS raises it from inside one of our own INT 21h
// calls, on our stack, so SS is our data segment. It saves the registers,
// loads DS and ES from SS and asks KvBreakHandler (C++): 0 ignores the
// break (IRET: DOS starts its call again), anything else means the program
// has been taken down, and RETF with the carry set lets DOS end it. The
// INT that entered it cleared the interrupt flag; the handler sets it, since
// the exit may wait for a key.
//
// CriticalErrorStub (INT 24h): AL = 0, "ignore", at once.
        .code16

        .section .text.KvBreakEntry,"ax",@progbits
        .globl  KvBreakEntry
        .type   KvBreakEntry, @function
KvBreakEntry:
        pushw   %ds
        pushw   %es
        pushal
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movzwl  %sp, %esp
        cld
        sti                             // the exit's boxes wait for keys
        calll   KvBreakHandler
        testw   %ax, %ax
        jnz     1f
        popal
        popw    %es
        popw    %ds
        iret
1:      addw    $36, %sp                // the 32 bytes of PUSHAD and DS, ES
        stc
        lretw
        .size   KvBreakEntry, . - KvBreakEntry

        .section .text.CriticalErrorStub,"ax",@progbits
        .globl  CriticalErrorStub
        .type   CriticalErrorStub, @function
CriticalErrorStub:
        movb    $0, %al
        iret
        .size   CriticalErrorStub, . - CriticalErrorStub

        .section .note.GNU-stack, "", @progbits
