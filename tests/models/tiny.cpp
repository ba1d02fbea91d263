// Tiny model proof (.COM): prints through DOS, shows that .data and .bss are
// set up and the command tail arrives, and exits with a chosen code.
#include <rt/start.h>

#include "dosio.h"

static int initialised = 7;

// Paragraphs of the largest free block (AH=48h with BX=FFFFh fails and says).
static unsigned short largest_free() {
  unsigned short ax, bx = 0xffff;
  asm volatile("int $0x21" : "=a"(ax), "+b"(bx) : "a"(0x4800) : "cc", "memory");
  return bx;
}
static char zeroed[64];

// A static object: its constructor runs before dos_main (the start-up walks
// the constructor list); its destructor is registered and never runs.
struct Counted {
  int value;
  Counted() : value(initialised * 2) {}
  ~Counted() { value = 0; }
};
static Counted counted;

extern "C" int dos_main(char* tail) {
  char buf[24];
  proof::put("tiny: tail=[");
  proof::put(tail);
  proof::put("] data=");
  proof::put(proof::dec(unsigned(initialised), buf));
  bool clear = true;
  for (char c : zeroed) clear &= c == 0;
  proof::put(clear ? " bss=0" : " bss=dirty");
  proof::put(" ctor=");
  proof::put(proof::dec(unsigned(counted.value), buf));
  proof::put(largest_free() >= 0x1000 ? " memory-back" : " memory-kept");
  proof::put(" psp=");
  proof::put(proof::dec(_rt_psp != 0, buf));
  proof::put("\r\n");
  return 37;
}
