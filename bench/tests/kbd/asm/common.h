// Shared by the keyboard test programs: loaded at 1000:0000 with
// CS = DS = ES = SS = 1000h; results go to the debug console (port E9h).
#define PUT_AL out %al, $0xe9
#define PUT_AX out %al, $0xe9; mov %ah, %al; out %al, $0xe9
#define EXIT(code) mov $code, %al; out %al, $0xf4
