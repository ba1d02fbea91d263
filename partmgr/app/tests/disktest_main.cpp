// DISKTEST.EXE's entry (see disktest.cpp).
extern "C" int DiskTestMain(char* tail);

extern "C" int dos_main(char* tail) { return DiskTestMain(tail); }
