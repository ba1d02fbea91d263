// Texts in the code segment (kv/codetext.h).
#include "kv/codetext.h"

#include <stdint.h>

#if RT_DOS
#include <rt/far.h>
#endif

namespace kv {

namespace {
// A ring of result buffers shared by all CodeText calls, so a returned pointer holds its text
// until CODE_TEXT_SLOTS more calls come round to the same slot.
char g_slots[CODE_TEXT_SLOTS][CODE_TEXT_SLOT];
int g_next;
}  // namespace

char* CodeTextTo(char* buffer, size_t size, const char* text) {
#if RT_DOS
  // The text pointer gives just an offset; CS supplies the segment.
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  rt::FarPtr p(cs, uint16_t(uintptr_t(text)));
  size_t i = 0;
  // One byte stays free for the terminator, so longer text is cut; size must be at least 1.
  for (; i + 1 < size; ++i) {
    char c = char(rt::far_read8(p + uint16_t(i)));
    if (!c) break;
    buffer[i] = c;
  }
  buffer[i] = 0;
#else
  size_t i = 0;
  for (; i + 1 < size && text[i]; ++i) buffer[i] = text[i];
  buffer[i] = 0;
#endif
  return buffer;
}

const char* CodeText(const char* text) {
  char* slot = g_slots[g_next];
  g_next = (g_next + 1) % CODE_TEXT_SLOTS;
  return CodeTextTo(slot, CODE_TEXT_SLOT, text);
}

}  // namespace kv
