// Opens the path given on the command line for reading: "3D+AAAA ".
#include "dos.inc"
start:
        call tail_to_asciiz
        mov dx, si
        mov al, 0
        DOSCALL 0x3D
        EXIT 0
#include "lib.inc"
