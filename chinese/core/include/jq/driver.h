// Driver files: DRIVER_HEADER, the built-in copies, the header check and
// the name rules that pick a driver.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace jq {

struct __attribute__((packed)) DriverHeader {
  uint16_t magic;      // "JQ" (514Ah)
  uint16_t version;    // 3
  uint8_t four;        // 04h
  uint8_t kind;        // 01h font driver, 10h display driver
  uint16_t subkind;    // 2 font, 3 display
  uint16_t zero;
  uint16_t load_size;  // bytes from offset 0, work area included
  uint16_t code_end;
  uint16_t entry;      // offset of the entry point
};
static_assert(sizeof(DriverHeader) == 16);
constexpr uint16_t kDriverMagic = 0x514A;
constexpr uint16_t kDriverVersion = 3;
constexpr uint8_t kFontDriver = 0x01, kDisplayDriver = 0x10;
// What the loader reads of a driver file to check it.
constexpr uint16_t kHeaderProbeBytes = 80;

// Load size in paragraphs of a driver file whose first `got` bytes are
// `first` (at most kHeaderProbeBytes looked at), 0 when it is unusable:
// fewer than 80 bytes, not "JQ", or a version other than 3.
uint16_t CheckDriverFileHeader(const uint8_t* first, uint16_t got);
// Load size in paragraphs of a header known to be good (a built-in copy).
inline uint16_t LoadParas(const DriverHeader& h) { return uint16_t((uint32_t(h.load_size) + 15) / 16); }

// 16-dot font-driver kinds by name ("FXMS16.FDV" 0, "FRAM16.FDV" 1,
// "FEXT16.FDV" 2, "FJQ216.FDV" 3, "FHDD16.FDV" 4; any other 0).
enum Font16Kind : uint8_t { kFxms16 = 0, kFram16 = 1, kFext16 = 2, kFjq216 = 3, kFhdd16 = 4 };
uint8_t Font16KindOf(const char* name);
// Display kind: 1 for a name starting with "EGA", 2 for "HGC.DDV", else 0.
uint8_t DisplayKindOf(const char* name);

// Built-in copies.
enum BuiltinDriver : uint8_t {
  kBuiltinNone = 0,
  kBuiltinFxms16, kBuiltinFext16, kBuiltinFram16, kBuiltinFjq216,
  kBuiltinVga, kBuiltinEga, kBuiltinHgc, kBuiltinSvga,
};
// The built-in 16-dot font driver of that exact name, or kBuiltinNone.
BuiltinDriver BuiltinFont16(const char* name);
// The built-in display driver for a display kind and name: EGA for kind 1,
// HGC for kind 2, VGA for "VGA.DDV", otherwise the generic SVGA and VESA one.
BuiltinDriver BuiltinDisplay(uint8_t display_kind, const char* name);

// ForceExtension: keeps the file-name part of `in` (drive and directory
// dropped) with `ext` (".DDV", ".FDV") in place of its own extension. The
// result must fit `cap` bytes with its NUL (8.3 names need 13); false
// otherwise (out then holds "").
bool ForceExtension(const char* in, const char* ext, char* out, size_t cap);

}  // namespace jq
