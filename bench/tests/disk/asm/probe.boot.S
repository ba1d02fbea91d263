// Boot sector that reports what the BIOS hands it and how INT 13h answers,
// as binary words on the debug console (port E9h), then reboots once through
// INT 19h and exits (port F4h) with the number of boots.
//   entry: CS IP DS ES SS SP FLAGS AX BX CX DX
//   then per call: CF, AX and the registers or buffer bytes that call returns.
// The words the QEMU peer's BIOS gives for an IDE disk of 40320 sectors and
// a 1.44 MB floppy are the expected values of the bench's test.
        .code16
        .text
        .globl _start
_start:
        mov %sp, %cs:e_sp
        mov %ss, %cs:e_ss
        pushf
        pop %cs:e_fl
        mov %ax, %cs:e_ax
        mov %bx, %cs:e_bx
        mov %cx, %cs:e_cx
        mov %dx, %cs:e_dx
        mov %ds, %cs:e_ds
        mov %es, %cs:e_es
        call 1f
1:      pop %cs:e_ip
        mov %cs, %cs:e_cs
        xor %ax, %ax
        mov %ax, %ds
        mov %ax, %es
        mov %ax, %ss
        mov $0x7000, %sp
        cmpb $0, 0x500
        jne second

        mov $e_cs, %si
        mov $11, %cx
2:      lodsw
        call put
        loop 2b

        // AH=41h, drive 80h
        mov $0x4100, %ax
        mov $0x55AA, %bx
        mov $0x80, %dl
        stc
        int $0x13
        call put_cf_ax
        mov %bx, %ax
        call put
        mov %cx, %ax
        call put
        // AH=48h with 26 and with 30 bytes
        movw $26, buf
        mov $buf, %si
        mov $0x4800, %ax
        int $0x13
        call put_cf_ax
        mov $buf, %si
        mov $26, %cx
        call put_bytes
        movw $30, buf
        mov $buf, %si
        mov $0x4800, %ax
        int $0x13
        call put_cf_ax
        mov $buf, %si
        mov $26, %cx
        call put_bytes
        // AH=08h, drives 80h and 00h
        mov $0x0800, %ax
        mov $0x80, %dl
        int $0x13
        call put_cf_ax
        mov %cx, %ax
        call put
        mov %dx, %ax
        call put
        xor %bx, %bx
        mov $0x0800, %ax
        mov $0x00, %dl
        int $0x13
        call put_cf_ax
        mov %bx, %ax
        call put
        mov %cx, %ax
        call put
        mov %dx, %ax
        call put
        // AH=42h at the end, and across it
        mov $dap_end, %si
        mov $0x4200, %ax
        mov $0x80, %dl
        int $0x13
        call put_cf_ax
        mov dap_end+2, %ax
        call put
        mov $dap_across, %si
        mov $0x4200, %ax
        int $0x13
        call put_cf_ax
        mov dap_across+2, %ax
        call put
        // AH=02h across the end: cylinder 39, head 15, sector 63, two sectors
        mov $0x0202, %ax
        mov $0x273F, %cx
        mov $0x0F80, %dx
        mov $0x8000, %bx
        int $0x13
        call put_cf_ax
        // AH=41h on the floppy
        mov $0x4100, %ax
        mov $0x55AA, %bx
        mov $0x00, %dl
        int $0x13
        call put_cf_ax

        // Mark this copy of the sector and boot again: INT 19h must load a fresh one.
        incb 0x500
        movb $0x99, marker
        int $0x19
        jmp .

second: mov marker, %al
        out %al, $0xe9
        incb 0x500
        mov 0x500, %al
        out %al, $0xf4
        jmp .

put_cf_ax:
        push %ax
        mov $0, %ax
        adc $0, %ax
        call put
        pop %ax
put:    out %al, $0xe9
        xchg %al, %ah
        out %al, $0xe9
        xchg %al, %ah
        ret
put_bytes:
        lodsb
        out %al, $0xe9
        loop put_bytes
        ret

e_cs:   .word 0
e_ip:   .word 0
e_ds:   .word 0
e_es:   .word 0
e_ss:   .word 0
e_sp:   .word 0
e_fl:   .word 0
e_ax:   .word 0
e_bx:   .word 0
e_cx:   .word 0
e_dx:   .word 0
marker: .byte 0x11
dap_end:    .byte 0x10, 0
            .word 1, 0x8000, 0
            .long 40320, 0
dap_across: .byte 0x10, 0
            .word 2, 0x8000, 0
            .long 40319, 0
        .org 510
        .word 0xAA55
buf     = 0x600
