// Installation: MOLA.INI, the memory plan, the kernel's configuration, the
// drivers with their fallbacks, starting the kernel and staying resident.
#include <stdarg.h>

#include <jq/display.h>
#include <jq/probe.h>
#include <rt/bios.h>
#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/print.h>

#include "loader.h"

namespace jq {

// Single shared state of the installation: settings, probe results, memory plan, mapping block and
// loaded drivers. The helpers below read and write it directly instead of passing it around, so
// the order of the steps in InstallSystem decides what each of them finds here.
Loader g;
// Filled in by the image builder (jqimage).
ImageDir jq_image_dir = {{'J', 'Q', 'I', 'M', 'A', 'G', 'E', '1'}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};

// DOS function 09h stops at a dollar sign instead of a zero, so the text goes out in copies of at
// most 128 characters, each closed with one. A text of 300 characters is printed as 128, 128 and
// 44.
void Print(const char* s) {
  char buf[130];
  while (*s) {
    size_t n = 0;
    while (s[n] && n < sizeof buf - 2) ++n;
    memcpy(buf, s, n);
    buf[n] = '$';
    rt::dos::print_dollar(buf);
    s += n;
  }
}

// The formatted text is cut to fit the 600-byte buffer, terminator included.
void Printf(const char* fmt, ...) {
  char buf[600];
  va_list ap;
  va_start(ap, fmt);
  rt::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  Print(buf);
}

void Exit(uint8_t code) { rt::dos::exit(code); }

// The PSP takes 256 bytes, that is 16 paragraphs, and the program's memory image begins right
// behind it.
uint16_t ImageStart() { return uint16_t(rt::dos::psp() + 16); }
uint16_t FontSeg() { return ImageStart(); }
uint16_t ImageKernelSeg() { return uint16_t(ImageStart() + kFontParas); }
// data_para is the distance in paragraphs from the start of the module to its data segment, so
// subtracting it from the running data segment gives the load address. The built-in copies and the
// kernel image are found relative to this.
uint16_t ModuleStart() { return uint16_t(rt::data_seg() - jq_image_dir.data_para); }

const ImageDriver* FindBuiltin(const char* name) {
  for (uint8_t i = 0; i < jq_image_dir.count; ++i)
    if (StrEq(jq_image_dir.drivers[i].name, name)) return &jq_image_dir.drivers[i];
  return nullptr;
}

namespace {

// ---- files ----

bool FileExists(const char* path) {
  // Existence is tested by opening for reading, so a file that is there but cannot be opened
  // counts as missing.
  uint16_t h;
  if (rt::dos::open(path, rt::dos::kRead, h)) return false;
  rt::dos::close(h);
  return true;
}

// Buffered reader behind the IniSource callbacks. The unread bytes are buf[pos] to buf[len - 1],
// and pos == len means the buffer must be refilled. LoadConfig opens and closes the handle.
struct FileLines {
  uint16_t handle;
  char buf[128];
  uint16_t len, pos;
};

bool FileRewind(void* c) {
  FileLines& f = *static_cast<FileLines*>(c);
  uint32_t at;
  // The buffer is emptied together with the seek; otherwise the next line would still come from
  // the old position.
  f.len = f.pos = 0;
  return rt::dos::seek(f.handle, 0, rt::dos::kSeekSet, at) == 0;
}

// Reads up to a line feed, which is dropped, while a carriage return stays in the text. A line
// longer than cap - 1 characters is handed out in pieces over several calls. An empty line returns
// true; false means that nothing was left to read. cap must be at least 1, because the terminator
// is written in any case.
bool FileReadLine(void* c, char* out, size_t cap) {
  FileLines& f = *static_cast<FileLines*>(c);
  size_t n = 0;
  bool any = false;
  while (n + 1 < cap) {
    if (f.pos == f.len) {
      uint16_t got = 0;
      // A read error is treated like the end of the file: characters already collected are still
      // returned as a last line.
      if (rt::dos::read(f.handle, f.buf, sizeof f.buf, got) || got == 0) break;
      f.len = got;
      f.pos = 0;
    }
    any = true;
    const char ch = f.buf[f.pos++];
    if (ch == '\n') break;
    out[n++] = ch;
  }
  out[n] = '\0';
  return any;
}

bool FileExistsCb(void*, const char* path) { return FileExists(path); }

void TooLongCb(void*, const char* key) {
  Printf("\nMOLA.INI: the value of %s is too long and is not used.\n", key);
}

// An environment variable of the loader's environment, or null.
const char* GetEnv(const char* name, char* out, size_t cap) {
  // The word at offset 2Ch of the PSP holds the segment of the environment, a row of
  // zero-terminated NAME=value strings closed by an empty one.
  const uint16_t env = rt::far_read16(rt::FarPtr(rt::dos::psp(), 0x2C));
  if (!env) return nullptr;
  uint16_t at = 0;
  while (rt::far_read8(rt::FarPtr(env, at)) && at < 0x7FFF) {
    size_t i = 0;
    while (name[i] && rt::far_read8(rt::FarPtr(env, uint16_t(at + i))) == uint8_t(name[i])) ++i;
    // The equals sign must follow the name at once, so a variable whose name merely begins with
    // the wanted one does not match. The comparison is case-sensitive.
    const bool match = !name[i] && rt::far_read8(rt::FarPtr(env, uint16_t(at + i))) == '=';
    uint16_t end = at;
    while (rt::far_read8(rt::FarPtr(env, end))) ++end;
    if (match) {
      const uint16_t v = uint16_t(at + i + 1);
      // A value that does not fit with its terminator is reported as not set rather than cut: with
      // cap 49, up to 48 characters are accepted.
      if (size_t(end - v) + 1 > cap) return nullptr;
      // The loop runs to `end` inclusive, which copies the terminating zero too.
      for (uint16_t k = v; k <= end; ++k) out[k - v] = char(rt::far_read8(rt::FarPtr(env, k)));
      return out;
    }
    at = uint16_t(end + 1);
  }
  return nullptr;
}

// ---- memory moves between segments (either direction, any overlap) ----

void MoveBytes(uint16_t dst, uint16_t src, uint32_t bytes) {
  if (dst == src || bytes == 0) return;
  // A multiple of 16, so that done / 16 gives an exact segment and each piece can start at offset
  // 0 without running past the end of a segment.
  const uint32_t chunk = 0x8000;
  // Moving down works front to back, since a piece only overwrites source bytes that have been
  // read. When the distance is under 32 KB a piece overlaps its own source, so this relies on
  // far_copy going upwards.
  if (dst < src) {
    for (uint32_t done = 0; done < bytes; done += chunk) {
      const uint32_t n = bytes - done < chunk ? bytes - done : chunk;
      rt::far_copy(rt::FarPtr(uint16_t(dst + done / 16), 0), rt::FarPtr(uint16_t(src + done / 16), 0), n);
    }
  } else {
    // Backwards, in pieces no larger than the distance, so none overlaps.
    uint32_t step = uint32_t(dst - src) * 16;
    if (step > chunk) step = chunk;
    step &= ~15u;
    uint32_t left = bytes;
    while (left) {
      // The odd remainder at the top goes first, after which `left` stays a multiple of step. With
      // a distance of 10h paragraphs step is 256, and 1000 bytes move as 232 from offset 768, then
      // three times 256 down to offset 0.
      uint32_t n = left % step ? left % step : step;
      left -= n;
      rt::far_copy(rt::FarPtr(uint16_t(dst + left / 16), uint16_t(left % 16)),
                   rt::FarPtr(uint16_t(src + left / 16), uint16_t(left % 16)), n);
    }
  }
}

// ---- the kernel image ----

void K8(uint16_t off, uint8_t v) { rt::far_write8(rt::FarPtr(g.plan.kernel_seg, off), v); }
// Like its neighbours this writes into the kernel at g.plan.kernel_seg, so it may be used only
// after InstallSystem has placed the kernel and moved its image there.
void K16(uint16_t off, uint16_t v) { rt::far_write16(rt::FarPtr(g.plan.kernel_seg, off), v); }
void KFar(uint16_t off, rt::FarPtr p) { rt::far_write32(rt::FarPtr(g.plan.kernel_seg, off), p.to_u32()); }
uint8_t KRead8(uint16_t off) { return rt::far_read8(rt::FarPtr(g.plan.kernel_seg, off)); }
void KCopy(uint16_t off, const void* src, size_t n) {
  rt::far_copy_out(rt::FarPtr(g.plan.kernel_seg, off), src, n);
}
// Offset of a KernelSettings field within the kernel's segment: the base of the settings block
// plus the field's offset in the structure.
constexpr uint16_t KS(size_t field) { return uint16_t(kcfg::kSettings + field); }
#define KSET(f) KS(offsetof(KernelSettings, f))

// Must run before the driver chains, which count up and overwrite some of these fields, and before
// StartKernel, because the old vectors have to be saved while they still point to the previous
// handlers.
void SetupKernelBlock() {
  for (uint8_t i = 0; i < kcfg::kHooks; ++i) {
    const rt::FarPtr v = rt::dos::get_vector(kcfg::kHookVectorList[i]);
    KFar(uint16_t(kcfg::kHookSaved + 4 * i), v);
  }
  K8(kcfg::kFont16Kind, g.set.font16_kind);
  K8(kcfg::kDisplayKind, g.set.display_kind);
  K8(kcfg::kZero162, 0);
  K8(kcfg::kXmsPresent, g.probe.xms ? 1 : 0);
  K8(kcfg::kInWindows, g.probe.win_enhanced);
  KFar(kcfg::kXmsEntry, g.probe.xms ? g.probe.xms_entry : rt::FarPtr());
  K16(kcfg::kXmsHandle, g.xms_handle);
  // The whole block is copied, including the descriptor table and the page-table entries found, so
  // PrepareTextWindow must have finished by now. The kernel's MapTextWindow refuses to map through
  // the page tables unless `ready` is set in this copy.
  KCopy(kcfg::kMapBlock, &g.map, sizeof g.map);
  const size_t n = StrLen(g.prog_dir);
  // Points at the terminating zero of the copied directory; the n + 1 bytes below include that
  // zero.
  K16(kcfg::kProgDirEnd, uint16_t(kcfg::kProgDir + n));
  KCopy(kcfg::kProgDir, g.prog_dir, n + 1);
  K8(kcfg::kDirsDiffer, StrEq(g.prog_dir, g.work_dir) ? 0 : 1);
  if (g.probe.vxd_kind) {
    K8(kcfg::kVxdKind, g.probe.vxd_kind);
    KFar(kcfg::kVxdEntry, g.probe.vxd_entry);
  }
}

const char kStatusTitle[40] = "Quilvane KDS V3.2                      ";

// Writes the remaining settings, then takes over the interrupt vectors, and only then calls the
// kernel and the Windows device. A field written after the vector loop could be read too early by
// an interrupt.
void StartKernel() {
  const Settings& s = g.set;
  const size_t n = StrLen(g.work_dir);
  K16(kcfg::kWorkDirEnd, uint16_t(kcfg::kWorkDir + n));
  KCopy(kcfg::kWorkDir, g.work_dir, n + 1);
  // Only blocks that stay resident are handed to the kernel to free.
  const bool umb_used = g.plan.umb_used != 0;
  K16(kcfg::kUmbSeg, umb_used ? g.plan.umb_seg : 0);
  K16(kcfg::kLowPsp, LowResidentParas(g.plan) ? g.plan.psp : 0);
  K8(kcfg::kUmbProvider, umb_used ? g.probe.umb_provider : 0);
  K16(kcfg::kVmId, g.probe.vm_id);
  K8(kcfg::kTimerRefresh, uint8_t(g.timer_refresh));
  // The kernel's field has the opposite sense of the setting: kSet means that translation is off.
  K8(kcfg::kTranslateOff, s.translate ? 0 : kcfg::kSet);
  if (s.translate) {
    K8(KSET(msg_language), s.language);
    K16(KSET(shell_seg), g.probe.shell_seg);
    K16(KSET(shell_scan), g.probe.shell_scan);
    K8(KSET(dos_below5), g.probe.dos_below5);
    // Cleared first, because the full fixed length of the field is copied and not just the path.
    char path[kcfg::kStorePathLen] = {};
    CopyStr(path, sizeof path, s.store_path);
    KCopy(kcfg::kStorePath, path, sizeof path);
  }
  // These six bytes are copied as one run starting at prompt_style, so their order here must match
  // the order of the fields in KernelSettings.
  const uint8_t prompt[6] = {s.prompt_style, s.back_color, s.symb_color,
                             s.hanzi_color, s.name_color, s.norm_color};
  KCopy(KSET(prompt_style), prompt, 6);
  K8(KSET(scroll), s.scroll);
  K8(KSET(ascii_tab), s.ascii_tab);
  K8(KSET(cursor), s.cursor);
  K8(kcfg::kMousePresent, g.probe.mouse ? 1 : 0);
  K8(kcfg::kCcMouse, s.cc_mouse);
  K8(KSET(clock), s.clock);
  K8(KSET(char_blink), s.char_blink);
  K8(KSET(graph_cursor), s.graph_cursor);
  K8(KSET(spdos_major), uint8_t(s.spdos_major));
  K8(KSET(spdos_minor), uint8_t(s.spdos_minor));
  K8(KSET(spdos_kind), s.spdos_kind);
  K8(KSET(direct_video), s.direct_video);
  K8(KSET(ex_direct_video), s.ex_direct_video);
  K8(KSET(auto_chinese), s.auto_chinese);
  K8(KSET(prompt_at_mode_set), uint8_t(g.prompt_at_mode_set));
  const SysKey& sk = kSysKeys[s.syskey];
  K8(KSET(syskey_make), sk.make);
  K8(KSET(syskey_break), sk.brk);
  K16(KSET(syskey_shift), sk.shift);
  K16(KSET(syskey_word), sk.word);
  KCopy(KSET(syskey_label), sk.label, StrLen(sk.label) + 1);
  // Length of the label less one: a label of four characters stores 3. An empty label would wrap
  // to 255, so the table entries need at least one character.
  K8(KSET(syskey_label_len1), uint8_t(StrLen(sk.label) - 1));
  const InputKey& ik = kInputKeys[s.inputkey];
  K8(KSET(inputkey_shift), ik.shift);
  K16(KSET(inputkey_first), ik.first);
  // The bound lies ten steps of the high byte above the first key word; a first word of 6800h, for
  // instance, would give 7200h.
  K16(KSET(inputkey_after), uint16_t(ik.first + 0x0A00));
  KCopy(KSET(inputkey_label), ik.label, StrLen(ik.label) + 1);
  K8(KSET(inputkey_label_len1), uint8_t(StrLen(ik.label) - 1));
  K8(KSET(asciikey), s.asciikey);
  K8(uint16_t(KSET(asciikey) + 1), s.asciikey);
  K8(KSET(digit), s.digit);
  K8(KSET(biaodian), s.biaodian);
  K8(KSET(numpad), s.numpad);
  // Only the 39 characters go over, without the terminating zero.
  KCopy(KSET(status_title), kStatusTitle, 39);
  // Live from here: the next interrupt enters the kernel.
  for (uint8_t i = 0; i < kcfg::kHooks; ++i) {
    // The kernel holds a table of word offsets, one handler for each hook, in the same order as
    // kHookVectorList. The two tables must be changed together.
    const uint16_t handler = rt::far_read16(rt::FarPtr(g.plan.kernel_seg, uint16_t(kcfg::kHookHandlers + 2 * i)));
    rt::dos::set_vector(kcfg::kHookVectorList[i], rt::FarPtr(g.plan.kernel_seg, handler));
  }
  // The entry and the name are offsets in the kernel's segment, passed with ES. The call goes
  // through INT 16h and therefore has to wait until the vectors above are set.
  if (jq_image_dir.kernel_ime_entry) {
    rt::Regs r;
    r.ax = 0xDB11;
    r.es = g.plan.kernel_seg;
    r.bx = jq_image_dir.kernel_ime_entry;
    r.dx = jq_image_dir.kernel_ime_name;
    r.cx = 0x0A00;
    rt::intr<0x16>(r);
  }
  rt::Regs r;
  // The first kind of device is asked with function 3 and its answer kept for the kernel; unless
  // that is 1, function 1 follows. Function 0 then hands over the callback address in ES:BX. The
  // registers are reset between the calls so that no result of one slips into the next.
  if (g.probe.vxd_kind == 1) {
    r.ax = 3;
    rt::far_call(g.probe.vxd_entry, r);
    K8(kcfg::kVxdAnswer, r.al);
    if (r.al != 1) {
      r = rt::Regs();
      r.ax = 1;
      rt::far_call(g.probe.vxd_entry, r);
    }
    r = rt::Regs();
    r.ax = 0;
    r.es = g.plan.kernel_seg;
    r.bx = kcfg::kVxdCallback;
    rt::far_call(g.probe.vxd_entry, r);
  } else if (g.probe.vxd_kind == 2) {
    // The second kind takes the callback address with function 3 in a single call. VxdCallback in
    // the kernel also inverts the state value it receives from this kind.
    r.ax = 3;
    r.es = g.plan.kernel_seg;
    r.bx = kcfg::kVxdCallback;
    r.dh = 0;
    rt::far_call(g.probe.vxd_entry, r);
  }
}

// ---- drivers ----

struct Source {
  uint16_t handle = 0;  // DOS file handle, 0 for a built-in copy
  // After a successful OpenDriver either this or the handle is set, not both.
  const ImageDriver* builtin = nullptr;
  uint16_t builtin_seg() const { return uint16_t(ModuleStart() + builtin->para); }
};

bool OpenDriver(DriverSlot slot, const char* name, Source& src) {
  char path[kPathMax];
  if (Concat(path, sizeof path, g.prog_dir, "DRIV\\") && Concat(path, sizeof path, path, name) &&
      rt::dos::open(path, rt::dos::kRead, src.handle) == 0)
    return true;
  if (Concat(path, sizeof path, g.prog_dir, name) && rt::dos::open(path, rt::dos::kRead, src.handle) == 0)
    return true;
  // Clears whatever a failed open may have left, since a nonzero handle tells CloseDriver that
  // there is a file to close.
  src.handle = 0;
  const char* builtin = nullptr;
  if (slot == DriverSlot::kFont16) {
    if (BuiltinFont16(name) != kBuiltinNone) builtin = name;
  } else if (slot == DriverSlot::kDisplay) {
    switch (BuiltinDisplay(g.set.display_kind, name)) {
      case kBuiltinEga: builtin = "EGA.DDV"; break;
      case kBuiltinHgc: builtin = "HGC.DDV"; break;
      case kBuiltinVga: builtin = "VGA.DDV"; break;
      default: builtin = "SVGA.DDV"; break;
    }
  }
  if (!builtin) return false;
  src.builtin = FindBuiltin(builtin);
  return src.builtin != nullptr;
}

void CloseDriver(Source& src) {
  if (src.handle) rt::dos::close(src.handle);
  src.handle = 0;
}

// Returns the paragraphs the driver needs in memory, or 0 when it cannot be used. For a built-in
// copy this is the byte size at offset 0Ah rounded up: 1001h bytes give 101h paragraphs. The sum
// is made in 32 bits so that sizes near FFFFh do not wrap.
uint16_t CheckHeader(Source& src) {
  if (src.builtin)
    return uint16_t((uint32_t(rt::far_read16(rt::FarPtr(src.builtin_seg(), 0x0A))) + 15) / 16);
  uint8_t head[kHeaderProbeBytes];
  uint16_t got = 0;
  if (rt::dos::read(src.handle, head, sizeof head, got)) return 0;
  const uint16_t paras = CheckDriverFileHeader(head, got);
  uint32_t at;
  // The header probe has moved the file position, and ReadImage loads from the start of the file.
  if (paras && rt::dos::seek(src.handle, 0, rt::dos::kSeekSet, at)) return 0;
  return paras;
}

bool ReadImage(Source& src, uint16_t seg, uint16_t paras) {
  const uint32_t bytes = uint32_t(paras) * 16;
  if (src.builtin) {
    // The stored copy can be shorter than the load size; only the bytes it has are moved, and the
    // rest of the block keeps its old contents.
    const uint32_t n = src.builtin->bytes < bytes ? src.builtin->bytes : bytes;
    MoveBytes(seg, src.builtin_seg(), n);
    return true;
  }
  // A file shorter than the load size: the rest is the driver's work area.
  for (uint32_t done = 0; done < bytes;) {
    // Pieces of 32 KB fit the 16-bit count and keep each read within one segment.
    const uint16_t n = uint16_t(bytes - done < 0x8000 ? bytes - done : 0x8000);
    uint16_t got = 0;
    if (rt::dos::read_far(src.handle, rt::FarPtr(uint16_t(seg + done / 16), 0), n, got)) return false;
    if (got < n) break;
    done += n;
  }
  return true;
}

// The word at offset 0Eh of a driver image is the offset of its entry point within its own
// segment.
rt::FarPtr EntryOf(uint16_t seg) { return rt::FarPtr(seg, rt::far_read16(rt::FarPtr(seg, 0x0E))); }

// Does nothing for a slot that was never started or is already released, so AbortInstall can call
// it for all three drivers at any stage.
void Release(Loaded& d) {
  if (!d.initialised || !d.seg) return;
  rt::Regs r;
  r.ax = 0x0101;
  rt::far_call(EntryOf(d.seg), r);
  d.initialised = false;
}

// Entry points of the loaded font drivers. LoadDriver fills them in and InitDriver passes them to
// the display driver, which is why the fonts must be loaded first.
rt::FarPtr g_glyph16, g_glyph24;

// Initialises the driver at seg; CX back in resident_bytes.
bool InitDriver(DriverSlot slot, uint16_t seg, bool builtin, uint16_t& resident_bytes, rt::Regs& out) {
  rt::Regs r;
  r.ax = 0;
  switch (slot) {
    case DriverSlot::kFont16:
      r.bx = g.plan.resident_psp;
      r.dx = uint16_t(uintptr_t(g.set.usr16));
      // SI has two meanings: a built-in driver gets the segment where PrepareImage put the font,
      // while one loaded from a file gets the offset of the font's path in our data segment.
      r.si = builtin ? FontSeg() : uint16_t(uintptr_t(g.set.sys16));
      break;
    case DriverSlot::kFont24:
      r.bx = uint16_t(uintptr_t(g.set.asc24));
      r.dx = uint16_t(uintptr_t(g.set.sym24));
      r.si = uint16_t(uintptr_t(g.set.sys24));
      break;
    case DriverSlot::kDisplay:
      // BP:SI is the far address of the kernel's text-window routine, CX:DX the 16-point and ES:BX
      // the 24-point glyph entry.
      r.bp = g.plan.kernel_seg;
      r.si = kcfg::kMapTextWindow;
      r.cx = g_glyph16.seg;
      r.dx = g_glyph16.off;
      r.es = g_glyph24.seg;
      r.bx = g_glyph24.off;
      // High byte use_b000, low byte hires: 1 and 0 give 0100h.
      r.di = uint16_t(g.set.use_b000 << 8 | g.set.hires);
      break;
  }
  rt::far_call(EntryOf(seg), r);
  // Copied out before the result is tested; LoadDriver takes the entry address and the slot's
  // other answers from these registers.
  out = r;
  if (r.ax != 0) return false;
  resident_bytes = r.cx;
  return true;
}

// Opens, checks, places, reads, initialises and commits one driver, then publishes its entry to
// the kernel. Each failure closes the file and returns false, so that the calling chain can try
// another name.
bool LoadDriver(DriverSlot slot, const char* name, Loaded& d) {
  Source src;
  if (!OpenDriver(slot, name, src)) return false;
  const uint16_t paras = CheckHeader(src);
  if (!paras) {
    CloseDriver(src);
    return false;
  }
  const bool excluded = (slot == DriverSlot::kFont16 && StrEq(name, "FHDD16.FDV")) ||
                        (slot == DriverSlot::kFont24 && StrEq(name, "FHDD24.FDV"));
  // Has to be settled before PlaceDriver, which works from the plan. The built-in FRAM16 is given
  // the font in memory, so that memory must not be handed out. Each later failure exit clears the
  // flag again.
  if (slot == DriverSlot::kFont16) g.plan.font_kept = src.builtin && StrEq(name, "FRAM16.FDV");
  const Spot spot = PlaceDriver(g.plan, slot, paras, excluded);
  if (!spot.ok() || !ReadImage(src, spot.seg, paras)) {
    CloseDriver(src);
    if (slot == DriverSlot::kFont16) g.plan.font_kept = false;
    return false;
  }
  uint16_t resident = 0;
  rt::Regs r;
  if (!InitDriver(slot, spot.seg, src.builtin != nullptr, resident, r)) {
    CloseDriver(src);
    if (slot == DriverSlot::kFont16) g.plan.font_kept = false;
    return false;
  }
  // Recorded before the commit, because Release needs the segment and the flag to shut the driver
  // down if the commit fails.
  d.seg = spot.seg;
  d.initialised = true;
  CopyStr(d.name, sizeof d.name, name);
  // Rounded up to whole paragraphs: 1234 resident bytes take 78.
  const uint16_t res_paras = uint16_t((uint32_t(resident) + 15) / 16);
  if (!CommitDriver(g.plan, spot, res_paras, paras)) {
    // It keeps more than the block it went into holds.
    Release(d);
    CloseDriver(src);
    if (slot == DriverSlot::kFont16) g.plan.font_kept = false;
    return false;
  }
  d.paras = res_paras;
  CloseDriver(src);
  if (slot == DriverSlot::kFont16) {
    rt::FarPtr entry(r.es, r.bx);
    const Move m = PlanFont16Move(g.plan, d.seg, resident);
    if (m.needed) {
      MoveBytes(m.to, m.from, m.bytes);
      // The entry keeps its distance from the driver's segment: a driver moved from 3000h to 2000h
      // with its entry at segment 3002h is then entered at 2002h.
      entry.seg = uint16_t(entry.seg - d.seg + m.new_driver);
      d.seg = m.new_driver;
      ApplyFont16Move(g.plan, m);
      rt::Regs mv;
      // The moved driver is called with function 0004h at its new address, so the copy and the
      // adjusted entry must both be in place. The address is published to the kernel only
      // afterwards.
      mv.ax = 0x0004;
      rt::far_call(entry, mv);
    }
    g_glyph16 = entry;
    KFar(kcfg::kFont16Entry, entry);
    K8(kcfg::kFontDrivers, uint8_t(KRead8(kcfg::kFontDrivers) + 1));
    K8(kcfg::kFont16Present, kcfg::kSet);
    K8(KSET(highest_user_row), uint8_t(r.dl - 9));
  } else if (slot == DriverSlot::kFont24) {
    g_glyph24 = rt::FarPtr(r.es, r.bx);
    KFar(kcfg::kFont24Entry, g_glyph24);
    K8(kcfg::kFontDrivers, uint8_t(KRead8(kcfg::kFontDrivers) + 1));
    K8(kcfg::kFont24Present, kcfg::kSet);
  } else {
    K16(KSET(display_entry), r.bx);
    K16(uint16_t(KSET(display_entry) + 2), r.es);
    K16(KSET(shadow_seg), r.si);
    K16(KSET(shadow_cells), r.dx);
    // One paragraph is added for every 16 cells, so 2000 cells end 125 paragraphs after the start.
    K16(KSET(shadow_end), uint16_t(r.si + (r.dx >> 4)));
  }
  return true;
}

void Font16Chain() {
  Settings& s = g.set;
  if (LoadDriver(DriverSlot::kFont16, s.font16_drv, g.font16)) return;
  // Only a driver named in the configuration deserves a warning; a failed automatic choice goes on
  // to the fallbacks silently.
  if (!s.font16_auto) {
    char t[160];
    rt::snprintf(t, sizeof t, "\nCan't load 16x16 display font driver \"%s\", please run JQSET.EXE.\n",
                 s.font16_drv);
    ShowLoadWarning(t);
  }
  // The automatic choice (as LoadConfig made it).
  const Font16Choice c = ChooseFont16(g.probe.ext_kb, g.probe.xms_free_kb, g.probe.xms, FontServerPresent());
  CopyStr(s.font16_drv, sizeof s.font16_drv, c.name);
  if (LoadDriver(DriverSlot::kFont16, s.font16_drv, g.font16)) return;
  CopyStr(s.font16_drv, sizeof s.font16_drv, "FHDD16.FDV");
  if (LoadDriver(DriverSlot::kFont16, s.font16_drv, g.font16)) return;
  // Reached when the named driver, the automatic choice and FHDD16 have all failed. Without a
  // 16-point font the installation ends, and AbortInstall exits the program.
  AbortInstall("\nCan't load display font or font not found !\n");
}

// The 24-point font is optional: every failure here leaves the slot empty and the installation
// goes on. The check goes by the configured display driver, as DisplayChain runs later.
void Font24Chain() {
  const Settings& s = g.set;
  if (!s.font24_drv[0]) return;
  char t[200];
  if (StrEq(s.video_drv, "VGA.DDV") || StrEq(s.video_drv, "EGA.DDV") || StrEq(s.video_drv, "HGC.DDV")) {
    rt::snprintf(t, sizeof t,
                 "\nThe 24x24 display font driver \"%s\" not loaded,\nbecause display driver can't support it.\n",
                 s.font24_drv);
    ShowLoadWarning(t);
    return;
  }
  if (LoadDriver(DriverSlot::kFont24, s.font24_drv, g.font24)) return;
  rt::snprintf(t, sizeof t,
               "\nCan't load 24x24 display font driver \"%s\", \nprobably no enough XMS externd memory (588KB required).\n",
               s.font24_drv);
  ShowLoadWarning(t);
}

void DisplayChain() {
  Settings& s = g.set;
  if (LoadDriver(DriverSlot::kDisplay, s.video_drv, g.display)) return;
  if (s.video_configured) {
    char t[160];
    rt::snprintf(t, sizeof t, "\nVideo driver \"%s\" is invalid, please run JQSET.EXE.\n", s.video_drv);
    ShowLoadWarning(t);
  }
  const uint8_t a = g.probe.adapter;
  CopyStr(s.video_drv, sizeof s.video_drv, a == kHercules ? "HGC.DDV" : a == kEga ? "EGA.DDV" : "VGA.DDV");
  // The kind must follow the new name before the next attempt, since OpenDriver selects the
  // built-in copy by it. The kernel's field was already filled by SetupKernelBlock and needs the
  // new value as well.
  s.display_kind = DisplayKindOf(s.video_drv);
  K8(kcfg::kDisplayKind, s.display_kind);
  if (LoadDriver(DriverSlot::kDisplay, s.video_drv, g.display)) return;
  AbortInstall("\nCan't load video driver or driver not found !\n");
}

// ---- upper memory ----

uint16_t AllocUmb(uint16_t& size) {
  // `size` goes in as the paragraphs wanted and comes back as the paragraphs obtained. Without a
  // block both it and the returned segment are 0.
  rt::Regs r;
  if (g.probe.umb_provider == 1 && g.probe.dos_major >= 5) {
    uint16_t seg = 0, largest = 0;
    {
      UpperMemoryFirst upper;
      // A failed request reports the largest free block, which is then requested instead; the
      // caller sees the smaller size.
      if (rt::dos::alloc(size, seg, &largest)) {
        seg = 0;
        if (largest && rt::dos::alloc(largest, seg) == 0) size = largest;
        else seg = 0;
      }
    }
    if (seg < 0xA000 && seg) {  // not upper memory after all
      rt::dos::free(seg);
      seg = 0;
    }
    if (seg) {
      // The memory control block lies one paragraph below the block, with the owner's name from
      // offset 8. The word 514Ah is stored low byte first and reads as JQ; the zero behind it ends
      // the name.
      rt::far_write16(rt::FarPtr(uint16_t(seg - 1), 8), 0x514A);
      rt::far_write8(rt::FarPtr(uint16_t(seg - 1), 10), 0);
    } else {
      size = 0;
    }
    return seg;
  }
  if (g.probe.umb_provider == 2) {
    r.ah = 0x10;
    r.dx = size;
    rt::far_call(g.probe.xms_entry, r);
    // Error B0h means that a smaller upper block exists, its size being in DX, and the request is
    // repeated with that size. If this fails too, AX is not 1 and control falls through to the
    // empty result.
    if (r.ax != 1 && r.bl == 0xB0 && r.dx) {
      const uint16_t largest = r.dx;
      r = rt::Regs();
      r.ah = 0x10;
      r.dx = largest;
      rt::far_call(g.probe.xms_entry, r);
      size = largest;
    }
    if (r.ax == 1) {
      size = r.dx ? r.dx : size;
      return r.bx;
    }
  }
  size = 0;
  return 0;
}

void FreeUmb() {
  if (!g.plan.umb_seg) return;
  // A block must go back to the provider it came from, DOS or the XMS driver. Clearing the segment
  // afterwards makes a second call harmless.
  if (g.probe.umb_provider == 1) {
    rt::dos::free(g.plan.umb_seg);
  } else if (g.probe.umb_provider == 2) {
    rt::Regs r;
    r.ah = 0x11;
    r.dx = g.plan.umb_seg;
    rt::far_call(g.probe.xms_entry, r);
  }
  g.plan.umb_seg = 0;
  g.plan.umb_used = 0;
}

// The locked block of the 386 mapping: unlocked, then freed.
void FreeXmsHandle(uint16_t handle) {
  rt::Regs r;
  // The unlock comes first because the XMS driver refuses to free a locked block.
  r.ah = 0x0D;
  r.dx = handle;
  rt::far_call(g.probe.xms_entry, r);
  r = rt::Regs();
  r.ah = 0x0A;
  r.dx = handle;
  rt::far_call(g.probe.xms_entry, r);
}

void FreeXmsBlock() {
  if (!g.xms_handle) return;
  FreeXmsHandle(g.xms_handle);
  g.xms_handle = 0;
}

// INT 15h AH=87h of `bytes` (even) from the linear address `src` into our
// data, through the mapping block's descriptor table.
bool ExtRead(uint32_t src, void* dst, uint16_t bytes) {
  uint8_t* d = g.map.gdt;
  // Linear address of our buffer: segment 2000h with offset 0100h gives 20100h.
  const uint32_t to = (uint32_t(rt::data_seg()) << 4) + uint16_t(uintptr_t(dst));
  // Only the base addresses of the source (10h) and destination (18h) descriptors are written;
  // limits and access bytes must already be in the table. A base is split into three low bytes and
  // a separate high byte: 00123456h is stored as 56h, 34h, 12h and, at the end, 00h.
  d[0x12] = uint8_t(src), d[0x13] = uint8_t(src >> 8), d[0x14] = uint8_t(src >> 16), d[0x17] = uint8_t(src >> 24);
  d[0x1A] = uint8_t(to), d[0x1B] = uint8_t(to >> 8), d[0x1C] = uint8_t(to >> 16), d[0x1F] = uint8_t(to >> 24);
  rt::Regs r;
  r.ah = 0x87;
  r.cx = uint16_t(bytes / 2);
  r.si = uint16_t(uintptr_t(g.map.gdt));
  rt::intr<0x15>(r);
  return !r.cf() && r.ah == 0;
}

// The 386 text-window mapping: 68 KB of XMS (16 whole pages) locked, and
// the V86 host's page-table entries for B0000h-BFFFFh read through CR3, so
// that the kernel can put those pages behind the text windows.
void PrepareTextWindow() {
  if (!g.probe.xms) return;
  rt::Regs r;
  r.ah = 0x09;
  // 44h KB is 64 KB for the sixteen pages plus 4 KB, so that sixteen whole pages fit wherever the
  // block starts.
  r.dx = 0x44;
  rt::far_call(g.probe.xms_entry, r);
  if (r.ax != 1) return;
  const uint16_t handle = r.dx;
  r = rt::Regs();
  r.ah = 0x0C;
  r.dx = handle;
  rt::far_call(g.probe.xms_entry, r);
  if (r.ax != 1) {
    // The lock failed, so the block is only freed; FreeXmsHandle would try to unlock it as well.
    r = rt::Regs();
    r.ah = 0x0A;
    r.dx = handle;
    rt::far_call(g.probe.xms_entry, r);
    return;
  }
  // Rounded down to a page; the loop below starts one page higher. A block locked at 110400h gives
  // pages from 111000h up to 120FFFh, inside its end at 121400h.
  const uint32_t pages = (uint32_t(r.dx) << 16 | r.bx) & ~0xFFFu;
  uint32_t cr3;
  // In V86 mode this instruction traps to the host, which has to supply the value. InstallSystem
  // therefore comes here only when a VCPI host was found.
  asm volatile("movl %%cr3, %0" : "=r"(cr3));
  uint32_t pde = 0;
  // The first page-directory entry covers the lowest 4 MB, which include the text windows. Bit 0
  // clear means there is no page table to read.
  if (!ExtRead(cr3 & ~0xFFFu, &pde, 4) || !(pde & 1)) {
    FreeXmsHandle(handle);
    return;
  }
  const uint32_t table = pde & ~0xFFFu;
  // Entries are four bytes for each 4 KB page: page B0h is at 2C0h and page B8h at 2E0h, eight
  // entries for each window.
  g.map.pte_b000 = table + 0x2C0;
  g.map.pte_b800 = table + 0x2E0;
  if (!ExtRead(g.map.pte_b000, g.map.found, sizeof g.map.found)) {
    FreeXmsHandle(handle);
    g.map.pte_b000 = g.map.pte_b800 = 0;
    return;
  }
  // The new entry takes its address from our page and its low twelve attribute bits from the
  // host's: 000B0007h found and page 111000h give 00111007h.
  for (int i = 0; i < 16; ++i) g.map.replacement[i] = (pages + 0x1000u * uint32_t(i + 1)) | (g.map.found[i] & 0xFFF);
  // Set last, once both sets of entries are complete, since it tells the kernel that they can be
  // used.
  g.map.ready = kcfg::kSet;
  g.xms_handle = handle;
}

// The font from JQ.EXE's file to the start of the program's memory and the
// kernel image right behind it (see jq/image.h); room for the low drivers
// must remain up to the built-in copies.
void PrepareImage() {
  const uint16_t kernel = ImageKernelSeg();
  // Added in 32 bits, because a 16-bit sum of segments could wrap and pass the test.
  if (uint32_t(kernel) + jq_image_dir.kernel_full + kLowRoom > g.plan.low_limit)
    AbortInstall("\nNot enough memory to install the system !\n");
  uint16_t h;
  bool ok = rt::dos::open(g.prog_path, rt::dos::kRead, h) == 0;
  if (ok) {
    uint32_t at;
    ok = rt::dos::seek(h, int32_t(jq_image_dir.font_offset), rt::dos::kSeekSet, at) == 0;
    for (uint32_t done = 0; ok && done < kFontBytes;) {
      const uint16_t n = uint16_t(kFontBytes - done < 0x8000 ? kFontBytes - done : 0x8000);
      uint16_t got = 0;
      // A short read is an error here, unlike in ReadImage: the font must be complete.
      ok = rt::dos::read_far(h, rt::FarPtr(uint16_t(FontSeg() + done / 16), 0), n, got) == 0 && got == n;
      done += n;
    }
    rt::dos::close(h);
  }
  if (!ok) AbortInstall("\nCan't load display font or font not found !\n");
  MoveBytes(kernel, uint16_t(ModuleStart() + jq_image_dir.kernel_para), uint32_t(jq_image_dir.kernel_full) * 16);
}

}  // namespace

// ---- LoadConfig ----

void LoadConfig() {
  // Later sources override earlier ones: automatic defaults, then MOLA.INI, then the command-line
  // overrides. The display driver's name is checked last, when it can no longer change.
  Settings& s = g.set;
  const Font16Choice c = ChooseFont16(g.probe.ext_kb, g.probe.xms_free_kb, g.probe.xms, FontServerPresent());
  CopyStr(s.font16_drv, sizeof s.font16_drv, c.name);
  s.font16_kind = c.kind;
  s.font16_auto = true;
  char path[kPathMax];
  if (Concat(path, sizeof path, g.prog_dir, "FONT\\GBJD16") && FileExists(path))
    CopyStr(s.sys16, sizeof s.sys16, path);
  else
    Concat(s.sys16, sizeof s.sys16, g.prog_dir, "GBJD16");

  FileLines f{};
  bool open = false;
  // JQPATH and the root of C: are consulted only when the program runs from drive C or above;
  // otherwise only the program directory is searched.
  if (g.prog_dir[0] >= 'C' && g.prog_dir[1] == ':') {
    char jqpath[kPathMax];
    if (GetEnv("JQPATH", jqpath, 49) && jqpath[0]) {
      for (char* p = jqpath; *p; ++p) *p = UpperAscii(*p);
      size_t n = StrLen(jqpath);
      // File names are appended directly to the directory, so it must end in a backslash.
      if (jqpath[n - 1] != '\\') Concat(jqpath, sizeof jqpath, jqpath, "\\");
      // The working directory is taken from JQPATH even when no MOLA.INI can be opened there.
      CopyStr(g.work_dir, sizeof g.work_dir, jqpath);
      open = Concat(path, sizeof path, jqpath, "MOLA.INI") && rt::dos::open(path, rt::dos::kRead, f.handle) == 0;
    }
    if (!open) open = rt::dos::open("C:\\MOLA.INI", rt::dos::kRead, f.handle) == 0;
  }
  if (!open)
    open = Concat(path, sizeof path, g.prog_dir, "MOLA.INI") && rt::dos::open(path, rt::dos::kRead, f.handle) == 0;
  if (open) {
    IniSource src{&f, FileRewind, FileReadLine, FileExistsCb, TooLongCb};
    ReadIni(src, g.prog_dir, g.work_dir, s);
    rt::dos::close(f.handle);
  }
  // STORE.DAT, for the message translation; a path too long for the
  // kernel's field turns the translation off, and says so.
  bool found = Concat(path, sizeof path, g.prog_dir, "STORE.DAT") && FileExists(path);
  if (!found) found = Concat(path, sizeof path, g.prog_dir, "DATA\\STORE.DAT") && FileExists(path);
  if (!found) {
    s.translate = 0;
  } else if (!CopyStr(s.store_path, sizeof s.store_path, path)) {
    Printf("\nThe path of %s is too long: DOS messages are not translated.\n", path);
    s.translate = 0;
  }
  if (g.direct_video_override == 0) s.direct_video = s.ex_direct_video = 0;
  if (g.hard_scroll_override == 0) s.scroll = 1;
  if (g.graph_cursor_override == 1) s.graph_cursor = 1;
  // A leading space marks that no driver was given on the command line.
  if (g.driver_arg[0] != ' ') CopyStr(s.video_drv, sizeof s.video_drv, g.driver_arg);
  if (!FixDisplayDriver(s)) AbortInstall("\nBad display driver name !\n");
}

// ---- InstallSystem ----

void InstallSystem() {
  // Configuration comes first because the kernel's size and the choice of drivers depend on it.
  // Then follow the memory plan, the kernel's move to its final place, its data block, the fonts,
  // the display and finally the takeover of the interrupts.
  LoadConfig();
  if (StrLen(g.prog_dir) > kcfg::kProgDirMax || StrLen(g.work_dir) > kcfg::kWorkDirMax)
    AbortInstall("\nThe program or work directory is too long for the system !\n");
  // The 386 text-window mapping needs replacement pages under a VCPI host;
  // without them the B000h window is not used (unless the Windows device
  // DBCCh maps it).
  if (g.probe.vcpi && g.allow_386 && !g.probe.win_enhanced && g.probe.adapter != kHercules)
    PrepareTextWindow();
  if (!g.map.ready && g.probe.vxd_kind != 2) g.set.use_b000 = 0;
  const KernelSizes ks{jq_image_dir.kernel_full, jq_image_dir.kernel_no_old_dos,
                       jq_image_dir.kernel_no_translation};
  const uint16_t kparas = KernelSize(ks, g.set.translate, g.probe.dos_major);
  g.plan = Plan();
  g.plan.psp = rt::dos::psp();
  g.plan.image_kernel = ImageKernelSeg();
  g.plan.low_limit = uint16_t(ModuleStart() + jq_image_dir.copies_para);
  PrepareImage();
  uint16_t umb_size = 0, umb_seg = 0;
  if (g.allow_high) {
    umb_size = g.probe.umb_largest;
    umb_seg = umb_size ? AllocUmb(umb_size) : 0;
  }
  if (PlaceKernel(g.plan, kparas, umb_seg, umb_size)) {
    // The upper block starts with a copy of the PSP, so that it can stand as a process of its own
    // when nothing stays in low memory.
    rt::far_copy(rt::FarPtr(g.plan.umb_seg, 0), rt::FarPtr(g.plan.psp, 0), 256);
    MoveBytes(g.plan.kernel_seg, g.plan.image_kernel, uint32_t(kparas) * 16);
  } else if (umb_seg) {
    FreeUmb();  // too small for the kernel: an empty block goes back
  }
  SetupKernelBlock();
  Font16Chain();
  Font24Chain();
  DisplayChain();
  // Must precede StartKernel, which copies the scroll setting into the kernel.
  if (g.set.scroll == 2 && !SvgaScrollCapable(g.probe.adapter)) g.set.scroll = 1;
  StartKernel();
  if (g.plan.umb_used && g.probe.umb_provider == 1) {
    // The block holds its own PSP copy and owns itself, so that the
    // kernel's unload frees it also when the drivers stay low.
    rt::dos::resize(g.plan.umb_seg, g.plan.umb_used);
    // The word at offset 1 of the memory control block is the owner's PSP segment.
    rt::far_write16(rt::FarPtr(uint16_t(g.plan.umb_seg - 1), 1), g.plan.umb_seg);
  }
}

void RestoreTextMode() {
  rt::Regs r;
  r.ax = (g.probe.adapter == kHercules || g.probe.adapter == kMda) ? 0x0007 : 0x0003;
  rt::intr<0x10>(r);
  r = rt::Regs();
  r.ax = 0xDB17;
  rt::intr<0x16>(r);
}

void ShowLoadWarning(const char* text) {
  // Only the first warning resets the screen, so later ones appear below it instead of erasing it.
  if (!g.warned) RestoreTextMode();
  g.warned = true;
  Print(text);
  Print("Press any key to continue ...\n");
  while (rt::bios::peek_key()) rt::bios::read_key();
  // Keys typed earlier were drained above, so this waits for a fresh one.
  rt::bios::read_key();
}

// Does not return. The display driver is released before the fonts whose entries it was given, and
// all drivers before the upper block that may contain them. The interrupt vectors need no
// restoring, as each call comes before StartKernel.
void AbortInstall(const char* text) {
  FreeXmsBlock();
  Release(g.display);
  Release(g.font24);
  Release(g.font16);
  FreeUmb();
  RestoreTextMode();
  Print(text);
  Exit(255);
}

void ReportLoad() {
  char pd[kPathMax], wd[kPathMax];
  CopyStr(pd, sizeof pd, g.prog_dir);
  CopyStr(wd, sizeof wd, g.work_dir);
  // The trailing backslash is removed in a copy, since g.prog_dir and g.work_dir need theirs for
  // appending file names.
  if (StrLen(pd)) pd[StrLen(pd) - 1] = '\0';
  if (StrLen(wd)) wd[StrLen(wd) - 1] = '\0';
  Print("\n━━━━━━━┯━━━━━━━━━━━━━━━━━━━\n");
  Printf(" Kesh系统目录 │ %12s\n", pd);
  Printf(" Kesh工作目录 │ %12s\n", wd);
  Printf(" 系统装载段址 │ %8X Hex\t长度: %u 字节\n", g.plan.kernel_seg, unsigned(uint16_t(g.plan.kernel_paras * 16)));
  Print("───────┼───────────────────\n");
  Printf("   显示卡驱动 │ %12s\n", g.display.name);
  Printf("     装载段址 │ %8X Hex\t长度: %u 字节\n", g.display.seg, unsigned(uint16_t(g.display.paras * 16)));
  Printf(" 16点字库驱动 │ %12s\n", g.font16.name);
  Printf("     装载段址 │ %8X Hex\t长度: %u 字节\n", g.font16.seg, unsigned(uint16_t(g.font16.paras * 16)));
  if (g.font24.initialised) {
    Printf(" 24点字库驱动 │ %12s\n", g.font24.name);
    Printf("     装载段址 │ %8X Hex\t长度: %u 字节\n", g.font24.seg, unsigned(uint16_t(g.font24.paras * 16)));
  }
  Print("━━━━━━━┷━━━━━━━━━━━━━━━━━━━\n");
}

// Does not return. Either a low part stays behind the original PSP, or everything resident lies in
// upper memory and all low memory is given back.
void StayResident() {
  const uint16_t psp = rt::dos::psp();
  const uint16_t env = rt::far_read16(rt::FarPtr(psp, 0x2C));
  const uint16_t low = LowResidentParas(g.plan);
  if (low) {
    if (env) rt::dos::free(env);
    // The environment has just been freed, so the PSP must no longer refer to it.
    rt::far_write16(rt::FarPtr(psp, 0x2C), 0);
    rt::dos::keep(0, low);
  }
  // An upper block from the XMS driver is not freed when the process ends, so an ordinary exit is
  // enough to release the low memory.
  if (g.probe.umb_provider == 2) Exit(0);  // the XMS block stays allocated
  const uint16_t umb = g.plan.umb_seg;
  // The block becomes its own owner, so it is not released along with the original process.
  rt::far_write16(rt::FarPtr(uint16_t(umb - 1), 1), umb);
  rt::far_write16(rt::FarPtr(umb, 0x2C), 0);
  if (env) rt::dos::free(env);
  // The code is still running in the memory freed here, so nothing may allocate memory between
  // this and the final call.
  rt::dos::free(psp);
  rt::Regs r;
  // Function 50h makes the PSP copy in the upper block the current process, so the call below
  // keeps that block and not the freed one.
  r.ah = 0x50;
  r.bx = umb;
  rt::intr<0x21>(r);
  rt::dos::keep(0, g.plan.umb_used);
}

}  // namespace jq
