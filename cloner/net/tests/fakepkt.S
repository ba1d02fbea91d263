// FAKEPKT.COM: a resident packet driver that fails on request, for the
// binding's failure paths. It installs on INT 60h with the driver's
// signature and stays resident. The command tail's first character picks
// the function that fails: '1' driver_info, '2' access_type, '6'
// get_address (anything else: none). The handler's bytes 12-15 count the
// calls of driver_info, access_type, release_type and get_address, so that
// a test can read them from memory. 8086 code.

        .code16
        .arch i8086

        .text
        .globl _start
_start:
        jmp     install

handler:
        jmp     1f
        nop
        .ascii  "PKT DRVR"              // offsets 3-10
        .byte   0                       // 11
n_info: .byte   0                       // 12
n_access: .byte 0                       // 13
n_release: .byte 0                      // 14
n_address: .byte 0                      // 15
fail_fn: .byte  0xFF                    // 16
name:   .asciz  "FAKEPKT"
        .set    HANDLE, 0x0777

1:      cmp     %cs:fail_fn, %ah
        je      fail
        cmp     $1, %ah
        je      info
        cmp     $2, %ah
        je      access
        cmp     $3, %ah
        je      release
        cmp     $6, %ah
        je      address
fail:   cmp     $1, %ah
        jne     2f
        incb    %cs:n_info
2:      cmp     $2, %ah
        jne     3f
        incb    %cs:n_access
3:      cmp     $6, %ah
        jne     4f
        incb    %cs:n_address
4:      mov     $11, %dh                // BAD_COMMAND
        stc
        lret    $2

info:   incb    %cs:n_info
        mov     $1, %bx                 // version
        mov     $0x0100, %cx            // class 1 (Ethernet), number 0
        mov     $0x4E, %dx              // type
        mov     $1, %al                 // basic functions
        push    %cs
        pop     %ds
        mov     $name, %si
        jmp     ok
access: incb    %cs:n_access
        mov     $HANDLE, %ax
        jmp     ok
release: cmp    $HANDLE, %bx
        jne     4b
        incb    %cs:n_release
        jmp     ok
address: incb   %cs:n_address
        cmp     $6, %cx
        jb      4b
        push    %di
        mov     $0x02, %al
        stosb
        xor     %al, %al
        stosb
        stosb
        stosb
        stosb
        mov     $0x42, %al
        stosb
        pop     %di
        mov     $6, %cx
ok:     clc
        lret    $2
resident_end:

install:
        mov     0x82, %al               // the tail's first character after the blank
        cmp     $'1', %al
        je      5f
        cmp     $'2', %al
        je      5f
        cmp     $'6', %al
        jne     6f
5:      sub     $'0', %al
        mov     %al, fail_fn
6:      mov     $0x2560, %ax            // INT 60h -> handler
        mov     $handler, %dx
        int     $0x21
        mov     $0x3100, %ax            // stay resident: PSP .. resident_end
        mov     $(resident_end - _start + 0x100 + 15), %dx
        mov     $4, %cl
        shr     %cl, %dx
        int     $0x21
