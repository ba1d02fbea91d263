// What the system probes decide from what they read.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace jq {

// DOS versions below 3.02 and DOS 4 are refused.
bool DosVersionAccepted(uint8_t major, uint8_t minor);

// The code of a switch: the two characters after the leading '/' or '-'
// (first * 256 + second, or the first alone when there is no second).
uint16_t SwitchCode(const char* arg);

// Adapter classes.
enum AdapterClass : uint8_t { kMda = 0, kCga = 1, kHercules = 2, kEga = 3, kVga = 4 };
// The VGA vendor class from the first 256 bytes of option ROMs (`rom` holds
// `n` bytes starting with the ROM's AA55h word); 0 when no signature is
// found there. sequencer_as: sequencer registers 11h and 12h read "A", "S".
uint8_t VendorClass(const uint8_t* rom, size_t n, bool sequencer_as);
const char* AdapterName(uint8_t cls);
const char* CpuClassName(uint8_t cls);
// Whether hardware scroll may be used with SCROLL=2 on this adapter.
bool SvgaScrollCapable(uint8_t cls);
// Hercules: bit 7 of port 3BAh must be seen both set and clear (an MDA's
// bit 7 does not change). `samples` are reads taken within one tick.
bool HerculesRetraceSeen(const uint8_t* samples, size_t n);

// The automatic 16-dot font-driver choice.
struct Font16Choice {
  const char* name;
  uint8_t kind;
};
Font16Choice ChooseFont16(uint16_t ext_kb, uint16_t xms_free_kb, bool xms_present, bool font_server);

}  // namespace jq
