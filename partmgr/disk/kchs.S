// BiosDiskChs (kv/disk.h), in the kernel code image: INT 13h through
// CallInt with a CHS address, ES:BX the buffer in the data segment.
//
//   int kv::BiosDiskChs(uint8_t function /*AL*/, uint8_t drive /*DL*/,
//                       uint32_t head /*ECX*/, uint32_t cylinder,
//                       uint32_t sector, uint32_t count, void* buffer)
//
// A cylinder above 1023, a head above 255, a sector outside 1-63 or a count
// outside 1-255 is refused with -1 before any call (function 08h takes no
// address). Returns AH, or FFh when the carry is set with AH 0. After a
// successful 08h the returned CX and DX go into the buffer's first two
// words. Only relative jumps and calls, no INT instruction.
        .code16
        .set    R_AX, 0
        .set    R_BX, 2
        .set    R_CX, 4
        .set    R_DX, 6
        .set    R_SI, 8
        .set    R_DI, 10
        .set    R_CARRY, 12
        .set    R_FLAGS, 14
        .set    SEGS, 16                // the SegRegs record: ES, CS, SS, DS
        // Arguments above the saved EBP and the 32-bit return address.
        .set    A_CYL, 8
        .set    A_SECTOR, 12
        .set    A_COUNT, 16
        .set    A_BUFFER, 20

        .section .text._ZN2kv11BiosDiskChsEhhjjjjPv,"ax",@progbits
        .globl  _ZN2kv11BiosDiskChsEhhjjjjPv
        .type   _ZN2kv11BiosDiskChsEhhjjjjPv, @function
_ZN2kv11BiosDiskChsEhhjjjjPv:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subl    $24, %esp               // IntRegs, then SegRegs
        movb    %al, %bl                // BL = function
        movb    %dl, %bh                // BH = drive
        movl    %ecx, %esi              // ESI = head
        cmpb    $0x08, %bl
        je      1f
        cmpl    $1023, A_CYL(%ebp)
        ja      9f
        cmpl    $255, %esi
        ja      9f
        movl    A_SECTOR(%ebp), %eax
        decl    %eax
        cmpl    $62, %eax               // sector - 1 in 0-62
        ja      9f
        movl    A_COUNT(%ebp), %eax
        decl    %eax
        cmpl    $254, %eax              // count - 1 in 0-254
        ja      9f
1:      movw    %sp, %di
        movb    A_COUNT(%ebp), %al
        movb    %bl, %ah
        movw    %ax, R_AX(%di)
        xorw    %ax, %ax
        cmpb    $0x08, %bl
        je      2f
        movw    A_BUFFER(%ebp), %ax
2:      movw    %ax, R_BX(%di)
        movw    A_CYL(%ebp), %ax        // CH = cylinder bits 0-7,
        movw    %ax, %cx                // CL = bits 8-9 in bits 6-7 | sector
        shlw    $8, %cx
        shrw    $2, %ax
        andb    $0xC0, %al
        orb     %al, %cl
        movb    A_SECTOR(%ebp), %al
        andb    $0x3F, %al
        orb     %al, %cl
        movw    %cx, R_CX(%di)
        movw    %si, %ax                // DH = head, DL = drive
        movb    %al, %ah
        movb    %bh, %al
        movw    %ax, R_DX(%di)
        xorw    %ax, %ax
        movw    %ax, R_SI(%di)
        movw    %ax, R_DI(%di)
        movw    %ds, %ax
        movw    %ax, SEGS+0(%di)        // ES = DS
        movw    %cs, SEGS+2(%di)
        movw    %ss, SEGS+4(%di)
        movw    %ds, SEGS+6(%di)
        movzwl  %di, %edx               // CallInt(13h, &regs, &segs)
        leal    SEGS(%edx), %ecx
        movl    $0x13, %eax
        calll   CallInt
        movw    %sp, %di
        movzbl  R_AX+1(%di), %eax       // AH
        cmpw    $0, R_CARRY(%di)
        je      3f
        testb   %al, %al
        jnz     8f
        movb    $0xFF, %al
        jmp     8f
3:      cmpb    $0x08, %bl
        jne     8f
        movw    A_BUFFER(%ebp), %si
        testw   %si, %si
        jz      8f
        movw    R_CX(%di), %cx
        movw    %cx, (%si)
        movw    R_DX(%di), %cx
        movw    %cx, 2(%si)
        jmp     8f
9:      movl    $-1, %eax
8:      addl    $24, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl
        .size   _ZN2kv11BiosDiskChsEhhjjjjPv, . - _ZN2kv11BiosDiskChsEhhjjjjPv
        .section .note.GNU-stack, "", @progbits
