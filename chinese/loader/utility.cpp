// The utility switches: /L, /V, /16, /24, /CK, /SP and /IW.
#include <jq/display.h>
#include <jq/probe.h>
#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/print.h>

#include "loader.h"

namespace jq {

namespace {

struct ModeInfo {
  uint8_t cls;
  uint16_t width, height;
  uint8_t cols, rows, font, lines, size;
};

// The answer points to the record with DS:SI; it is copied out before any field is read. On false,
// m is unchanged.
bool ModeRecordInfo(uint16_t mode, ModeInfo& m) {
  rt::Regs r;
  r.ax = 0xDB1E;
  r.bx = mode;
  r.dx = 1;
  rt::intr<0x10>(r);
  if (r.ax != 0xFFFF) return false;
  ModeRecord rec;
  rt::far_copy_in(&rec, rt::FarPtr(r.ds, r.si), sizeof rec);
  // Bit 7 is not part of the colour class that Colours expects.
  m.cls = rec.flags & 0x7F;
  m.width = rec.width;
  m.height = rec.height;
  m.cols = rec.cols;
  // The record holds the last row's index: 24 becomes 25 rows.
  m.rows = uint8_t(rec.rows_minus1 + 1);
  m.font = rec.font_height;
  m.lines = rec.row_lines;
  // The table shows two glyph sizes, so a font height of 24 or more counts as 24 and anything
  // lower as 16.
  m.size = rec.font_height >= 24 ? 24 : 16;
  return true;
}

unsigned Colours(uint8_t cls) { return cls == 0 ? 2 : cls == 1 ? 4 : cls == 2 ? 16 : 256; }

const char kTableHead[] =
    "┏━━━━━┯━━━━┯━━━━┯━━┯━━━━━━━━━┓\n"
    "┃BIOS模式号│ 行 x 列│汉字大小│行高│图形分辨率 x颜色数┃\n"
    "┠─────┼────┼────┼──┼─────────┨\n";
const char kTableFoot[] = "┗━━━━━┷━━━━┷━━━━┷━━┷━━━━━━━━━┛\n";

void Row(uint16_t mode, const ModeInfo& m) {
  Printf("┃   %03Xh   │%3d x %2d│ %2d x %2d│ %2d │ %4d x %3d x %3d ┃\n", mode, m.cols, m.rows, m.size,
         m.font, m.lines, m.width, m.height, Colours(m.cls));
}

void VideoUsage(uint16_t state) {
  if (state == 1) {
    Print("Kesh兼容汉字系统V3.2改进版 \xFE 显示模式设置方法:\n\n"
          "    JQ /V           显示当前模式号\n"
          "    JQ <模式号>     设置显示模式(模式号首字必须为数字)\n"
          "    JQ /V <模式号>  设置显示模式(十六进制)\n"
          "    JQ /L           列出所有可用汉字模式\n"
          "    JQ /16          设置16点汉字显示\n"
          "    JQ /24          设置24点汉字显示\n");
  } else {
    Print("MOLA V3.1 Garnet Mini Version \xFE Video mode utilitity usage:\n\n"
          "    JQ /V           Lists current mode\n"
          "    JQ <Mode>       Sets video mode (MUST start with digit)\n"
          "    JQ /V <Mode>    Sets video mode (Hex)\n"
          "    JQ /L           Lists all Chinese modes\n"
          "    JQ /16          Sets display font to 16x16 Dots\n"
          "    JQ /24          Sets display font to 24x24 Dots\n");
  }
}

// One hexadecimal number below 200h.
bool HexMode(const char* t, uint16_t& mode) {
  // An empty text is not a number. On any failure mode is left unset, so callers must test the
  // result first.
  if (!*t) return false;
  unsigned v = 0;
  for (; *t; ++t) {
    const char c = UpperAscii(*t);
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return false;
    v = v * 16 + d;
    // Tested after each digit, so a long text cannot overflow v: "1FF" passes, "200" fails, and
    // leading zeros do no harm.
    if (v >= 0x200) return false;
  }
  mode = uint16_t(v);
  return true;
}

// The pieces are strings because a GB2312 line character takes two bytes. The Chinese rule is 7 x
// 2 + 2 + 19 x 2 = 54 bytes and the other 26 + 1 + 40 = 67, both well inside the buffer. Wider
// rules would need a larger one.
void KbRule(const char* left, const char* tee, const char* right, int n1, int n2) {
  char line[200];
  size_t at = 0;
  const size_t l = StrLen(left), t = StrLen(tee);
  for (int i = 0; i < n1; ++i, at += l) memcpy(line + at, left, l);
  memcpy(line + at, tee, t);
  at += t;
  for (int i = 0; i < n2; ++i, at += StrLen(right)) memcpy(line + at, right, StrLen(right));
  line[at++] = '\n';
  line[at] = '\0';
  Print(line);
}

void PrintSpdos(char major, char minor) {
  // Major version 1 is shown with the NT prefix. Both arguments are ASCII digits, not numbers.
  Printf("MOLA V3.1当前对SPDOS(WPS)仿真版本号为 SPDOS %sV%c.%c版\r\n", major == '1' ? "NT " : "", major, minor);
}

// Asks the resident for its present setting, so it may be called just after SpdosVersionCommand
// has found one.
void SpdosHelp() {
  Print("Kesh标准汉字系统V3.2袖珍版 \xFE SPDOS(WPS)仿真版本号设置方法:\r\n\r\n"
        "    JQ /SP <SPDOS主版本号>.<次版本号>\r\n\r\n");
  rt::Regs r;
  r.ax = 0x2102;
  rt::intr<0x16>(r);
  PrintSpdos(char(r.dh), char(r.dl));
}

// ---- files for /IW ----

struct LineFile {
  uint16_t handle;
  char buf[256];
  // pos is the next byte to hand out and len the bytes held; when they are equal the buffer is
  // used up. A zeroed struct therefore reads from the file at once.
  uint16_t len, pos;
  // Tells a failed read from the end of the file, since ReadLine can return 0 for both.
  bool error;
};

// A line as fgets reads it: up to cap - 1 bytes or through the LF.
size_t ReadLine(LineFile& f, char* out, size_t cap) {
  size_t n = 0;
  while (n + 1 < cap) {
    if (f.pos == f.len) {
      uint16_t got = 0;
      if (rt::dos::read(f.handle, f.buf, sizeof f.buf, got)) {
        f.error = true;
        break;
      }
      if (got == 0) break;
      f.len = got;
      f.pos = 0;
    }
    const char c = f.buf[f.pos++];
    out[n++] = c;
    if (c == '\n') break;
  }
  out[n] = '\0';
  return n;
}

bool WriteAll(uint16_t h, const char* s, size_t n) {
  uint16_t done = 0;
  // DOS reports a full disk as success with a smaller count, so the count is compared as well.
  return rt::dos::write(h, s, uint16_t(n), done) == 0 && done == n;
}

// The comparison starts at each position in turn; an empty s contains nothing.
bool Contains(const char* s, const char* w) {
  for (; *s; ++s)
    if (StartsWith(s, w)) return true;
  return false;
}

// "DEVICE" '=' the program's path, upper-cased, blanks allowed around '='.
bool IsOurDevice(const char* line) {
  char up[170];
  size_t n = 0;
  // Both sides have to be upper case: ProgramPath has already converted the program's path.
  for (; line[n] && n + 1 < sizeof up; ++n) up[n] = UpperAscii(line[n]);
  up[n] = '\0';
  const char* p = up;
  while (*p == ' ' || *p == '\t') ++p;
  if (!StartsWith(p, "DEVICE")) return false;
  p += 6;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '=') return false;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  const size_t k = StrLen(g.prog_path);
  // An empty program path must match nothing, or every DEVICE line would pass as ours and be
  // dropped.
  if (!k || !StartsWith(p, g.prog_path)) return false;
  // The path has to end here, so a longer name that merely begins with it is not taken for this
  // program.
  const char e = p[k];
  return e == '\0' || e == '\r' || e == '\n' || e == ' ' || e == '\t';
}

// DOS does not rename onto an existing file, so callers move or delete the target first.
bool Rename(const char* from, const char* to) {
  rt::Regs r;
  r.ah = 0x56;
  r.dx = uint16_t(uintptr_t(from));
  r.di = uint16_t(uintptr_t(to));
  rt::intr<0x21>(r);
  return !r.cf();
}

bool Exists(const char* path) {
  uint16_t h;
  if (rt::dos::open(path, rt::dos::kRead, h)) return false;
  rt::dos::close(h);
  return true;
}

// Writes the new SYSTEM.INI into `tmp`.
bool WriteNewIni(const char* ini, const char* tmp) {
  // Works in two passes over one open file. The first copies through the [386Enh] header, the new
  // lines are inserted there, and the second copies the rest without the lines of an earlier
  // installation. On failure the partial output is removed.
  LineFile in{};
  if (rt::dos::open(ini, rt::dos::kRead, in.handle)) return false;
  uint16_t out;
  if (rt::dos::create(tmp, 0, out)) {
    rt::dos::close(in.handle);
    return false;
  }
  bool ok = true;
  char line[168];
  size_t n;
  bool at_line_start = true;
  while (ok && (n = ReadLine(in, line, sizeof line)) != 0) {
    ok = WriteAll(out, line, n);
    // A later piece of a long line could begin with the same text, so the header counts just at a
    // line start.
    const bool section = at_line_start && StartsWith(line, "[386Enh]");
    at_line_start = line[n - 1] == '\n';
    if (section) break;
  }
  // Closes an unfinished last line, so that the added text begins on a line of its own.
  if (ok && !at_line_start) ok = WriteAll(out, "\n", 1);
  char add[200];
  rt::snprintf(add, sizeof add,
               ";; --- The follows line added by MOLA Garnet Mini V3.1\ndevice=%s\n;; --- MOLA Garnet Mini V3.1\n",
               g.prog_path);
  if (ok) ok = WriteAll(out, add, StrLen(add));
  bool keep = true;  // whether the piece being read belongs to a kept line
  at_line_start = true;
  while (ok && (n = ReadLine(in, line, sizeof line)) != 0) {
    // Decided at the start of a line and kept for its further pieces, so a long line is copied or
    // dropped whole. Dropping the old comments and our own DEVICE line keeps repeated
    // installations from piling up.
    if (at_line_start) keep = !((line[0] == ';' && Contains(line, "MOLA")) || IsOurDevice(line));
    if (keep) ok = WriteAll(out, line, n);
    at_line_start = line[n - 1] == '\n';
  }
  // A read error ends the loops just like the end of the file; without this test a shortened copy
  // would replace SYSTEM.INI.
  if (in.error) ok = false;
  rt::dos::close(in.handle);
  // Closing can fail while the last data is written, so it counts too.
  if (rt::dos::close(out)) ok = false;
  if (!ok) rt::dos::remove(tmp);
  return ok;
}

}  // namespace

// Without a resident copy it prints the current mode alone. Otherwise the resident supplies a list
// of mode words at DS:BX, CX entries long, and each is looked up separately through
// ModeRecordInfo.
void ListModesCommand() {
  const uint16_t state = ResidentState();
  const uint8_t mode = CurrentMode();
  if (state == 0) {
    Printf("Current Video Mode: %02x Hex\n", mode);
    return;
  }
  rt::Regs r;
  r.ax = 0xDB1E;
  r.bx = mode;
  r.dx = 1;
  rt::intr<0x10>(r);
  Print("                       系统显示模式表:\n");
  Print(kTableHead);
  if (r.ax == 0xFFFF) {
    const uint16_t seg = r.ds, list = r.bx, n = r.cx;
    for (uint16_t i = 0; i < n; ++i) {
      const uint16_t m = rt::far_read16(rt::FarPtr(seg, uint16_t(list + 2 * i)));
      ModeInfo info;
      // Zero entries and modes without a record are left out of the table.
      if (m && ModeRecordInfo(m, info)) Row(m, info);
    }
  }
  Print(kTableFoot);
}

// An empty text reports the current mode, a valid number sets it, and anything else prints the
// usage. The full table row needs a resident in state 1 and a record for the mode.
void VideoModeCommand(const char* text) {
  const uint16_t state = ResidentState();
  const uint8_t current = CurrentMode();
  uint16_t mode;
  if (!*text) {
    ModeInfo info;
    if (state == 1 && ModeRecordInfo(current, info)) {
      Print("                       当前显示模式:\n");
      Print(kTableHead);
      Row(current, info);
      Print(kTableFoot);
    } else {
      Printf("Current Video Mode: %02x Hex\n", current);
    }
  } else if (HexMode(text, mode)) {
    rt::Regs r;
    // Numbers below 100h fit the BIOS call, with AH = 0 and the mode in AL. From 100h on they are
    // VESA modes: 103h goes in BX to function 4F02h.
    if (mode < 0x100) {
      r.ax = mode;
    } else {
      r.ax = 0x4F02;
      r.bx = mode;
    }
    rt::intr<0x10>(r);
  } else {
    VideoUsage(state);
  }
}

// Stores the record number for text mode 3, the same request SelectTextRecord makes, then sets
// mode 3 so that the choice takes effect. Without a resident it does nothing.
void FontSizeCommand(uint8_t size) {
  if (ResidentState() == 0) return;
  rt::Regs r;
  r.ax = 0xDB1E;
  r.dh = 1;
  r.dl = size == 24 ? 0x10 : 0x06;
  r.bx = 3;
  rt::intr<0x10>(r);
  if (r.ax != 0xFFFF) return;
  r = rt::Regs();
  r.ax = 0x0003;
  rt::intr<0x10>(r);
}

void ReportSystem() {
  const Probes& p = g.probe;
  const bool cn = g.language == 1;
  // Both sizes are in paragraphs of 16 bytes, 64 to the KB. The rows below add one decimal from
  // the remainder: 1000 paragraphs are 16000 bytes, and 1000 / 64 = 15 with 40 left, 400 / 64 = 6,
  // so 15.6 KB.
  const uint32_t conv = uint32_t(p.conv_paras) * 16, umb = uint32_t(p.umb_largest) * 16;
  const char* svga = p.adapter > 4 ? "SVGA" : "";
  if (cn) {
    KbRule("━", "┯", "━", 7, 19);
    Printf("   DOS 版本号 │ %d.%d\t\t%s\n", p.dos_major, p.dos_minor,
           p.win_enhanced ? "[ 在 Windows 的 DOS 窗中 ]" : "");
    KbRule("─", "┼", "─", 7, 19);
    Printf("       处理器 │ %s\n", CpuName());
    Printf("       显示卡 │ %s %s\n", AdapterText(), svga);
    KbRule("─", "┼", "─", 7, 19);
    Printf(" 空闲常规内存 │ %6ld 字节 \t[ %3d.%d KB ]\n", long(conv), p.conv_paras / 64, (p.conv_paras % 64) * 10 / 64);
    Printf(" 空闲上位内存 │ %6ld 字节 \t[ %3d.%d KB ]\n", long(umb), p.umb_largest / 64, (p.umb_largest % 64) * 10 / 64);
    Printf(" XMS 扩展内存 │ %6d KB\n", p.xms_free_kb);
    Printf(" EMS 扩展内存 │ %6d KB \t%s\n", p.ems_free_kb, p.vcpi ? "[ VCPI存在 ]" : "");
    if (p.ext_kb) Printf("INT15扩展内存 │ %6d KB\n", p.ext_kb);
    KbRule("━", "┷", "━", 7, 19);
  } else {
    // Single-byte line characters, as this branch also runs where no Chinese text is displayed.
    KbRule("\xC4", "\xC2", "\xC4", 26, 40);
    Printf("              DOS Version \xB3 %d.%d\t\t%s\n", p.dos_major, p.dos_minor,
           p.win_enhanced ? "[ In Windows's DOS Prompt ]" : "");
    KbRule("\xC4", "\xC5", "\xC4", 26, 40);
    Printf("                      CPU \xB3 %s\n", CpuName());
    Printf("               Video Card \xB3 %s %s\n", AdapterText(), svga);
    KbRule("\xC4", "\xC5", "\xC4", 26, 40);
    Printf(" Free Conventional Memory \xB3 %6ld Bytes \t[ %3d.%d KB ]\n", long(conv), p.conv_paras / 64,
           (p.conv_paras % 64) * 10 / 64);
    Printf("  Free Upper Memory Block \xB3 %6ld Bytes \t[ %3d.%d KB ]\n", long(umb), p.umb_largest / 64,
           (p.umb_largest % 64) * 10 / 64);
    Printf("      Extend Memory (XMS) \xB3 %6d KB\n", p.xms_free_kb);
    Printf("      Extend Memory (EMS) \xB3 %6d KB \t\t%s\n", p.ems_free_kb, p.vcpi ? "[ VCPI Exists ]" : "");
    if (p.ext_kb) Printf("  Extend Memory (INT 15h) \xB3 %6d KB\n", p.ext_kb);
    KbRule("\xC4", "\xC1", "\xC4", 26, 40);
  }
}

// The version goes to the resident through INT 16h, so a copy has to answer first, with 3 in DH.
void SpdosVersionCommand(const char* text) {
  rt::Regs r;
  r.ax = 0xDB10;
  rt::intr<0x10>(r);
  if (r.ax != 0xFFFF || r.dh != 3) {
    Print("Please run MOLA v3.1 in first !\r\n");
    return;
  }
  // The operand is simply the second word of the line, which may be another switch; that counts as
  // no version given.
  if (!*text || *text == '/') {
    SpdosHelp();
    return;
  }
  const char* v = text;
  if (UpperAscii(v[0]) == 'N') {
    if (UpperAscii(v[1]) != 'T') {
      SpdosHelp();
      return;
    }
    // Skips the optional NT prefix, so "NT1.2" is read like "1.2".
    v += 2;
  }
  if (!v[0] || v[1] != '.') return;
  // The dot test has passed, so v[2] is at worst the closing NUL, which the check below refuses
  // for versions 1 and 5.
  char major = v[0], minor = v[2];
  // Version 6 has a single form, so whatever minor digit was typed becomes 0.
  if (major == '6') minor = '0';
  const bool ok = (major == '6') || ((major == '1' || major == '5') && minor && minor <= '2');
  if (!ok) {
    SpdosHelp();
    return;
  }
  r = rt::Regs();
  r.ax = 0x2100;
  // Sent as ASCII: "5.2" gives DH = 35h and DL = 32h.
  r.dh = uint8_t(major);
  r.dl = uint8_t(minor);
  rt::intr<0x16>(r);
  PrintSpdos(major, minor);
}

// Builds the file names, writes a complete new SYSTEM.INI under a temporary name, then swaps it in
// by renaming. A failure before the swap leaves the old file untouched, and one during it is
// undone by renaming back.
void InstallWindowsDriver(const char* text) {
  const bool cn = ResidentState() == 1;
  char dir[kPathMax], ini[kPathMax], bak[kPathMax], tmp[kPathMax], old[kPathMax];
  bool have = *text != '\0';
  bool fits = have && CopyStr(dir, sizeof dir, text);
  // An empty text does not get this far, so there is a last character to test. C:\WINDOWS gets its
  // backslash here, while a path that already ends in one is left alone.
  if (fits && dir[StrLen(dir) - 1] != '\\') fits = Concat(dir, sizeof dir, dir, "\\");
  fits = fits && Concat(ini, sizeof ini, dir, "SYSTEM.INI") && Concat(bak, sizeof bak, dir, "SYSTEM.JQ3") &&
         Concat(tmp, sizeof tmp, dir, "SYSTEM.$JQ") && Concat(old, sizeof old, dir, "SYSTEM.$OL");
  // The names are all built before any file is opened, so a directory too long for one of them
  // changes nothing on disk.
  if (have && !fits) {
    Print(cn ? "\n所指定的Windows目录名太长.\n" : "\nThe specified Windows directory is too long.\n");
    return;
  }
  const bool found = have && Exists(ini);
  // Covers both a missing operand and a directory without SYSTEM.INI. The usage appears for both,
  // the file name just for the second.
  if (!found) {
    if (cn)
      Print("Kesh兼容汉字系统V3.2袖珍版 \xFE Windows驱动程序安装方法:\n\n    JQ /IW <Windows所在目录名>\n\n例: JQ /IW C:\\WINDOWS\n");
    else
      Print("MOLA V3.1 Garnet Mini Version \xFE Windows driver installer usage:\n\n     JQ /IW <Windows directory>\n\nExample: JQ /IW C:\\WINDOWS\n");
    if (!have) return;
    if (cn) Printf("\n不能打开文件 \"%s\".\n请确认所指定的Windows目录名是否正确.\n", ini);
    else Printf("\nCan't open file \"%s\".\nPlease verify the specified Windows directory.\n", ini);
    return;
  }
  // The new file is written beside the old one and takes its name only when
  // it is complete; the first backup (SYSTEM.JQ3) is kept.
  bool ok = WriteNewIni(ini, tmp);
  if (ok) {
    // On the first installation the old file itself becomes the backup. If the new one then cannot
    // take its name, the backup is renamed back.
    if (!Exists(bak)) {
      ok = Rename(ini, bak);
      if (ok && !Rename(tmp, ini)) {
        Rename(bak, ini);
        ok = false;
      }
    } else {
      // A SYSTEM.$OL left by an interrupted run would make the next rename fail.
      rt::dos::remove(old);
      ok = Rename(ini, old);
      if (ok && !Rename(tmp, ini)) {
        Rename(old, ini);
        ok = false;
      }
      // The previous file is deleted just after the new one is in place; until then it is the way
      // back.
      if (ok) rt::dos::remove(old);
    }
    // Removes the temporary file when a rename failed; after a successful swap that name no longer
    // exists.
    if (!ok) rt::dos::remove(tmp);
  }
  if (!ok) {
    Print("File operate error!\n");
    return;
  }
  if (cn)
    Print("\nKesh兼容汉字系统V3.2袖珍版Windows驱动程序安装完毕.\n原 SYSTEM.INI 已保存为 SYSTEM.JQ3.\n此驱动程序将在下次Windows启动时装入并起作用.\n");
  else
    Print("\nMOLA Garnet Mini V3.1 Windows driver installed.\nThe old SYSTEM.INI is saved as SYSTEM.JQ3.\nThis driver will be loaded in last Windows starting.\n");
}

}  // namespace jq
