// CDROMDRV.SYS's device header: the DOS header followed by the two fields
// CD-ROM drivers add (a reserved word, the drive letter, the unit count).
        .code16
        .section .devhdr, "aw"
        .globl  cd_header
cd_header:
        .word   0xFFFF, 0xFFFF
        .word   0xC800                  // character device, IOCTL, open/close
        .word   __dev_strategy
        .word   __dev_interrupt
        .ascii  "QOLV-CDN"
        .word   0
        .byte   0
        .byte   1
