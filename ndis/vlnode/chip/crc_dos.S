// uint32_t x4x::Crc32Frame(const uint8_t* p /*EAX*/, uint16_t n /*DX*/)
// The CRC-32 of 802.3 over n bytes at DS:p (x4x.h): reflected, preset
// FFFFFFFFh, final complement, from the byte table x4x_crc_table.
//
// Eight bytes a round: a dword of the frame is XORed into the CRC at once
// and its four bytes then leave the low end one by one through the table
// (crc = table[crc AND FFh] XOR (crc >> 8)), which is the byte-at-a-time
// rule with the bytes folded in ahead; then the remaining 0-7 bytes one at
// a time. Keeps EBX, ESI (the callers' registers), DS, ES.
        .code16
        .section .text._ZN3x4x10Crc32FrameEPKht, "ax"
        .globl  _ZN3x4x10Crc32FrameEPKht
        .type   _ZN3x4x10Crc32FrameEPKht, @function
_ZN3x4x10Crc32FrameEPKht:
        pushl   %esi
        pushl   %ebx
        movw    %ax, %si
        orl     $-1, %eax
        xorl    %ebx, %ebx              // the table index, BL only
        movw    %dx, %cx
        shrw    $3, %cx
        jz      2f
.macro  CRC_OUT
        movb    %al, %bl
        shrl    $8, %eax
        xorl    x4x_crc_table(,%ebx,4), %eax
.endm
1:
        xorl    (%si), %eax
        CRC_OUT
        CRC_OUT
        CRC_OUT
        CRC_OUT
        xorl    4(%si), %eax
        CRC_OUT
        CRC_OUT
        CRC_OUT
        CRC_OUT
        addw    $8, %si
        decw    %cx                     // (too far for LOOP)
        jnz     1b
2:
        movw    %dx, %cx
        andw    $7, %cx
        jz      4f
3:
        xorb    (%si), %al
        incw    %si
        CRC_OUT
        loop    3b
4:
        notl    %eax
        popl    %ebx
        popl    %esi
        retl
        .size   _ZN3x4x10Crc32FrameEPKht, . - _ZN3x4x10Crc32FrameEPKht

        .section .note.GNU-stack, "", @progbits
