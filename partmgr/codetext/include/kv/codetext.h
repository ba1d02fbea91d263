// Texts and read-only tables kept in a code segment: the program has one
// data segment, and its messages would crowd it. A text is declared with
// KV_CODE_TEXT in the segment of the code that uses it and handed to the
// widgets through CodeText, which copies it into one of a few near slots;
// the macros pass the caller's own code segment (CodeSegment), so the copy
// routine may lie in any segment. The host build keeps the texts as
// ordinary constants.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <rt/config.h>

#if RT_DOS
#define KV_CODE_TEXT __attribute__((section(".text.kvtexts")))
#else
#define KV_CODE_TEXT
#endif

namespace kv {

// Bytes a slot holds (the NUL included); a longer text is cut.
constexpr size_t CODE_TEXT_SLOT = 96;
// Slots in use at once: a text is good until this many further calls.
constexpr int CODE_TEXT_SLOTS = 4;

// The code segment of the code this is expanded in (0 on the host).
#if RT_DOS
__attribute__((always_inline)) inline uint16_t CodeSegment() {
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}
#else
inline uint16_t CodeSegment() { return 0; }
#endif

// The text at seg:text (the host: text itself) in a slot.
const char* CodeText(uint16_t seg, const char* text);
// Into a buffer of its own (at most size bytes, NUL-terminated).
char* CodeTextTo(uint16_t seg, char* buffer, size_t size, const char* text);
// size bytes at seg:from into a buffer.
void CodeBytesTo(uint16_t seg, void* buffer, const void* from, size_t size);

}  // namespace kv

// A text literal kept in the code segment, as CodeText gives it back.
#define KV_TEXT(s) \
  ({ static const char kv_text_[] KV_CODE_TEXT = s; ::kv::CodeText(::kv::CodeSegment(), kv_text_); })
// The same into a buffer of the caller's.
#define KV_TEXT_TO(buffer, size, s) \
  ({ static const char kv_text_[] KV_CODE_TEXT = s; ::kv::CodeTextTo(::kv::CodeSegment(), buffer, size, kv_text_); })
