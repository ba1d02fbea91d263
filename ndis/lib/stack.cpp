// Pattern-filled private stacks (see ndis/stack.h).
#include <ndis/stack.h>

namespace ndis::stack {

// Fills a stack area with a repeating 8-byte pattern and later counts the bytes from its low end
// that still hold it, the part a downward-growing stack has not reached.
void fill(void* area, size_t size, const char pattern[8]) {
  uint8_t* p = static_cast<uint8_t*>(area);
  for (size_t i = 0; i < size; ++i) p[i] = uint8_t(pattern[i & 7]);
}

size_t untouched(const void* area, size_t size, const char pattern[8]) {
  const uint8_t* p = static_cast<const uint8_t*>(area);
  size_t n = 0;
  while (n < size && p[n] == uint8_t(pattern[n & 7])) ++n;
  return n;
}

}  // namespace ndis::stack
