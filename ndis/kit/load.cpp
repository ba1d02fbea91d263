// The kit's load-time logic (see kit/load.h).
#include <common/protman.h>
#include <ndis/config.h>
#include <ndis/ini.h>
#include <rt/print.h>

#include "kit/kit.h"
#include "kit/load.h"

namespace kit::load {

// Turns the driver's PROTOCOL.INI section and the DOS date into load-time settings, and formats
// the configuration report. reset_settings must run before process_protocol_ini, whose keyword
// handlers fill g_settings; adapter selection reads it afterwards. Handlers answer null on success
// or a message, which is passed up and ends the load. The code and its data are marked as
// initialisation part, which the receive ring later overlays, so nothing here may be used once the
// ring is laid out.
Settings g_settings RT_INIT_DATA;

namespace {

const char kUnknownKeyword[] RT_INIT_RODATA = "!! Unknown Keyword in PROTOCOL.INI\r\n";
const char kNoSection[] RT_INIT_RODATA = "!! My DRIVERNAME not in PROTOCOL.INI\r\n";
const char kNodeSyntax[] RT_INIT_RODATA = "!! SYNTAX ERROR: SelectCardID = 'xxxxxxxxxxxx'\r\n";

// DRIVERNAME has no handler because it has already served to find the section; listing it keeps it
// from being reported as unknown. The null name ends the table.
const Keyword kKitKeywords[] RT_INIT_RODATA = {
    {"DRIVERNAME", nullptr},
    {"NODEADDRESS", keyword_node_address},
    {nullptr, nullptr},
};

RT_INIT const Keyword* find_in(const Keyword* table, const char* kw) {
  for (; table->name; ++table)
    if (common::NamesEqualNoCase(table->name, 16, kw, 16)) return table;
  return nullptr;
}

RT_INIT int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

RT_INIT bool leap(uint16_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Entry 0 is a filler so that the month number, 1 to 12, is the index.
const uint8_t kMonthDays[13] RT_INIT_RODATA = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

RT_INIT void reset_settings() {
  for (auto& b : g_settings.nodeAddress) b = 0xFF;
}

RT_INIT const char* process_protocol_ini(FarAddr first, const char* instanceName) {
  FarAddr sec = ndis::ini_find_driver_section(first, instanceName);
  if (sec.is_null()) return kNoSection;
  char name[16];
  ndis::ini_module_name(sec, name);
  for (size_t i = 0; i < sizeof name; ++i) t.cc.CcName[i] = name[i];
  for (ndis::KeywordWalk w(sec); w; w.next()) {
    const FarAddr kw = w.kw;
    char key[16];
    ndis::ini_keyword_name(kw, key);
    const Keyword* k = find_in(kKitKeywords, key);
    // The kit's table is searched first, so a chip layer cannot override a kit keyword.
    if (!k) k = find_in(chip::kKeywords, key);
    if (!k) return kUnknownKeyword;
    if (!k->handler) continue;
    if (const char* msg = k->handler(kw)) return msg;
  }
  return nullptr;
}

RT_INIT const char* keyword_node_address(FarAddr kw) {
  FarAddr p = ndis::ini_param(kw, 0);
  if (p.is_null() || ndis::ini_param_type(p) != common::PARAM_STRING) return kNodeSyntax;
  char s[16];
  size_t len = ndis::ini_param_string(p, s, sizeof s);
  // Two quotes and twelve digits make 14 characters; the digit pairs run from s[1], s[2] to s[11],
  // s[12].
  if (len != 14 || s[0] != '\'' || s[13] != '\'') return kNodeSyntax;
  uint8_t a[6];
  for (int i = 0; i < 6; ++i) {
    int hi = hex_digit(s[1 + 2 * i]), lo = hex_digit(s[2 + 2 * i]);
    if (hi < 0 || lo < 0) return kNodeSyntax;
    a[i] = uint8_t(hi << 4 | lo);
  }
  // Copied only after all six bytes have parsed, so a syntax error leaves the setting unchanged.
  for (int i = 0; i < 6; ++i) g_settings.nodeAddress[i] = a[i];
  return nullptr;
}

RT_INIT int parse_auto_disable_enable(FarAddr kw) {
  FarAddr p = ndis::ini_param(kw, 0);
  if (p.is_null() || ndis::ini_param_type(p) != common::PARAM_STRING) return -1;
  char s[16];
  ndis::ini_param_string(p, s, sizeof s);
  const char* v = s;
  if (*v == '"' || *v == '\'') ++v;
  char u[5];
  // Only the first four letters count, in either case: 'Disabled' becomes DISA and answers 1.
  for (int i = 0; i < 4; ++i) u[i] = common::AsciiUpper(v[i] ? v[i] : ' ');
  u[4] = 0;
  static const char kWords[3][5] RT_INIT_RODATA = {"AUTO", "DISA", "ENAB"};
  for (int w = 0; w < 3; ++w) {
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && u[i] == kWords[w][i];
    if (same) return w;
  }
  return -1;
}

RT_INIT bool next_instance_name(char name[9], uint8_t dollar) {
  // First call only: with dollar 6, "KELGN2$" becomes "KELGN21$" and the increment below makes it
  // "KELGN22$". Later calls find a digit here and just increment it, passing from '9' to ':' and
  // on up to '~'.
  if (name[dollar] == '$') {
    if (dollar + 2 >= 9) return false;
    name[dollar] = '1';
    name[dollar + 1] = '$';
    name[dollar + 2] = 0;
  }
  if (uint8_t(name[dollar]) >= 0x7E) return false;
  ++name[dollar];
  return true;
}

RT_INIT uint32_t date_to_seconds(uint16_t year, uint8_t month, uint8_t day) {
  uint32_t days = 0;
  for (uint16_t y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
  // Keeps the loop below inside kMonthDays.
  if (month > 12) month = 12;
  for (uint8_t m = 1; m < month; ++m) days += kMonthDays[m];
  // 1 March 2000: 10957 days for the years, 59 for January and February and 1 leap day give 11017,
  // or 951868800 seconds.
  if (month > 2 && leap(year)) ++days;
  if (day) days += day - 1u;
  return days * 86400u;
}

RT_INIT size_t format_port_line(char* out, size_t size, uint16_t io, uint8_t irq, const uint8_t m[6]) {
  return size_t(rt::snprintf(out, size, "Port=%04X, IRQ=%02X, ID=%02X:%02X:%02X:%02X:%02X:%02X\r\n", io, irq, m[0],
                             m[1], m[2], m[3], m[4], m[5]));
}

RT_INIT size_t format_speed_line(char* out, size_t size, uint16_t mbps, uint8_t duplex, uint8_t field) {
  char sp[8];
  // The M takes one column of the field: with field 5, 100 prints as " 100M". The width is a
  // minimum, so 1000 is never cut.
  rt::snprintf(sp, sizeof sp, "%*uM", int(field) - 1, unsigned(mbps));
  return size_t(rt::snprintf(out, size, "Line Speed=%s, FullDuplex Function=%s\r\n\n", sp,
                             duplex == 2 ? "Enable " : "Disable"));
}

RT_INIT size_t format_absent(char* out, size_t size, const uint8_t m[6]) {
  return size_t(rt::snprintf(out, size, "Error: The specified card with ID '%02X%02X%02X%02X%02X%02X' is absent or bound!\r\n",
                             m[0], m[1], m[2], m[3], m[4], m[5]));
}

}  // namespace kit::load
