// Driver header check and the name rules that pick a driver.
#include <jq/driver.h>
#include <jq/settings.h>

namespace jq {

// Turns what a driver file or a driver name says into what the loader needs: a load size, a kind
// number or a built-in driver. The header check works on the first bytes of a file and answers 0
// for a file it refuses. The name rules compare whole upper-case file names with their extension,
// so a configured name goes through ForceExtension before it is looked up.
uint16_t CheckDriverFileHeader(const uint8_t* first, uint16_t got) {
  if (got < kHeaderProbeBytes) return 0;
  const uint16_t magic = uint16_t(first[0] | first[1] << 8);
  const uint16_t version = uint16_t(first[2] | first[3] << 8);
  if (magic != kDriverMagic || version != kDriverVersion) return 0;
  const uint16_t size = uint16_t(first[10] | first[11] << 8);
  return uint16_t((uint32_t(size) + 15) / 16);
}

namespace {
const char* const kFont16Names[5] = {"FXMS16.FDV", "FRAM16.FDV", "FEXT16.FDV", "FJQ216.FDV",
                                     "FHDD16.FDV"};
}

uint8_t Font16KindOf(const char* name) {
  for (uint8_t i = 0; i < 5; ++i)
    if (StrEq(name, kFont16Names[i])) return i;
  // A name outside the table counts as kFxms16, so callers cannot tell an unknown driver from that
  // one by the kind.
  return kFxms16;
}

uint8_t DisplayKindOf(const char* name) {
  if (StartsWith(name, "EGA")) return 1;
  if (StrEq(name, "HGC.DDV")) return 2;
  return 0;
}

BuiltinDriver BuiltinFont16(const char* name) {
  if (StrEq(name, "FXMS16.FDV")) return kBuiltinFxms16;
  if (StrEq(name, "FEXT16.FDV")) return kBuiltinFext16;
  if (StrEq(name, "FRAM16.FDV")) return kBuiltinFram16;
  if (StrEq(name, "FJQ216.FDV")) return kBuiltinFjq216;
  return kBuiltinNone;
}

BuiltinDriver BuiltinDisplay(uint8_t display_kind, const char* name) {
  if (display_kind == 1) return kBuiltinEga;
  if (display_kind == 2) return kBuiltinHgc;
  if (StrEq(name, "VGA.DDV")) return kBuiltinVga;
  return kBuiltinSvga;
}

bool ForceExtension(const char* in, const char* ext, char* out, size_t cap) {
  const char* base = in;
  for (const char* p = in; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  size_t n = 0;
  while (base[n] && base[n] != '.') ++n;
  const size_t ne = StrLen(ext);
  // ext brings its own dot: FXMS16 with .FDV needs 6 + 4 + 1 = 11 bytes of cap.
  if (n == 0 || n > 8 || n + ne + 1 > cap) {
    if (cap) out[0] = '\0';
    return false;
  }
  for (size_t i = 0; i < n; ++i) out[i] = base[i];
  for (size_t i = 0; i <= ne; ++i) out[n + i] = ext[i];
  return true;
}

}  // namespace jq
