// The two numbers partfit asks for, checked before the re-fit sees them:
// the head count (up to 3 digits, 1..255) and the sectors per track (up to
// 2 digits, 1..63). Anything else is refused with a message and nothing is
// written.
#pragma once
#include <stdint.h>

namespace cloner {

enum class CountField : uint8_t { kHeads, kSectors };

enum class CountInput : uint8_t {
  kOk,
  kEmpty,      // nothing but blanks
  kNotNumber,  // a character other than a digit between the blanks
  kZero,
  kTooLarge,   // above 255 heads or 63 sectors
};

// The typed line (without its Enter), zero-terminated. Blanks around the
// number are allowed; like a field of fixed width, only the first 3 (heads)
// or 2 (sectors) digits count and further digits are ignored.
CountInput ParseCount(CountField field, const char* text, uint16_t& value);

// The line partfit prints for a refused input (no line end); nullptr for kOk.
const char* CountInputMessage(CountField field, CountInput result);

}  // namespace cloner
