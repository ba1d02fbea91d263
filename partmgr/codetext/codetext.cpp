// Texts in the code segment (kv/codetext.h).
#include "kv/codetext.h"

#if RT_DOS
#include <rt/far.h>
#endif

namespace kv {

namespace {
// A ring of buffers handed out in turn by CodeText: with four slots, the fifth call overwrites the
// text that the first one returned.
char g_slots[CODE_TEXT_SLOTS][CODE_TEXT_SLOT];
int g_next;
}  // namespace

char* CodeTextTo(uint16_t seg, char* buffer, size_t size, const char* text) {
  size_t i = 0;
#if RT_DOS
  // Only the offset is taken from text; the segment comes from seg.
  rt::FarPtr p(seg, uint16_t(uintptr_t(text)));
  // Stops one short to leave room for the NUL: a size of 96 copies at most 95 characters. size
  // must be at least 1, as the NUL is written even when nothing is copied.
  for (; i + 1 < size; ++i) {
    char c = char(rt::far_read8(p + uint16_t(i)));
    if (!c) break;
    buffer[i] = c;
  }
#else
  (void)seg;
  for (; i + 1 < size && text[i]; ++i) buffer[i] = text[i];
#endif
  buffer[i] = 0;
  return buffer;
}

void CodeBytesTo(uint16_t seg, void* buffer, const void* from, size_t size) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
#if RT_DOS
  rt::FarPtr p(seg, uint16_t(uintptr_t(from)));
  for (size_t i = 0; i < size; ++i) out[i] = rt::far_read8(p + uint16_t(i));
#else
  (void)seg;
  const uint8_t* in = static_cast<const uint8_t*>(from);
  for (size_t i = 0; i < size; ++i) out[i] = in[i];
#endif
}

const char* CodeText(uint16_t seg, const char* text) {
  char* slot = g_slots[g_next];
  g_next = (g_next + 1) % CODE_TEXT_SLOTS;
  return CodeTextTo(seg, slot, CODE_TEXT_SLOT, text);
}

}  // namespace kv
