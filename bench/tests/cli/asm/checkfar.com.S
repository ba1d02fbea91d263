// Reads through DS at an offset past 64 KB, as only the emulator allows.
#include "../../dos/asm/dos.inc"
start:
        mov esi, 0x12340
        mov eax, dword ptr [esi]
        EXIT 0
