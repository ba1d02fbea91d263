// Small model proof (.EXE): code and data in their own segments, set up by
// the start-up from the load segment; the spare memory went back to DOS
// (the largest free block is large); prints through DOS and exits with a
// chosen code.
#include <rt/start.h>
#include <stdint.h>

#include "dosio.h"

static int initialised = 11;
static char zeroed[300];
static const char greeting[] = "small: hello from the data segment";

namespace {

uint16_t cs() {
  uint16_t v;
  asm volatile("mov %%cs, %0" : "=r"(v));
  return v;
}
uint16_t ds() {
  uint16_t v;
  asm volatile("mov %%ds, %0" : "=r"(v));
  return v;
}
uint16_t ss() {
  uint16_t v;
  asm volatile("mov %%ss, %0" : "=r"(v));
  return v;
}
// Paragraphs of the largest free block (AH=48h with BX=FFFFh fails and says).
uint16_t largest_free() {
  uint16_t ax, bx = 0xffff;
  asm volatile("int $0x21" : "=a"(ax), "+b"(bx) : "a"(0x4800) : "cc", "memory");
  return bx;
}
uint32_t esp() {
  uint32_t v;
  asm volatile("movl %%esp, %0" : "=r"(v));
  return v;
}

}  // namespace

extern "C" int dos_main(char* tail) {
  char buf[24];
  proof::put(greeting);
  proof::put("\r\ntail=[");
  proof::put(tail);
  proof::put("] data=");
  proof::put(proof::dec(unsigned(initialised), buf));
  bool clear = true;
  for (char c : zeroed) clear &= c == 0;
  proof::put(clear ? " bss=0" : " bss=dirty");
  proof::put(cs() != ds() ? " cs!=ds" : " cs==ds");
  proof::put(ds() == ss() ? " ds==ss" : " ds!=ss");
  proof::put((esp() >> 16) == 0 ? " esp16" : " esp-high");
  proof::put(largest_free() >= 0x1000 ? " memory-back" : " memory-kept");
  proof::put("\r\n");
  return 42;
}
