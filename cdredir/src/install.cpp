// VALMORE's transient part: the command line, /U, and the installation
// (DOS internals, CD-ROM drivers opened, drive letters claimed, the
// per-drive area sized, INT 2Fh hooked, resident). Everything here lies
// after the resident part and goes back to DOS once resident; the per-drive
// area (cache nodes and sector buffers) then takes its place.
#include <cdredir/cd.h>
#include <rt/far.h>
#include <rt/regs.h>
#include <rt/start.h>

#include "resident.h"

namespace cd {
namespace {

constexpr unsigned kSlots = 10;

struct Slot {
  char name[8];
  uint8_t nul;
  uint8_t letter;  // first drive number wanted
  uint8_t unit;    // first unit of the driver
  uint8_t count;   // units to use, 0 = all from the first
};

RT_INIT_DATA Slot slots[kSlots];
RT_INIT_DATA Drive staged[kMaxDrives];  // the drive records until CdSettle moves them
RT_INIT_DATA uint8_t drive_slot[kMaxDrives];  // the /D: option each drive came from
RT_INIT_DATA uint8_t slot_count;
RT_INIT_DATA uint8_t last_drive;
RT_INIT_DATA bool too_many_slots;

RT_INIT_RODATA const char kBanner[] = "\r\nVALMORE Version 1.4b\r\n  CD-ROM drives as DOS drive letters\r\n";
RT_INIT_RODATA const char kInstalled[] = "\r\nVALMORE Installed.\r\n  Drives Assigned\r\nDrive  Driver   Unit\r\n";
RT_INIT_RODATA const char kUnloaded[] = "\r\nVALMORE un-installed and memory freed.\r\n";
RT_INIT_RODATA const char kCantUnload[] = "\r\nVALMORE can't un-install.\r\n";
RT_INIT_RODATA const char kCantInstall[] = "  VALMORE can't install.\r\n";
RT_INIT_RODATA const char kPresent[] = "\r\nVALMORE or MSCDEX is already installed.";
RT_INIT_RODATA const char kMoreLetters[] = "\r\nNeed More Drive Letters.";
RT_INIT_RODATA const char kTooHigh[] = "\r\nDrive letter to high.";
RT_INIT_RODATA const char kNoUnits[] = "\r\nUnits specified don't exist.";
RT_INIT_RODATA const char kDosVersion[] = "\r\nMust be DOS 3.3 - 7.xx.";
RT_INIT_RODATA const char kCantOpen[] = "Can't open CD driver ";
RT_INIT_RODATA const char kNoMemory[] = "Not enough memory.  ";
RT_INIT_RODATA const char kTooManySlots[] = "\r\nAt most 10 /D: options.";
RT_INIT_RODATA const char kSdaMismatch[] = "\r\nDOS swappable data area not where this DOS version keeps it.";
RT_INIT_RODATA const char kCrLf[] = "\r\n";
RT_INIT_RODATA const char kGap[] = "  ";
RT_INIT_RODATA const char kColon[] = ":   ";
RT_INIT_RODATA const char kDefaultName[8] = {'Q', 'O', 'L', 'V', '-', 'C', 'D', 'N'};

// The registers of an installer's INT 21h call, laid out as rt::Regs (whose
// constructor would be resident code).
struct DosRegs {
  RT_REG_ABCD(a);
  RT_REG_ABCD(b);
  RT_REG_ABCD(c);
  RT_REG_ABCD(d);
  RT_REG_IDX(si);
  RT_REG_IDX(di);
  RT_REG_IDX(bp);
  uint16_t ds, es, fs, gs, flags, pad_;
};
static_assert(sizeof(DosRegs) == sizeof(rt::Regs) && offsetof(DosRegs, ds) == offsetof(rt::Regs, ds) &&
              offsetof(DosRegs, flags) == offsetof(rt::Regs, flags));

// All registers 0, DS = ES = ours.
RT_INIT void Clear(DosRegs& r) {
  uint8_t* p = reinterpret_cast<uint8_t*>(&r);
  for (unsigned i = 0; i < sizeof r; ++i) p[i] = 0;
  r.ds = r.es = rt::data_seg();
}

// INT 21h from the installer (the runtime's wrappers would stay resident).
// Answers 0 or the DOS error.
RT_INIT uint16_t Dos21(DosRegs& r) {
  cd_int21(&r);
  return (r.flags & rt::flags::CF) ? r.ax : 0;
}
[[noreturn]] RT_INIT void Exit(uint8_t code) {
  DosRegs r;
  Clear(r);
  r.ax = uint16_t(0x4C00 | code);
  Dos21(r);
  __builtin_unreachable();
}
RT_INIT void PutChar(char c) {
  DosRegs r;
  Clear(r);
  r.ah = 0x02;
  r.dl = uint8_t(c);
  Dos21(r);
}
RT_INIT void CdPrintString(const char* s) {
  for (; *s != 0 && *s != '$'; ++s) PutChar(*s);
}
RT_INIT void PrintN(const char* s, unsigned n) {
  for (unsigned i = 0; i < n; ++i) PutChar(s[i]);
}

RT_INIT bool IsSwitch(char c) { return c == '/' || c == '-'; }
RT_INIT char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
RT_INIT bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// /U anywhere (a switch character directly followed by U); else the /D:
// options into the slots. Returns true for uninstall.
RT_INIT bool CdParseCommandLine(const char* s) {
  for (unsigned i = 0; i < kSlots; ++i) {
    for (unsigned k = 0; k < 8; ++k) slots[i].name[k] = kDefaultName[k];
    slots[i].nul = 0;
    slots[i].letter = slots[i].unit = slots[i].count = 0;
  }
  for (const char* p = s; *p; ++p)
    if (IsSwitch(p[0]) && Upper(p[1]) == 'U') return true;
  slot_count = 0;
  for (const char* p = s; *p;) {
    if (!(IsSwitch(p[0]) && Upper(p[1]) == 'D' && p[2] == ':')) {
      ++p;
      continue;
    }
    p += 3;
    if (slot_count == kSlots) {
      too_many_slots = true;
      return false;
    }
    Slot& sl = slots[slot_count++];
    if (*p != ',' && *p != ' ' && *p != '/' && *p != 0) {
      unsigned n = 0;
      for (; n < 8 && *p && *p != ',' && *p != ' ' && *p != '/'; ++n, ++p) sl.name[n] = Upper(*p);
      for (unsigned k = n; k < 8; ++k) sl.name[k] = ' ';
      // The rest of a longer name, up to a comma or blank; a name that
      // ended at a switch character leaves it for the next option.
      if (*p && *p != ',' && *p != ' ' && *p != '/')
        while (*p && *p != ',' && *p != ' ') ++p;
    }
    if (*p != ',') continue;  // a blank or anything else ends the option
    ++p;
    if (Upper(*p) >= 'A' && Upper(*p) <= 'Z') sl.letter = uint8_t(Upper(*p++) - 'A');
    if (*p != ',') continue;
    ++p;
    if (IsDigit(*p)) {
      uint8_t u = uint8_t(*p++ - '0');
      if (IsDigit(*p)) u = uint8_t(u * 10 + (*p++ - '0'));
      sl.unit = u;
    }
    if (*p != ',') continue;
    ++p;
    if (IsDigit(*p)) sl.count = uint8_t(*p++ - '0');
  }
  if (slot_count == 0) slot_count = 1;
  return false;
}

RT_INIT rt::FarPtr CdsEntry(uint8_t drive) { return g.dos.cds + uint16_t(drive * g.dos.cds_size); }

// The first CDS entry from `from` up to LASTDRIVE that is neither a network
// nor a physical drive, or -1.
RT_INIT int CdFindFreeLetter(uint8_t from) {
  for (unsigned i = from; i < last_drive; ++i)
    if (!(rt::far_read16(CdsEntry(uint8_t(i)) + 0x43) & 0xC000)) return int(i);
  return -1;
}

RT_INIT void CdSetupCds(uint8_t drive, const Slot& sl, uint8_t unit, common::FarAddr hdr) {
  rt::FarPtr e = CdsEntry(drive);
  const char path[9] = {'\\', '\\', char('A' + drive), '.', '\\', char('A' + unit), '.', 0, 0};
  cd_far_out(e.to_u32(), path, 8);
  rt::far_write16(e + 0x43, 0xC080);
  rt::far_write16(e + 0x49, 0);
  rt::far_write16(e + 0x4B, rt::code_seg());
  rt::far_write16(e + 0x4F, 7);
  Drive& d = g.drives[g.count];
  d.number = drive;
  d.letter = uint8_t('A' + drive);
  d.unit = unit;
  d.header = hdr;
  drive_slot[g.count] = uint8_t(&sl - slots);
  rt::FarPtr h(hdr.seg, hdr.off);
  d.strategy = common::FarAddr::of(hdr.seg, rt::far_read16(h + 6));
  d.interrupt = common::FarAddr::of(hdr.seg, rt::far_read16(h + 8));
  ++g.count;
}

[[noreturn]] RT_INIT void Fail(const char* why) {
  if (why) CdPrintString(why);
  CdReleaseDrives();  // the letters claimed so far go back
  g.count = 0;
  CdPrintString(kCantInstall);
  Exit(1);
}

// The CD-ROM driver's device header through its IOCTL input code 0.
RT_INIT bool OpenDriver(const Slot& sl, common::FarAddr& hdr) {
  DosRegs r;
  Clear(r);
  r.ax = 0x3D00;
  r.dx = uint16_t(uintptr_t(sl.name));
  if (Dos21(r)) return false;
  uint16_t h = r.ax;
  uint8_t blk[5] = {0, 0, 0, 0, 0};
  Clear(r);
  r.ax = 0x4402;
  r.bx = h;
  r.cx = 5;
  r.dx = uint16_t(uintptr_t(blk));
  bool ok = Dos21(r) == 0 && r.ax == 5;
  Clear(r);
  r.ah = 0x3E;
  r.bx = h;
  if (Dos21(r)) ok = false;
  hdr = common::FarAddr::of(uint16_t(blk[3] | blk[4] << 8), uint16_t(blk[1] | blk[2] << 8));
  return ok && !hdr.is_null();
}

RT_INIT void PrintDecimal(unsigned v) {
  char buf[4];
  unsigned n = 0;
  do {
    buf[n++] = char('0' + v % 10);
    v /= 10;
  } while (v && n < sizeof buf);
  while (n) PutChar(buf[--n]);
}

RT_INIT int Uninstall() {
  if (cd_uninstall_call(_rt_psp)) {
    CdPrintString(kUnloaded);
    return 0;
  }
  CdPrintString(kCantUnload);
  return 1;
}

RT_INIT void LocateDos() {
  DosRegs r;
  Clear(r);
  r.ah = 0x30;
  cd_int21(&r);
  uint8_t major = r.al, minor = r.ah;
  if (major < 3 || (major == 3 && minor < 30)) Fail(kDosVersion);
  bool v4 = major >= 4;
  Clear(r);
  r.ah = 0x52;
  Dos21(r);
  rt::FarPtr lol(r.es, r.bx);
  g.dos.cds = rt::FarPtr::from_u32(rt::far_read32(lol + 0x16));
  last_drive = rt::far_read8(lol + 0x21);
  g.dos.cds_size = v4 ? 88 : 81;
  rt::FarPtr sda(lol.seg, v4 ? 0x0320 : 0x02CE);
  // DOS's own answer must agree with the fixed place before anything is
  // written into its memory.
  Clear(r);
  r.ax = 0x5D06;
  cd_int21(&r);
  if ((r.flags & rt::flags::CF) || r.ds != sda.seg || r.si != sda.off) Fail(kSdaMismatch);
  g.dos.dta = sda + 0x0C;
  g.dos.fname = sda + uint16_t(v4 ? 0x9E : 0x92);
  g.dos.sdb = sda + uint16_t(v4 ? 0x19E : 0x192);
  g.dos.sattr = sda + uint16_t(v4 ? 0x24D : 0x23A);
}

RT_INIT void AssignDrives() {
  uint8_t next = 0;
  for (unsigned i = 0; i < slot_count; ++i) {
    const Slot& sl = slots[i];
    common::FarAddr hdr;
    if (!OpenDriver(sl, hdr)) {
      CdPrintString(kCantOpen);
      PrintN(sl.name, 8);
      Fail(kCrLf);
    }
    uint8_t units = rt::far_read8(rt::FarPtr(hdr.seg, uint16_t(hdr.off + 0x15)));
    if (units <= sl.unit) Fail(kNoUnits);
    uint8_t avail = uint8_t(units - sl.unit);
    uint8_t use = sl.count >= 1 && sl.count <= avail ? sl.count : avail;
    if (sl.letter > next) next = sl.letter;
    for (uint8_t u = sl.unit; use > 0 && g.count < kMaxDrives; ++u, --use) {
      int drive = CdFindFreeLetter(next);
      if (drive < 0) Fail(kMoreLetters);
      CdSetupCds(uint8_t(drive), sl, u, hdr);
      next = uint8_t(drive + 1);
    }
  }
  if (g.count == 0) Fail(kTooHigh);
}

RT_INIT int Install() {
  g.drives = staged;
  if (too_many_slots) Fail(kTooManySlots);
  if (cd_presence()) Fail(kPresent);
  LocateDos();
  CdPrintString(kBanner);
  AssignDrives();

  // The drive records go where the start code lay (it has run, and
  // nothing returns to it once installed) when they fit there, else to the
  // start of the per-drive area behind the resident part, followed by the
  // cache nodes and one sector buffer per drive.
  uint16_t records = uint16_t(g.count * sizeof(Drive));
  bool spare = records <= uint16_t(__rtstart_end - cd_spare);
  uint32_t base = (uint32_t(uintptr_t(__break)) + 15) & ~15u;
  uint32_t end = base + (spare ? 0 : records) + uint32_t(g.count) * (kNodesPerDrive * sizeof(DirNode) + kBlock);
  uint16_t paras = uint16_t((end + 15) / 16);
  uint16_t held = rt::far_read16(rt::FarPtr(uint16_t(_rt_psp - 1), 3));
  if (paras > held) {
    DosRegs r;
    Clear(r);
    r.ah = 0x4A;
    r.es = _rt_psp;
    r.bx = paras;
    if (Dos21(r)) Fail(kNoMemory);
  }
  g.first = g.drives[0].number;

  CdPrintString(kInstalled);
  for (uint8_t i = 0; i < g.count; ++i) {
    const Drive& d = g.drives[i];
    CdPrintString(kGap);
    PutChar(char(d.letter));
    CdPrintString(kColon);
    PrintN(slots[drive_slot[i]].name, 8);
    CdPrintString(kGap);
    PrintDecimal(d.unit);
    CdPrintString(kCrLf);
  }

  rt::FarPtr env(_rt_psp, 0x2C);
  if (uint16_t seg = rt::far_read16(env)) {
    rt::far_write16(env, 0);
    DosRegs r;
    Clear(r);
    r.ah = 0x49;
    r.es = seg;
    Dos21(r);
  }
  DosRegs r;
  Clear(r);
  r.ax = 0x352F;
  Dos21(r);
  cd_old_2f = rt::FarPtr(r.es, r.bx);

  // The drive records as they will stand, the root nodes linked to
  // themselves there.
  Drive* area = spare ? reinterpret_cast<Drive*>(cd_spare) : reinterpret_cast<Drive*>(uintptr_t(base));
  uint8_t* nodes = spare ? reinterpret_cast<uint8_t*>(uintptr_t(base)) : reinterpret_cast<uint8_t*>(area + g.count);
  uint8_t* buffers = nodes + g.count * kNodesPerDrive * sizeof(DirNode);
  uint32_t now = CdTicks();
  for (uint8_t i = 0; i < g.count; ++i) {
    CdInitDrive(staged[i], buffers + size_t(i) * kBlock,
                reinterpret_cast<DirNode*>(nodes + size_t(i) * kNodesPerDrive * sizeof(DirNode)), now);
    staged[i].root.next = staged[i].root.prev = LinkOf(&area[i].root);
  }
  g.drives = area;
  if (spare) {
    // Over the start code: the installer lies elsewhere.
    const uint8_t* from = reinterpret_cast<const uint8_t*>(staged);
    for (uint16_t i = 0; i < records; ++i) cd_spare[i] = from[i];
    records = 0;
  }
  // The start code's data below the stack becomes stack room, zeroed as the
  // rest of it is.
  for (uint8_t* p = _rt_msg386; p < cd_stack_area; ++p) *p = 0;
  // From here on only resident code runs (the area overwrites the installer).
  cd_settle(area, staged, records, paras);
}

}  // namespace
}  // namespace cd

extern "C" RT_INIT int dos_main(char* tail) {
  for (uint8_t* p = cd_psp_vars; p < cd_psp_vars_end; ++p) *p = 0;
  if (cd::CdParseCommandLine(tail)) return cd::Uninstall();
  return cd::Install();
}
