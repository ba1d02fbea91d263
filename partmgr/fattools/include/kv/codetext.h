// Texts of the disk utilities kept in their own code segment: the program
// has one data segment, and the utilities' messages would crowd it. A text
// is declared with KV_CODE_TEXT and handed to the widgets through
// CodeText, which copies it into one of a few near slots (the code that
// calls it must lie in the segment that holds the text). The host build
// keeps the texts as ordinary constants.
#pragma once
#include <stddef.h>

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

const char* CodeText(const char* text);
// Into a buffer of its own (at most size bytes, NUL-terminated).
char* CodeTextTo(char* buffer, size_t size, const char* text);

}  // namespace kv

// A text literal kept in the code segment, as CodeText gives it back.
#define KV_TEXT(s) \
  ({ static const char kv_text_[] KV_CODE_TEXT = s; ::kv::CodeText(kv_text_); })
// The same into a buffer of the caller's.
#define KV_TEXT_TO(buffer, size, s) \
  ({ static const char kv_text_[] KV_CODE_TEXT = s; ::kv::CodeTextTo(buffer, size, kv_text_); })
