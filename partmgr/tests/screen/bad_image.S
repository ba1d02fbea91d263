// Images the checker must refuse, one per define; with none it is a sound
// image. Linked with the image's linker script and KernelData's fields.
        .code16
        .section .text.f, "ax", @progbits
        .globl  f
f:      movw    KernelGlyphCount, %ax   // an absolute data reference: fine
        calll   g                       // a relative call inside: fine
#ifdef INT21
        movb    $0x4c, %ah
        int     $0x21
#endif
#ifdef ABSCODE
        movw    $g, %ax
#endif
#ifdef FARJMP
        ljmp    $0x7000, $0
#endif
#ifdef INDIRECT
        calll   *%eax
#endif
#ifdef OUTSIDE
        movw    outside, %ax
#endif
#ifdef UNDEFINED
        calll   memcpy
#endif
        retl
        .section .text.g, "ax", @progbits
        .globl  g
g:      retl
#ifdef FUNCPTR
        .section .rodata.t, "a"
        .word   g
#endif
#ifdef WDATA
        .section .data.d, "aw"
        .word   5
#endif
        .section .note.GNU-stack, "", @progbits
