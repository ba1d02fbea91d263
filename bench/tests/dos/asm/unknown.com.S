// Calls an INT 21h function no DOS has: "EE-0001".
#include "dos.inc"
start:
        DOSCALL 0xEE
        EXIT 0
#include "lib.inc"
