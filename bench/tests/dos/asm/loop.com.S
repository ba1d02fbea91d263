// Never ends.
#include "dos.inc"
start:
        jmp start
