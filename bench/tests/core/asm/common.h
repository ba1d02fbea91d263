// Shared by the core's guest test programs. Each program is linked at 0 and
// loaded at 1000:0000 with CS = DS = ES = SS = 1000h and SP = FFFEh. It starts
// with a table of entries 3 bytes apart (ENTRY k), keeps its results at
// RES (1000:F000) and ends by writing its status to the debug exit port.
        .code16
        .intel_syntax noprefix
#define RES 0xF000
#define ENTRY(k, label) .org 3 * (k); jmp label
#define EXIT(code) mov al, code; out 0xF4, al
#define IVT_OFF(v) (4 * (v))
#define IVT_SEG(v) (4 * (v) + 2)
