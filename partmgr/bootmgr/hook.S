// The resident drive-swap hook: an INT 13h handler of 174 bytes that runs
// with CS = its own segment, offset 0 at its first byte, wherever the kernel
// copies it (the top kilobyte of conventional memory). While its swap is on
// it exchanges drive 80h and the swap drive in every call, so that a system
// booted from another hard disk sees its disk as drive 80h. Its private
// call, AH = D0h: AL = FFh removes it (old vector back, the kilobyte given
// back to the BIOS), FEh returns the swap state in AL, any other AL sets
// the swap state; each returns AH = 0 with the carry clear.
//
// Fields (the kernel writes the old vector and the swap drive):
//   A4h old INT 13h vector, A8h in-call flag, AAh swap state, ABh swap
//   drive (the drive minus 80h while a swapped call runs), ACh scratch:
//   the caller's AH during a call, BP while flags are returned.

        .code16
        .text
        .globl  _start
_start:
        cmpb    $0xD0, %ah
        je      private
        movb    %ah, %cs:scratch
        cmpb    $0, %cs:swap_on
        je      pass
        cmpb    $0x80, %dl
        je      swap
        cmpb    %cs:swap_drive, %dl
        jne     pass
// 80h and the swap drive d trade places by an XOR with d - 80h.
swap:   subb    $0x80, %cs:swap_drive
        xorb    %cs:swap_drive, %dl
        incb    %cs:in_call
pass:   pushfw
        lcall   *%cs:old_vector
        pushfw
        cmpb    $0, %cs:in_call
        je      1f
        cmpb    $0x08, %cs:scratch      // their DL is a result
        je      2f
        cmpb    $0x15, %cs:scratch
        je      2f
        xorb    %cs:swap_drive, %dl
2:      addb    $0x80, %cs:swap_drive
        decb    %cs:in_call
1:      popfw
// The caller's flags word on the stack gets the arithmetic flags of the
// low byte (carry, zero and the others); its interrupt, direction and
// trace flags stay the caller's.
flags:  pushw   %bp
        movw    %sp, %bp
        pushw   %ax
        pushfw
        popw    %ax
        movb    %al, 6(%bp)
        popw    %ax
        popw    %bp
        iret

private:
        cmpb    $0xFF, %al
        je      remove
        cmpb    $0xFE, %al
        je      query
        movb    %al, %cs:swap_on
        jmp     done
query:  movb    %cs:swap_on, %al
        jmp     done
remove: cli
        pushw   %ds
        pushl   %eax
        xorw    %ax, %ax
        movw    %ax, %ds
        movl    %cs:old_vector, %eax
        movl    %eax, 0x4C              // the INT 13h vector
        incw    0x413                   // the BIOS memory size, in KB
        popl    %eax
        popw    %ds
done:   movb    $0, %ah
        clc
        jmp     flags

        .org    0xA4, 0x90
        .data
old_vector:     .word 0, 0
in_call:        .word 0
swap_on:        .byte 0
swap_drive:     .byte 0
scratch:        .word 0
