// Fits in 64 KB with a small stack; built with a 64 000-byte stack, which
// pushes the stack below its floor.
char table[4000] = {1};
extern "C" int dos_main(char*) { return table[0]; }
