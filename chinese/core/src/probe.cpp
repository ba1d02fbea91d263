// The probes' decisions (see jq/probe.h).
#include <jq/probe.h>
#include <jq/settings.h>

namespace jq {

// Turns values the caller has already read, such as version numbers, ROM bytes, status samples and
// memory sizes, into a yes or no, a class or a name. Nothing here touches hardware or keeps state;
// the constant tables are the only shared data. The class VendorClass returns is the number
// AdapterName and SvgaScrollCapable take, so the signature table and the name table must agree on
// it.
bool DosVersionAccepted(uint8_t major, uint8_t minor) {
  if (major < 3 || major == 4) return false;
  if (major == 3 && minor < 2) return false;
  return true;
}

uint16_t SwitchCode(const char* arg) {
  if (!arg[0] || !arg[1]) return 0;
  const uint8_t first = uint8_t(arg[1]);
  const uint8_t second = uint8_t(arg[2]);
  // "/CK" gives 0x43 << 8 | 0x4B = 0x434B; a lone character after the first, as in "/?", stays
  // 0x3F.
  return second ? uint16_t(first << 8 | second) : first;
}

namespace {
struct Signature {
  const char* text;
  uint8_t len;
  uint8_t cls;
};
// Order is priority, since the first match ends the search. A len one above the visible text, as
// for 76129552, makes the closing NUL part of the match.
const Signature kSignatures[] = {
    {"COMPAQ", 6, 0x13}, {"Chips", 5, 0x12}, {"NCR Corporation", 15, 0x11}, {"Acer", 4, 0x10},
    {"UNITED MICROELECTRONICS CORP", 28, 0x0F}, {"ARK Logic", 9, 0x0E}, {"76129552", 9, 0x0D},
    {"Avance Logic", 12, 0x0C}, {"VELQUAR", 7, 0x0B}, {"OAK", 3, 0x0A}, {"AHEAD", 5, 0x09},
    {"TRIDENT MICROSYSTEM", 19, 0x06}, {"Tseng", 5, 0x07}, {"WESTERN DIGITAL", 15, 0x14},
    {"Cirrus Logic", 12, 0x05}, {" S3 ", 4, 0x08}, {"PhoenixVIEW/DT(TM)", 18, 0x16},
};
const char* const kAdapterNames[23] = {
    "MDA", "CGA", "HGC", "EGA", "VGA", "CIRRUS", "(TVGA) TRIDENT", "(ET4000 or ET3000) Tseng",
    "S3", "AHEAD", "OAK", "VELQUAR", "QEN", "ATI", "ARK", "UMC", "ACER", "NCR", "CHIPS",
    "COMPAQ", "(PVGA) PARADISE", "VESA", "Alliance ProMotion",
};
const char* const kCpuNames[8] = {"Unknown", "80286", "80386DX", "80386SX",
                                  "80486DX", "80486SX", "Pentium", "Pentium Pro"};

// A signature counts when it starts within the first 256 bytes.
bool Found(const uint8_t* rom, size_t n, const Signature& s) {
  // The second test keeps a match that starts as late as 255 from reading past n.
  for (size_t at = 0; at < 256 && at + s.len <= n; ++at) {
    size_t i = 0;
    while (i < s.len && rom[at + i] == uint8_t(s.text[i])) ++i;
    if (i == s.len) return true;
  }
  return false;
}
}  // namespace

uint8_t VendorClass(const uint8_t* rom, size_t n, bool sequencer_as) {
  if (n < 2 || rom[0] != 0x55 || rom[1] != 0xAA) return 0;
  for (const Signature& s : kSignatures) {
    if (s.cls == 0x16 && !sequencer_as) continue;
    if (Found(rom, n, s)) return s.cls;
  }
  return 0;
}

const char* AdapterName(uint8_t cls) { return cls < 23 ? kAdapterNames[cls] : "VGA"; }
const char* CpuClassName(uint8_t cls) { return cls < 8 ? kCpuNames[cls] : kCpuNames[0]; }

bool SvgaScrollCapable(uint8_t cls) { return !(cls <= 4 || cls == 0x07 || cls == 0x13); }

bool HerculesRetraceSeen(const uint8_t* samples, size_t n) {
  bool set = false, clear = false;
  for (size_t i = 0; i < n; ++i) (samples[i] & 0x80 ? set : clear) = true;
  return set && clear;
}

Font16Choice ChooseFont16(uint16_t ext_kb, uint16_t xms_free_kb, bool xms_present, bool font_server) {
  // Later tests override earlier ones: font_server beats XMS, which beats extended memory.
  Font16Choice c{"FRAM16.FDV", 1};
  if (ext_kb >= 256) c = {"FEXT16.FDV", 2};
  if (xms_present && xms_free_kb >= 256) c = {"FXMS16.FDV", 0};
  if (font_server) c = {"FJQ216.FDV", 0};
  return c;
}

}  // namespace jq
