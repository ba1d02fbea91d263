// Points INT 23h and INT 24h at itself and ends without putting them back.
#include "dos.inc"
start:
        mov ax, 0x2523
        mov dx, offset handler
        int 0x21
        mov ax, 0x2524
        int 0x21
        EXIT 0
handler:
        iret
