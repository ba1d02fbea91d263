// Asks CPUID for the time-stamp counter, then reads it: refused unless the
// program declares both instructions.
extern "C" int dos_main(char*) {
  unsigned a = 1, b, c, d;
  asm volatile("cpuid" : "+a"(a), "=b"(b), "=c"(c), "=d"(d));
  if (!(d & 0x10)) return 2;
  unsigned lo, hi;
  asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return int(lo ^ hi) & 1;
}
