// PROTOCOL.INI text into the protocol manager's image (common/protman.h):
// one module record per [section], each followed by its keyword records,
// each keyword by its parameters, linked by far pointers into the image as
// it will lie at seg:base.
//
// The text:
//   - Lines end with LF (a CR before it, and a Ctrl-Z ending the file, are
//     ignored). Blanks and tabs around names and values are ignored.
//   - ';' starts a comment that runs to the end of the line (not inside a
//     quoted value). Blank and comment-only lines are skipped.
//   - "[name]" starts a section. The name is kept as written (letter case
//     too), at most 15 characters (longer names are cut).
//   - "KEYWORD = value, value, ..." in a section: the keyword is stored in
//     upper case (at most 15 characters), then one parameter per
//     comma-separated value; "KEYWORD" or "KEYWORD =" alone has none.
//     Lines before the first section, and lines with no keyword before the
//     '=', belong to no section and are skipped.
//   - The number/string rule. A value is a NUMBER when, unquoted, it is all
//     decimal digits ("1514"), or "0x"/"0X" followed by one or more hex
//     digits ("0x300"), and its value fits in 32 bits. Everything else is a
//     STRING: any other characters ("qarnd$", "12a", "-5", "0x", "3 4"),
//     a number too large for 32 bits, an empty value between commas, and
//     any value in double quotes ("\"1234\"" is the string 1234; quotes
//     keep commas, semicolons and blanks). A string is stored as written,
//     without its quotes (an unclosed quote runs to the end of the line).
//   - A section with no keywords is followed by one keyword record with an
//     empty name and no parameters (the layout has no count), which the
//     walker (ndis/ini.h) does not show as a keyword.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace protman {

enum ParseStatus : uint8_t {
  kParsed = 0,
  kImageFull = 1,  // the image does not fit in the buffer
};

struct ParseResult {
  ParseStatus status;
  uint16_t used;     // bytes of the buffer used
  uint16_t modules;  // sections
};

// Parses text[0..len) into buf (cap bytes, at most 65535 - base so that no
// offset wraps), whose first byte will lie at seg:base. The first module, if
// any, is at seg:base.
ParseResult parse_ini(const char* text, size_t len, uint8_t* buf, size_t cap, uint16_t seg, uint16_t base);

}  // namespace protman
