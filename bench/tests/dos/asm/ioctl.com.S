// Opens TSTDRV$ by name, asks its device information, sends IOCTL INPUT
// (prints the answer), closes it; IOCTL INPUT on the console; opens the
// device through a path.
#include "dos.inc"
start:
        mov dx, offset devname
        mov al, 0
        DOSCALL 0x3D
        mov bx, ax
        mov ax, 0x4400
        mov byte ptr [rep_fn], 0x44
        int 0x21
        call report
        mov ax, 0x4402
        mov cx, 8
        mov dx, offset buf
        int 0x21
        call report
        PRINT buf
        DOSCALL 0x3E
        mov bx, 1
        mov ax, 0x4402
        mov cx, 4
        mov dx, offset buf
        mov byte ptr [rep_fn], 0x44
        int 0x21
        call report
        mov dx, offset devpath
        mov al, 0
        DOSCALL 0x3D
        mov bx, ax
        DOSCALL 0x3E
        EXIT 0
devname: .asciz "TSTDRV$"
devpath: .asciz "C:\\DEV\\tstdrv$.xyz"
buf:     .ascii "....$   "
#include "lib.inc"
