// A PROTOCOL.INI image as text, walked with the driver library's walker
// (ndis/ini.h): one line per section and per keyword,
//   [Section]
//   KEYWORD = 1514 0x000005EA, "text"
// numbers in decimal and hex, strings in double quotes, lines ending "\n".
#pragma once
#include <stddef.h>

#include <common/faraddr.h>

namespace protman {

// Writes the text of the image from first into out (always NUL-terminated)
// and answers its full length (>= cap means it was cut short).
size_t dump_image(common::FarAddr first, char* out, size_t cap);

}  // namespace protman
