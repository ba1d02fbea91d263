/*
 * Parses a typed head or sector count and picks the message for a refused one. The parser skips
 * blanks, reads digits, skips blanks again and demands the end of the text before it judges the
 * value. The result code and the same field then select the message.
 */
#include "partfit_input.h"

namespace cloner {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

CountInput ParseCount(CountField field, const char* text, uint16_t& value) {
  const uint8_t width = field == CountField::kHeads ? 3 : 2;
  const uint16_t max = field == CountField::kHeads ? 255 : 63;
  // Stays 0 unless the input is accepted.
  value = 0;
  const char* p = text;
  while (Blank(*p)) p++;
  if (*p == 0) return CountInput::kEmpty;
  uint16_t v = 0;
  uint8_t digits = 0;
  for (; Digit(*p); p++) {
    // For heads, 2559 reads as 255 and passes, while 256 fits the width and is refused as too
    // large.
    if (digits < width) v = uint16_t(v * 10 + (*p - '0'));
    digits++;
  }
  if (digits == 0) return CountInput::kNotNumber;
  while (Blank(*p)) p++;
  if (*p != 0) return CountInput::kNotNumber;
  if (v == 0) return CountInput::kZero;
  if (v > max) return CountInput::kTooLarge;
  value = v;
  return CountInput::kOk;
}

const char* CountInputMessage(CountField field, CountInput result) {
  bool heads = field == CountField::kHeads;
  switch (result) {
    case CountInput::kOk:
      return nullptr;
    case CountInput::kEmpty:
      return heads ? "No head count given! Enter a number from 1 to 255."
                   : "No sector count given! Enter a number from 1 to 63.";
    case CountInput::kNotNumber:
      return heads ? "The head count must be a number from 1 to 255!"
                   : "The sector count must be a number from 1 to 63!";
    case CountInput::kZero:
    case CountInput::kTooLarge:
    default:
      return heads ? "The head count must be from 1 to 255!" : "The sector count must be from 1 to 63!";
  }
}

}  // namespace cloner
