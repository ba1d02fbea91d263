// The cloner's glyph tables (generated at build time, see cloner/fonts) and
// their lookups.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "common/glyph.h"

namespace cloner {

// One record for every GB2312 character of the messages, then a record
// whose code is 0.
extern const common::GLYPH12_RECORD hzk12[];
extern const unsigned hzk12_count;
// 20h..7Eh in order, then a record whose code is 0.
extern const common::ASC12_RECORD asc12[];

// The 18-byte bitmap of a GB2312 character, or null when the table lacks it.
const uint8_t* FindHz12(uint8_t lead, uint8_t trail);
// The 9-byte bitmap of an ASCII character, or null outside 20h..7Eh.
const uint8_t* FindAsc12(uint8_t code);

}  // namespace cloner
