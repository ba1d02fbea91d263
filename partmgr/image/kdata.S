// KernelData's fixed fields (kv/image.h). The linker script places the head
// at DS:0271h and the tail at +0D12h; the image's read-only data lies in
// between, the glyph records are filled in after the link.
        .section .kdata.head, "aw", @progbits
        .globl  KernelData
        .type   KernelData, @object
KernelData:
        .ascii  "Korvane."
        .byte   0
        .globl  BootMenuConfig
        .type   BootMenuConfig, @object
BootMenuConfig:
        .skip   37 + 15 * 106
        .size   BootMenuConfig, . - BootMenuConfig
        .byte   0                       // spare
        .globl  KernelCountdown
        .type   KernelCountdown, @object
KernelCountdown:
        .word   -1
        .globl  KernelCountdownTicks
        .type   KernelCountdownTicks, @object
KernelCountdownTicks:
        .word   0

        .section .kdata.tail, "aw", @progbits
        .globl  BootMode
        .type   BootMode, @object
BootMode:
        .word   0
        .globl  GlyphCache
        .type   GlyphCache, @object
GlyphCache:
        .word   0, 0
        .globl  KernelGlyphs
        .type   KernelGlyphs, @object
KernelGlyphs:
        .skip   79 * 33
        .size   KernelGlyphs, . - KernelGlyphs
        .globl  KernelGlyphCount
        .type   KernelGlyphCount, @object
KernelGlyphCount:
        .word   0

// The program's glyph table: its count, then its records (placed after the
// image's state; the records come with each program).
        .section .kmain, "aw", @nobits
        .globl  MainGlyphCount
        .type   MainGlyphCount, @object
MainGlyphCount:
        .skip   2
        .globl  MainGlyphs
        .type   MainGlyphs, @object
MainGlyphs:
        .section .note.GNU-stack, "", @progbits
