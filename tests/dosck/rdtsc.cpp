// Reads the time-stamp counter: refused unless the program declares RDTSC.
extern "C" int dos_main(char*) {
  unsigned lo, hi;
  asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return int(lo ^ hi) & 1;
}
