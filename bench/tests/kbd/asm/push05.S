// INT 16h AH=05h: pushes 1234h and reads it back, then pushes 16 keys (the
// buffer holds 15) writing each AL, reads all that are there, and exits.
#include "common.h"
        .code16
        .text
start:  mov $0x0500, %ax
        mov $0x1234, %cx
        int $0x16
        PUT_AL
        mov $0, %ah
        int $0x16
        PUT_AX
        mov $0x4101, %si
1:      mov $0x05, %ah
        mov %si, %cx
        int $0x16
        PUT_AL
        inc %si
        cmp $0x4111, %si
        jne 1b
2:      mov $0x01, %ah
        int $0x16
        jz 3f
        mov $0x00, %ah
        int $0x16
        PUT_AL
        jmp 2b
3:      EXIT(0)
