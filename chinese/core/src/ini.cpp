// MOLA.INI: the section readers and the font-path rules.
#include <jq/driver.h>
#include <jq/settings.h>

namespace jq {

// Reads the INI text into Settings, one section at a time. Each section reader rewinds the source,
// looks for its header and then takes key lines until the next header or the end of the text. All
// readers share one line buffer, and KeyValue cuts the value out of it in place, so a value must
// be used or copied before the next line is read. A key that is absent, or whose value is not
// recognised, leaves the setting as it was.
const SysKey kSysKeys[7] = {
    {"L_SHIFT", 0x2A, 0xAA, 0x0002, 0x0000, "左<Shift>"},
    {"R_SHIFT", 0x36, 0xB6, 0x0001, 0x0000, "右<Shift>"},
    {"L_CTRL", 0x1D, 0x9D, 0x0104, 0x0000, "左<Ctrl>"},
    {"R_CTRL", 0x00, 0x00, 0x0004, 0x0000, "右<Ctrl>"},
    {"F11", 0x57, 0xD7, 0x0000, 0x8500, "< F11 >"},
    {"F12", 0x58, 0xD8, 0x0000, 0x8600, "< F12 >"},
    {"C_SPACE", 0x00, 0x00, 0x0104, 0x3920, "Ctrl+空格"},
};
// Settings keep only the index of an entry, so the order must agree with the defaults there. Names
// are compared with upper-cased values that end at the first blank, so they must be upper-case and
// hold no blanks.
const InputKey kInputKeys[4] = {
    {"<ALT>F?", 0x08, 0x6800, "<Alt> →"},
    {"<CTRL>F?", 0x04, 0x5E00, "<Ctrl> →"},
    {"<CTRL><ALT>?", 0x0C, 0x7800, "<Ctrl><Alt> →"},
    {"<SHIFT>F?", 0x02, 0x5400, "<Shift> →"},
};

void NormaliseIniLine(char* line) {
  // One past the last byte kept so far; the line is cut here after the loop.
  size_t end = 0;
  for (size_t i = 0; line[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == ';' || c == '\r' || c == '\n') break;
    // The second byte is skipped unseen, because it may have the value of a lower-case letter, and
    // upper-casing it would make another character.
    if (c >= 0x80) {  // a two-byte character stays as it is
      end = i + 1;
      // Takes the second byte only when there is one, so a lone lead byte at the end of the text
      // does not carry the loop past the NUL.
      if (line[i + 1]) end = ++i + 1;
      continue;
    }
    line[i] = UpperAscii(char(c));
    end = i + 1;
  }
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  line[end] = '\0';
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value word of a key line, or null when the line is not `key`'s.
// In [PROMPT] key, '=' and value must stand apart.
const char* KeyValue(char* line, const char* key, bool spaced) {
  // A prefix match is not enough: SYS16DRV=AUTO starts with SYS16, but the next character is D and
  // not '=', so the answer is null. The line is changed only once the key has matched, which lets
  // the callers try one key after another on it.
  if (!StartsWith(line, key)) return nullptr;
  char* p = line + StrLen(key);
  if (spaced) {
    if (!IsBlank(*p)) return nullptr;
    while (IsBlank(*p)) ++p;
    if (*p != '=') return nullptr;
    ++p;
    // BACKCOLOR = 7 is taken, BACKCOLOR=7 is not.
    if (!IsBlank(*p)) return nullptr;
  } else {
    while (IsBlank(*p)) ++p;
    if (*p != '=') return nullptr;
    ++p;
  }
  while (IsBlank(*p)) ++p;
  // The value ends at the next blank. With nothing behind '=' it is an empty string, not null, so
  // the key still counts as found.
  char* v = p;
  while (*p && !IsBlank(*p)) ++p;
  *p = '\0';
  return v;
}

bool OneOf(const char* v, const char* a, const char* b, const char* c = nullptr,
           const char* d = nullptr) {
  return StrEq(v, a) || StrEq(v, b) || (c && StrEq(v, c)) || (d && StrEq(v, d));
}

// A decimal number up to max; false leaves *out alone.
bool Number(const char* v, unsigned max, uint8_t* out) {
  // Without this an empty value would pass as 0.
  if (!*v) return false;
  unsigned n = 0;
  for (; *v; ++v) {
    if (*v < '0' || *v > '9') return false;
    n = n * 10 + unsigned(*v - '0');
    // Checked after each digit, so n cannot grow past its type however long the text is. With max
    // 18, "19" fails at its second digit.
    if (n > max) return false;
  }
  *out = uint8_t(n);
  return true;
}

// Takes bare upper-case digits: "12" gives 12h, while "0X12" fails at the X. A refused value
// leaves *out alone.
bool Hex(const char* v, uint16_t* out) {
  if (!*v) return false;
  unsigned n = 0;
  for (; *v; ++v) {
    unsigned d;
    if (*v >= '0' && *v <= '9') d = unsigned(*v - '0');
    else if (*v >= 'A' && *v <= 'F') d = unsigned(*v - 'A' + 10);
    else return false;
    n = n * 16 + d;
    if (n > 0xFFFF) return false;
  }
  *out = uint16_t(n);
  return true;
}

// A word in neither list changes nothing.
void OnOff(const char* v, uint8_t* out) {
  if (OneOf(v, "1", "ON", "开")) *out = 1;
  else if (OneOf(v, "0", "OFF", "关")) *out = 0;
}

// Positions the source behind the first header line `header`; false when
// the text has none.
bool FindSection(const IniSource& src, const char* header, char* line) {
  // Starting from the top makes the order of the sections in the text irrelevant. A second section
  // with the same header is never reached.
  if (!src.rewind(src.ctx)) return false;
  while (src.read_line(src.ctx, line, kIniLineBuf)) {
    NormaliseIniLine(line);
    if (StrEq(line, header)) return true;
  }
  return false;
}

// The next key line of the section (null at its end).
bool NextKeyLine(const IniSource& src, char* line) {
  while (src.read_line(src.ctx, line, kIniLineBuf)) {
    NormaliseIniLine(line);
    // Comment lines are empty too once they have been cut at ';'.
    if (!line[0]) continue;
    // The header just read is used up, which does no harm because FindSection rewinds before the
    // next search.
    if (line[0] == '[') return false;
    return true;
  }
  return false;
}

void TooLong(const IniSource& src, const char* key) {
  if (src.too_long) src.too_long(src.ctx, key);
}

bool HasBackslash(const char* s) {
  for (; *s; ++s)
    if (*s == '\\') return true;
  return false;
}

void ReadSystem(const IniSource& src, Settings& s, char* line) {
  if (!FindSection(src, "[SYSTEM]", line)) return;
  while (NextKeyLine(src, line)) {
    const char* v;
    if ((v = KeyValue(line, "CCDOSPROMPT", false))) {
      // OFF selects English messages here; translation itself is turned off by 0, X or NO, and the
      // language then keeps its value.
      if (OneOf(v, "0", "X", "NO")) s.translate = 0;
      else if (OneOf(v, "1", "ENGLISH", "OFF", "英文")) s.translate = 1, s.language = 0;
      else if (OneOf(v, "2", "CHINESE", "ON", "中文")) s.translate = 1, s.language = 1;
    } else if ((v = KeyValue(line, "USEB000", false))) {
      if (OneOf(v, "1", "AUTO")) s.use_b000 = kcfg::kSet;
      else if (OneOf(v, "0", "NO", "X")) s.use_b000 = 0;
    } else if ((v = KeyValue(line, "CURSOR", false))) {
      // The result can be ignored, since Number writes only a value it accepts.
      Number(v, 18, &s.cursor);
    } else if ((v = KeyValue(line, "CCMOUSE", false))) {
      if (OneOf(v, "0", "X", "NO")) s.cc_mouse = 0;
      else if (OneOf(v, "1", "TEXT", "文本")) s.cc_mouse = 1;
      else if (OneOf(v, "2", "GRAPH", "图形")) s.cc_mouse = 2;
    } else if ((v = KeyValue(line, "ASCIITAB", false))) {
      OnOff(v, &s.ascii_tab);
    } else if ((v = KeyValue(line, "CLOCK", false))) {
      OnOff(v, &s.clock);
    } else if ((v = KeyValue(line, "DIRECTVIDEO", false))) {
      OnOff(v, &s.direct_video);
    } else if ((v = KeyValue(line, "EXDIRECTVIDEO", false))) {
      OnOff(v, &s.ex_direct_video);
    } else if ((v = KeyValue(line, "AUTOCHINESE", false))) {
      OnOff(v, &s.auto_chinese);
    }
  }
}

void ReadVideo(const IniSource& src, Settings& s, char* line) {
  if (!FindSection(src, "[VIDEO]", line)) return;
  while (NextKeyLine(src, line)) {
    const char* v;
    if ((v = KeyValue(line, "VIDEODRV", false))) {
      // AUTO and an empty value leave both the default name and video_configured untouched.
      if (!StrEq(v, "AUTO") && *v) {
        char tmp[kPathMax];
        // Tried on tmp first, because CopyStr empties its target when the text does not fit, and
        // the old name must survive that.
        if (CopyStr(tmp, sizeof tmp, v)) {
          CopyStr(s.video_drv, sizeof s.video_drv, tmp);
          s.video_configured = true;
        } else {
          TooLong(src, "VIDEODRV");
        }
      }
    } else if ((v = KeyValue(line, "TEXTMODE", false))) {
      Hex(v, &s.text_mode);
    } else if ((v = KeyValue(line, "HIRES", false))) {
      // The default is already on, so just the words for off are looked for.
      if (OneOf(v, "0", "NO", "X")) s.hires = 0;
    } else if ((v = KeyValue(line, "SCROLL", false))) {
      // scroll_configured is set only by a valid number, so a bad value still counts as not
      // configured.
      if (Number(v, 3, &s.scroll)) s.scroll_configured = true;
    } else if ((v = KeyValue(line, "CHARBLINK", false))) {
      OnOff(v, &s.char_blink);
    } else if ((v = KeyValue(line, "GRAPHCURSOR", false))) {
      OnOff(v, &s.graph_cursor);
    }
  }
}

void ReadInput(const IniSource& src, Settings& s, char* line) {
  if (!FindSection(src, "[INPUT]", line)) return;
  while (NextKeyLine(src, line)) {
    const char* v;
    if ((v = KeyValue(line, "BIAODIAN", false))) {
      if (OneOf(v, "0", "西", "ASCII", "西文")) s.biaodian = 0;
      else if (OneOf(v, "1", "中", "CHINESE", "中文")) s.biaodian = 1;
    } else if ((v = KeyValue(line, "DIGIT", false))) {
      Number(v, 8, &s.digit);
    } else if ((v = KeyValue(line, "NUMPAD", false))) {
      Number(v, 5, &s.numpad);
    } else if ((v = KeyValue(line, "SPDOSVER", false))) {
      if (StartsWith(v, "NT")) v += 2;
      // The tests run left to right and stop at the NUL, so short values are not read past their
      // end. NT6.0 becomes 6.0 and is stored as the characters '6' and '0' with kind 3.
      if (v[0] && v[1] == '.' && v[2] && !v[3]) {
        s.spdos_major = v[0];
        s.spdos_minor = v[2];
        // Another first digit still changes the version characters but keeps the kind set before.
        if (v[0] == '1') s.spdos_kind = 6;
        else if (v[0] == '5') s.spdos_kind = 2;
        else if (v[0] == '6') s.spdos_kind = 3;
      }
    }
  }
}

void ReadPrompt(const IniSource& src, Settings& s, char* line) {
  if (FindSection(src, "[PROMPT]", line)) {
    while (NextKeyLine(src, line)) {
      const char* v;
      uint8_t n;
      if ((v = KeyValue(line, "PMPTSTYLE", true))) {
        Number(v, 15, &s.prompt_style);
      } else if ((v = KeyValue(line, "BACKCOLOR", true))) {
        // The colour goes into the high four bits, as in a text attribute: 7 becomes 70h.
        if (Number(v, 7, &n)) s.back_color = uint8_t(n * 16);
      } else if ((v = KeyValue(line, "SYMBCOLOR", true))) {
        Number(v, 15, &s.symb_color);
      } else if ((v = KeyValue(line, "HANZICOLOR", true))) {
        Number(v, 15, &s.hanzi_color);
      } else if ((v = KeyValue(line, "NAMECOLOR", true))) {
        Number(v, 15, &s.name_color);
      } else if ((v = KeyValue(line, "NORMCOLOR", true))) {
        Number(v, 15, &s.norm_color);
      }
    }
  }
  // Done after the loop, so BACKCOLOR and PMPTSTYLE may come in either order: background 0 forces
  // style 0. It also runs when the section is absent.
  if (s.back_color == 0) s.prompt_style = 0;
}

void ReadKeyboard(const IniSource& src, Settings& s, char* line) {
  if (!FindSection(src, "[KEYBOARD]", line)) return;
  while (NextKeyLine(src, line)) {
    const char* v;
    if ((v = KeyValue(line, "SYSKEY", false))) {
      for (uint8_t i = 0; i < 7; ++i)
        if (StrEq(v, kSysKeys[i].name)) s.syskey = i;
    } else if ((v = KeyValue(line, "INPUTKEY", false))) {
      for (uint8_t i = 0; i < 4; ++i)
        if (StrEq(v, kInputKeys[i].name)) s.inputkey = i;
    } else if ((v = KeyValue(line, "ASCIIKEY", false))) {
      uint8_t n;
      // F10 gives 9. F1 is refused by the lower limit and F11 by Number; n is looked at only after
      // Number has set it.
      if (v[0] == 'F' && Number(v + 1, 10, &n) && n >= 2) s.asciikey = uint8_t(n - 1);
    }
  }
}

void ReadFont(const IniSource& src, const char* prog_dir, const char* work_dir, Settings& s,
              char* line) {
  if (!FindSection(src, "[FONT]", line)) return;
  while (NextKeyLine(src, line)) {
    const char* v;
    char tmp[kPathMax];
    if ((v = KeyValue(line, "SYS16", false))) {
      // The path is built in tmp, so one that does not fit leaves the earlier setting in place.
      if (ResolveFontPath(src, prog_dir, v, tmp)) CopyStr(s.sys16, kPathMax, tmp);
      else TooLong(src, "SYS16");
    } else if ((v = KeyValue(line, "ASC24", false))) {
      if (ResolveFontPath(src, prog_dir, v, tmp)) CopyStr(s.asc24, kPathMax, tmp);
      else TooLong(src, "ASC24");
    } else if ((v = KeyValue(line, "SYM24", false))) {
      if (ResolveFontPath(src, prog_dir, v, tmp)) CopyStr(s.sym24, kPathMax, tmp);
      else TooLong(src, "SYM24");
    } else if ((v = KeyValue(line, "SYS24", false))) {
      if (ResolveFontPath(src, prog_dir, v, tmp)) CopyStr(s.sys24, kPathMax, tmp);
      else TooLong(src, "SYS24");
    } else if ((v = KeyValue(line, "USR16", false))) {
      // USR16 belongs to the work directory, unlike the other fonts, and no file is looked for.
      // The FONT directory is used only when both directories are the same text.
      bool ok;
      if (HasBackslash(v)) ok = CopyStr(tmp, kPathMax, v);
      else if (StrEq(work_dir, prog_dir))
        ok = Concat(tmp, kPathMax, work_dir, "FONT\\") && Concat(tmp, kPathMax, tmp, v);
      else ok = Concat(tmp, kPathMax, work_dir, v);
      if (ok) CopyStr(s.usr16, kPathMax, tmp);
      else TooLong(src, "USR16");
    } else if ((v = KeyValue(line, "SYS16DRV", false))) {
      if (StrEq(v, "AUTO")) {
        s.font16_auto = true;
      } else if (ForceExtension(v, ".FDV", tmp, sizeof tmp)) {
        CopyStr(s.font16_drv, kPathMax, tmp);
        // Looked up after the extension is forced, so FRAM16 alone also finds FRAM16.FDV. Clearing
        // font16_auto then marks the driver as chosen by the user.
        s.font16_kind = Font16KindOf(tmp);
        s.font16_auto = false;
      }
    } else if ((v = KeyValue(line, "SYS24DRV", false))) {
      // A name that does not make an 8.3 file name is passed over without a call to TooLong.
      if (!StrEq(v, "AUTO") && ForceExtension(v, ".FDV", tmp, sizeof tmp))
        CopyStr(s.font24_drv, kPathMax, tmp);
    }
  }
}

}  // namespace

bool ResolveFontPath(const IniSource& src, const char* prog_dir, const char* value, char* out) {
  if (HasBackslash(value)) return CopyStr(out, kPathMax, value);
  // The second Concat appends to its own output, so Concat must go on accepting dst as its first
  // operand. When the path does not fit, or the source has no exists function, the shorter path
  // below is used.
  if (Concat(out, kPathMax, prog_dir, "FONT\\") && Concat(out, kPathMax, out, value) &&
      src.exists && src.exists(src.ctx, out))
    return true;
  // This path is not checked for existence, so true means only that it fits.
  return Concat(out, kPathMax, prog_dir, value);
}

void ReadIni(const IniSource& src, const char* prog_dir, const char* work_dir, Settings& s) {
  // Shared by all six readers, each of which is done with its contents before the next one starts.
  char line[kIniLineBuf];
  ReadSystem(src, s, line);
  ReadVideo(src, s, line);
  ReadInput(src, s, line);
  ReadPrompt(src, s, line);
  ReadKeyboard(src, s, line);
  ReadFont(src, prog_dir, work_dir, s, line);
}

bool FixDisplayDriver(Settings& s) {
  char tmp[kPathMax];
  // Also drops a directory or drive in front of the name.
  if (!ForceExtension(s.video_drv, ".DDV", tmp, sizeof tmp)) return false;
  CopyStr(s.video_drv, sizeof s.video_drv, tmp);
  // Must follow the copy: HGC is recognised only in its full form HGC.DDV.
  s.display_kind = DisplayKindOf(s.video_drv);
  return true;
}

}  // namespace jq
