// KEMB: prints the toolkit's banner line on standard output and ends.
//
// 8086 code, a .COM image loaded at offset 100h. The line goes out in one
// write through handle 1, so it follows any redirection of standard output.
// Exit code 0 when the whole line was written; 1 when DOS refused the write
// or took fewer bytes than the line holds (a full disk behind a redirection),
// so that a batch file can tell.

        .code16
        .arch i8086
        .text
        .globl _start
_start:
        mov     $0x40, %ah                      // write to a handle
        mov     $1, %bx                         // standard output
        mov     $(line_end - line), %cx
        mov     $line, %dx
        int     $0x21
        jc      failed
        cmp     $(line_end - line), %ax
        jne     failed
        mov     $0x4c00, %ax                    // end, exit code 0
        int     $0x21
failed:
        mov     $0x4c01, %ax                    // end, exit code 1
        int     $0x21

        .data
line:
        .ascii  "Kemb Labs www.kemb.test "      // the maker and its web address
maker_end:
        .ascii  "All rights reserved."
text_end:
        .ascii  "\r\n"
line_end:

// The line is 44 characters and a CR LF: 24 for the maker, 20 for the rest.
        .if     (maker_end - line) - 24
        .error  "the maker's wording must be exactly 24 characters"
        .endif
        .if     (text_end - line) - 44
        .error  "the banner must be exactly 44 characters before CR LF"
        .endif
