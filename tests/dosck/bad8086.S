// Broken on purpose: code marked 8086 that uses instructions of the 80186
// and later, each of which objdump decodes in 16-bit mode without complaint.
        .code16
        .text
        .globl  _start
_start:
        pushw   $0x1234                 // 68: PUSH imm16 (186)
        pushw   $1                      // 6A: PUSH imm8 (186)
        shlw    $3, %ax                 // C1: shift by immediate (186)
        rolb    $2, %bl                 // C0
        pusha                           // 60 (186)
        popa                            // 61
        enter   $4, $0                  // C8 (186)
        leave                           // C9
        bound   %ax, (%bx)              // 62 (186)
        insb                            // 6C (186)
        outsw                           // 6F
        imulw   $10, %ax, %bx           // 6B (186)
        movzbw  %al, %ax                // 0F B6 (386)
        movl    %eax, %ebx              // 66 prefix (386)
        movw    %fs:(%bx), %ax          // 64 prefix (386)
        movw    (%eax), %ax             // 67 prefix (386)
        int     $0x20
        .section .note.GNU-stack, "", @progbits
