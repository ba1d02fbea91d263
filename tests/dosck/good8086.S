// 8086 code in every encoding family a hand-written program uses: must pass
// the 8086 audit without a finding.
        .code16
        .arch   i8086
        .text
        .globl  _start
_start:
        cld
        push    %cs
        pop     %ds
        mov     $msg, %dx
        mov     $0x09, %ah
        int     $0x21
        xor     %ax, %ax
        add     $5, %ax
        addb    $5, %al
        add     $1000, %bx
        addw    $-3, (%bx,%si)
        adc     %bx, %cx
        sbb     2(%bp), %dx
        and     $0xff00, %ax
        orb     $1, 0x1234
        xorw    %si, %di
        cmp     $7, %cl
        test    $1, %al
        testw   $0x8000, (%di)
        inc     %ax
        decb    (%bx)
        neg     %dx
        not     %cx
        mul     %bx
        imulb   %cl
        div     %cx
        idivw   4(%bx,%di)
        shl     %ax
        shr     %cl, %bx
        sar     %dx
        rol     $1, %al
        rcr     %cl, %si
        mov     %ax, %es
        mov     %es, %bx
        mov     0x1234, %al
        mov     %ax, 0x5678
        movb    $3, (%si)
        movw    $0x1234, 2(%bx)
        lea     6(%bx,%si), %di
        les     (%bx), %di
        lds     4(%si), %si
        xchg    %ax, %bx
        xchg    %cl, (%bx)
        pushf
        popf
        push    (%bx)
        pop     2(%bx)
        lahf
        sahf
        cbw
        cwd
        rep movsb
        repne scasb
        rep stosw
        lodsw
        cmpsb
        xlat
        aam
        aad
        daa
        das
        aaa
        aas
        in      $0x60, %al
        out     %al, $0x61
        in      %dx, %ax
        out     %ax, %dx
        cli
        sti
        clc
        stc
        cmc
        nop
        wait
        lock xchg %ax, (%bx)
        movw    %es:(%di), %ax
        movw    %ss:2(%bp), %bx
        call    1f
1:      jmp     2f
2:      ljmp    $0x1234, $0x5678
        lcall   $0x1234, $0x5678
        call    *%bx
        jmp     *(%bx)
        lcall   *(%bx)
        ljmp    *4(%bx)
        jcxz    3f
        loop    3f
        loopz   3f
        loopnz  3f
3:      jz      4f
        jnc     4f
4:      ret     $2
        ret
        lret    $4
        lret
        int     $3
        into
        iret
        hlt
        .data
msg:    .ascii  "ok$"
        .section .note.GNU-stack, "", @progbits
