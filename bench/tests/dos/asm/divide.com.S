// Divides by zero with no handler installed.
#include "dos.inc"
start:
        xor ax, ax
        xor bl, bl
        div bl
        EXIT 0
