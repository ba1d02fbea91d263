// CallInt and SegRead (kv/bios.h), in the kernel code image: only relative
// jumps, no absolute address, no INT instruction.
//
//   void CallInt(uint8_t n /*AL*/, IntRegs* r /*DX*/, SegRegs* s /*CX*/)
//   void SegRead(SegRegs* s /*AX*/)
//
// CallInt reads the handler from 0000:4n, loads the record, pushes the flags
// and calls the handler far, so that its IRET comes back here, and stores
// the registers, flags and carry. EBX, ESI, EDI, EBP and the segment
// registers are kept (ES and DS take the record's values only for the call
// itself).
//
// This is the image's own register call, beside the runtime's primitive
// (runtime/src/dos/intcall.S), whose save and restore it shares
// (rt/regcall.inc): the image runs at power-on too, where no runtime is
// loaded, so it links nothing of it; the runtime's call takes its vector
// through a table of INT stubs at an absolute address, both of which the
// image refuses; and every symbol of the image is exported into the
// program that carries it, which links the runtime as well. Its record is
// IntRegs, the 16-bit registers with the carry word that the partition
// manager's BIOS and disk routines use.
#include <rt/regcall.inc>

        .code16
        .set    R_AX, 0
        .set    R_BX, 2
        .set    R_CX, 4
        .set    R_DX, 6
        .set    R_SI, 8
        .set    R_DI, 10
        .set    R_CARRY, 12
        .set    R_FLAGS, 14
        .set    S_ES, 0
        .set    S_CS, 2
        .set    S_SS, 4
        .set    S_DS, 6

        .section .text.CallInt,"ax",@progbits
        .globl  CallInt
        .type   CallInt, @function
CallInt:
        RT_SAVE_CALLER
        pushw   %cx                     // s
        pushw   %dx                     // r
        movzbw  %al, %bx
        shlw    $2, %bx
        xorw    %ax, %ax
        movw    %ax, %es
        pushw   %es:2(%bx)              // handler segment
        pushw   %es:(%bx)               // handler offset
        movw    %sp, %bp                // SS:BP -> the handler's far address
        movw    %dx, %si
        movw    %ds, %ax
        movw    %ax, %es
        testw   %cx, %cx
        jz      1f
        movw    %cx, %di
        movw    S_ES(%di), %es
        pushw   S_DS(%di)
        jmp     2f
1:      pushw   %ds
2:      movw    R_AX(%si), %ax
        movw    R_BX(%si), %bx
        movw    R_CX(%si), %cx
        movw    R_DX(%si), %dx
        movw    R_DI(%si), %di
        movw    R_SI(%si), %si
        popw    %ds
        pushfw
        lcallw  *(%bp)
        pushfw
        pushw   %ds
        pushw   %si
        // Stack: 0 si, 2 ds, 4 flags, 6 handler, 10 r, 12 s, 14 gs, 16 fs,
        // 18 es, 20 ds, ...
        movw    %sp, %bp
        movw    20(%bp), %ds
        movw    10(%bp), %si
        movw    %ax, R_AX(%si)
        movw    %bx, R_BX(%si)
        movw    %cx, R_CX(%si)
        movw    %dx, R_DX(%si)
        popw    R_SI(%si)
        movw    %di, R_DI(%si)
        popw    %ax                     // the handler's DS
        popw    %bx                     // its flags
        movw    %bx, R_FLAGS(%si)
        andw    $1, %bx
        movw    %bx, R_CARRY(%si)
        movw    12(%bp), %di
        testw   %di, %di
        jz      3f
        movw    %es, S_ES(%di)
        movw    %ax, S_DS(%di)
3:      addw    $8, %sp
        RT_RESTORE_CALLER
        retl
        .size   CallInt, . - CallInt

        .section .text.SegRead,"ax",@progbits
        .globl  SegRead
        .type   SegRead, @function
SegRead:
        pushl   %ebx
        movw    %ax, %bx
        movw    %es, S_ES(%bx)
        movw    %cs, S_CS(%bx)
        movw    %ss, S_SS(%bx)
        movw    %ds, S_DS(%bx)
        popl    %ebx
        retl
        .size   SegRead, . - SegRead
        .section .note.GNU-stack, "", @progbits
