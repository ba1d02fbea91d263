// Asks INT 16h AH=01h for the keyboard status 1000 times, with interrupts
// off (the first byte is CLI; a test may make it STI), then ends.
#include "common.h"
        .code16
        .text
start:  cli
        mov $1000, %cx
1:      mov $1, %ah
        int $0x16
        loop 1b
        sti
        EXIT(0)
