// Stops at once so that the test can look at the state DOS started it in.
#include "dos.inc"
start:
        PAUSE
        EXIT 0
