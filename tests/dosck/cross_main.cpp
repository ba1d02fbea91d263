// Broken on purpose (medium model): segment B calls into segment C without a
// gate, and the main segment keeps a table of B's functions in data.
extern "C" int b_entry(int);
extern "C" int b_helper(int);
int (*table[])(int) = {b_helper};
extern "C" int dos_main(char*) { return b_entry(1) + table[0](2); }
