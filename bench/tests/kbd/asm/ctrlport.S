// The keyboard controller polled with interrupts off: a command to the
// keyboard and its data byte are each acknowledged (FAh); with the keyboard
// disabled (ADh) no byte arrives for about 60 ms; enabled again (AEh), the
// byte typed meanwhile does. Writes every byte read from port 60h.
#include "common.h"
        .code16
        .text
start:  cli
        mov $0xED, %al
        out %al, $0x60
        call wait_obf
        in $0x60, %al
        PUT_AL
        mov $0x02, %al
        out %al, $0x60
        call wait_obf
        in $0x60, %al
        PUT_AL
        mov $0xAD, %al
        out %al, $0x64
        mov $60000, %cx
1:      in $0x64, %al
        test $1, %al
        jnz bad
        loop 1b
        mov $0xAE, %al
        out %al, $0x64
        call wait_obf
        in $0x60, %al
        PUT_AL
        EXIT(0)
bad:    mov $'!', %al
        PUT_AL
        EXIT(1)
wait_obf:
        in $0x64, %al
        test $1, %al
        jz wait_obf
        ret
