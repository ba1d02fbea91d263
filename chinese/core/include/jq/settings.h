// The installation's settings (MOLA.INI, the command line) and their reader.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <jq/kernel_config.h>

namespace jq {

constexpr size_t kPathMax = 65;      // a DOS path of 64 characters and its NUL
constexpr size_t kIniLineBuf = 131;  // a line is read 130 characters at a time

struct Settings {
  // [SYSTEM]
  uint8_t translate = 1;     // CCDOSPROMPT: 0 off, 1 on
  uint8_t language = 1;      // 1 Chinese, 0 English
  uint8_t use_b000 = kcfg::kSet;
  uint8_t cursor = 3;
  uint8_t cc_mouse = 2;
  uint8_t ascii_tab = 1, clock = 1, direct_video = 1, ex_direct_video = 1, auto_chinese = 1;
  // [VIDEO]
  char video_drv[kPathMax] = "VGA.DDV";
  bool video_configured = false;
  uint8_t display_kind = 0;
  uint16_t text_mode = 0x12;
  uint8_t hires = kcfg::kSet;
  uint8_t scroll = 2;
  bool scroll_configured = false;
  uint8_t char_blink = 0, graph_cursor = 0;
  // [INPUT]
  uint8_t biaodian = 0, digit = 0, numpad = 1;
  uint8_t spdos_kind = 2;
  char spdos_major = '5', spdos_minor = '1';
  // [PROMPT]
  uint8_t prompt_style = 1, back_color = 0x70, symb_color = 4, hanzi_color = 0, name_color = 1,
          norm_color = 4;
  // [KEYBOARD]
  uint8_t syskey = 1;    // index in the SYSKEY table (R_SHIFT)
  uint8_t inputkey = 0;  // index in the INPUTKEY table ("<ALT>F?")
  uint8_t asciikey = 9;  // F10: n - 1
  // [FONT]
  char sys16[kPathMax] = "";
  char asc24[kPathMax] = "", sym24[kPathMax] = "", sys24[kPathMax] = "", usr16[kPathMax] = "";
  char font16_drv[kPathMax] = "";
  uint8_t font16_kind = 0;
  bool font16_auto = true;  // SYS16DRV absent or AUTO: no warning before the automatic choice
  char font24_drv[kPathMax] = "";
  // Found by LoadConfig.
  char store_path[kcfg::kStorePathLen] = "";
};

struct SysKey {
  const char* name;
  uint8_t make, brk;
  uint16_t shift, word;
  const char* label;  // GB2312
};
struct InputKey {
  const char* name;
  uint8_t shift;
  uint16_t first;
  const char* label;
};
extern const SysKey kSysKeys[7];
extern const InputKey kInputKeys[4];

// Where the INI text comes from: the reader hands out lines of at most
// cap - 1 bytes (NUL-terminated) and starts again from the top on rewind.
struct IniSource {
  void* ctx;
  bool (*rewind)(void* ctx);
  // false at the end of the text
  bool (*read_line)(void* ctx, char* buf, size_t cap);
  // whether a file exists (for the font paths); null: none does
  bool (*exists)(void* ctx, const char* path);
  // a value (of `key`) that does not fit its setting and is not used;
  // null: nothing is told
  void (*too_long)(void* ctx, const char* key) = nullptr;
};

// One line as the reader looks at it: cut at ';', CR or LF, trailing blanks
// and tabs dropped, ASCII upper-cased (two-byte characters unchanged).
void NormaliseIniLine(char* line);
// Reads the six sections into `s` in the order [SYSTEM], [VIDEO], [INPUT],
// [PROMPT], [KEYBOARD], [FONT] (each found by rewinding and looking for
// the first header of its name). prog_dir and work_dir end in a backslash.
// Values longer than their field are refused (the setting keeps its value)
// and told through src.too_long.
void ReadIni(const IniSource& src, const char* prog_dir, const char* work_dir, Settings& s);
// The font path rule for SYS16, ASC24, SYM24, SYS24: a value with a
// backslash as it stands, else <dir>FONT\<value> when that exists, else
// <dir><value>. false when the result would not fit kPathMax.
bool ResolveFontPath(const IniSource& src, const char* prog_dir, const char* value, char* out);
// The display-driver name after the overrides: ForceExtension ".DDV" and
// the display kind. false (name unchanged) when the name does not make an
// 8.3 file name.
bool FixDisplayDriver(Settings& s);

// Bounded string helpers (portable code keeps clear of the C library).
size_t StrLen(const char* s);
bool StrEq(const char* a, const char* b);
bool StartsWith(const char* s, const char* prefix);
// Copies src into dst of cap bytes; false (dst = "") when it does not fit.
bool CopyStr(char* dst, size_t cap, const char* src);
// dst = a + b; false (dst = "") when it does not fit.
bool Concat(char* dst, size_t cap, const char* a, const char* b);
char UpperAscii(char c);

}  // namespace jq
