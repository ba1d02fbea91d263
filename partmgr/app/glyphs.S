// The program's glyph table lies in a code segment of its own, GLYPHS (the
// generated ProgramGlyphs.S beside this file in that segment), out of the
// one data segment. These far pointers to its records and its count are
// kept with the gates' far pointers (section .gatefar), to whose segment
// words the start-up adds the program's load segment.
        .section .gatefar, "aw"
        .balign 4
        .globl  ProgramGlyphsFar
ProgramGlyphsFar:
        .word   ProgramGlyphs, __segpara_GLYPHS
        .globl  ProgramGlyphCountFar
ProgramGlyphCountFar:
        .word   ProgramGlyphCount, __segpara_GLYPHS
        .section .note.GNU-stack, "", @progbits
