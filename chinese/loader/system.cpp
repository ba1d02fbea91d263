// The system probes: processor, DOS and Windows, video adapter, memory,
// command interpreter and mouse.
#include <jq/probe.h>
#include <rt/bios.h>
#include <rt/dos.h>
#include <rt/io.h>

#include "loader.h"

namespace jq {

namespace {

// EFLAGS bit `bit` can be toggled.
bool EflagsToggles(uint32_t bit) {
  // The argument is a mask, not a bit number. The flags are read, written with the bit flipped,
  // read again and then restored; a processor without that bit returns it unchanged.
  uint32_t before, after;
  asm volatile(
      "pushfl\n\t"
      "popl %%eax\n\t"
      "movl %%eax, %0\n\t"
      "xorl %2, %%eax\n\t"
      "pushl %%eax\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %%eax\n\t"
      "movl %%eax, %1\n\t"
      "pushl %0\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after)
      : "r"(bit)
      : "eax", "cc");
  return ((before ^ after) & bit) != 0;
}

// Bit 18 (AC) exists from the 486 on, and bit 21 (ID) shows that CPUID is available. The result is
// a class code for CpuClassName, not the family number.
void DetectCpu() {
  Probes& p = g.probe;
  // The start-up code has refused anything below a 386.
  if (!EflagsToggles(1u << 18)) {
    p.cpu = 2;
  } else if (!EflagsToggles(1u << 21)) {
    p.cpu = 4;
  } else {
    // CPUID: the vendor text from function 0, the family from function 1.
    uint32_t a, b, c, d;
    asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0u));
    // The vendor text comes in the order EBX, EDX, ECX, low byte first: character 5 is the second
    // byte of EDX.
    const uint32_t words[3] = {b, d, c};
    for (int i = 0; i < 12; ++i) p.vendor[i] = char(words[i / 4] >> (8 * (i % 4)));
    // The trailing blank parts the vendor from the class name, and CpuName's comparison includes
    // it.
    p.vendor[12] = ' ';
    p.vendor[13] = '\0';
    p.cpuid = true;
    // Function 0 returned the highest function in EAX, so function 1 is asked just when it exists.
    if (a >= 1) {
      asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1u));
      // The family is in bits 8 to 11: EAX = 0543h gives family 5 and class 6.
      const uint8_t family = uint8_t((a >> 8) & 15);
      p.cpu = family == 5 ? 6 : family == 6 ? 7 : 4;
    } else {
      p.cpu = 4;
    }
  }
  // PCI configuration mechanism.
  rt::outb(0xCF8, 0);
  rt::outb(0xCFA, 0);
  // Mechanism 2 reads back the zeros just written to both ports. Otherwise mechanism 1 is tried:
  // its address register at CF8h keeps a dword with bit 31 set. One match in ten reads is enough,
  // and the old contents are written back.
  if (rt::inb(0xCF8) == 0 && rt::inb(0xCFA) == 0) {
    p.pci = 2;
  } else {
    const uint32_t saved = rt::inl(0xCF8);
    bool one = false;
    for (int i = 0; i < 10; ++i) rt::outl(0xCF8, 0x80000000u);
    for (int i = 0; i < 10; ++i)
      if (rt::inl(0xCF8) == 0x80000000u) one = true;
    for (int i = 0; i < 10; ++i) rt::outl(0xCF8, saved);
    p.pci = one ? 1 : 0;
  }
}

void ProbeDos() {
  Probes& p = g.probe;
  rt::Regs r;
  // Asks for the true version, which SETVER does not alter. DOS before 5 does not know the call,
  // so AH=30h is the fallback; it returns the major number in AL, not BL.
  r.ax = 0x3306;
  r.bx = 0;
  rt::intr<0x21>(r);
  if (r.bl >= 5 && r.al != 0xFF) {
    p.dos_major = r.bl;
    p.dos_minor = r.bh;
  } else {
    r = rt::Regs();
    r.ah = 0x30;
    rt::intr<0x21>(r);
    p.dos_major = r.al;
    p.dos_minor = r.ah;
  }
  if (!DosVersionAccepted(p.dos_major, p.dos_minor)) FatalStartError(0);
  r = rt::Regs();
  r.ax = 0x1600;
  rt::intr<0x2F>(r);
  // AL = 00h and 80h both mean that enhanced-mode Windows is not running, and the mask folds them
  // together.
  if (r.al & 0x7F) {
    p.win_enhanced = kcfg::kSet;
    r = rt::Regs();
    r.ax = 0x1683;
    rt::intr<0x2F>(r);
    p.vm_id = r.bx;
    static const uint16_t kIds[2] = {0xDBCC, 0x0066};
    // Tries the two device numbers in turn and stops at the first with an entry point: the first
    // gives kind 2, the second kind 1.
    for (int i = 0; i < 2 && !p.vxd_kind; ++i) {
      r = rt::Regs();
      r.ax = 0x1684;
      r.bx = kIds[i];
      // Cleared first, so that a call nobody answers reads as no entry point.
      r.es = 0;
      r.di = 0;
      rt::intr<0x2F>(r);
      if (r.es || r.di) {
        p.vxd_kind = uint8_t(2 - i);
        p.vxd_entry = rt::FarPtr(r.es, r.di);
      }
    }
  }
}

bool SequencerReadsAS() {
  rt::outb(0x3C4, 0x11);
  const uint8_t a = rt::inb(0x3C5);
  rt::outb(0x3C4, 0x12);
  const uint8_t s = rt::inb(0x3C5);
  return a == 'A' && s == 'S';
}

// Goes from the newest adapter to the oldest: a display combination answer means VGA or better, an
// EGA information answer means EGA, and mode 7 with a changing status bit may mean Hercules. It
// returns with an adapter set or ends the program.
void DetectAdapter() {
  Probes& p = g.probe;
  rt::Regs r;
  r.ax = 0x1A00;
  rt::intr<0x10>(r);
  if (r.al == 0x1A) {
    p.adapter = kVga;
    const bool as = SequencerReadsAS();
    static const uint16_t kRoms[2] = {0xC000, 0xD000};
    // The first ROM that VendorClass recognises decides; otherwise the adapter stays plain VGA.
    for (uint16_t seg : kRoms) {
      uint8_t rom[300];
      rt::far_copy_in(rom, rt::FarPtr(seg, 0), sizeof rom);
      const uint8_t cls = VendorClass(rom, sizeof rom, as);
      if (cls) {
        p.adapter = cls;
        break;
      }
    }
    return;
  }
  r = rt::Regs();
  r.ah = 0x12;
  r.bl = 0x10;
  rt::intr<0x10>(r);
  // A BIOS without this call leaves BL as it was.
  if (r.bl != 0x10) {
    p.adapter = kEga;
    return;
  }
  if (CurrentMode() == 7) {
    // Bit 7 of 3BAh must be seen set and clear within one tick: an MDA's
    // never changes.
    uint8_t samples[2] = {0, 0};
    bool set = false, clear = false;
    const uint32_t start = rt::bios::bda_ticks();
    // The unsigned difference also ends the wait when the tick count falls back to 0 at midnight.
    while (rt::bios::bda_ticks() - start < 2 && !(set && clear)) {
      const uint8_t v = rt::inb(0x3BA);
      if (v & 0x80) samples[0] = v, set = true;
      else samples[1] = v, clear = true;
    }
    if (set && clear && HerculesRetraceSeen(samples, 2)) {
      p.adapter = kHercules;
      return;
    }
  }
  FatalStartError(2);
}

// Needs g.probe.xms_entry filled in. The driver's results come back in the same registers.
uint16_t XmsCall(rt::Regs& r) {
  rt::far_call(g.probe.xms_entry, r);
  return r.ax;
}

// Asking for FFFFh paragraphs is meant to fail with error 8 and report the largest block, which is
// then taken for real. The conventional block stays allocated during the upper memory search, so
// that search cannot return it.
void ProbeDosUmb() {
  Probes& p = g.probe;
  uint16_t seg, largest = 0;
  if (rt::dos::alloc(0xFFFF, seg, &largest) == 8 && largest &&
      rt::dos::alloc(largest, seg) == 0) {
    // Counts from the PSP to the end of the block, so the loader's own memory is included. With
    // the PSP at 1000h and a block of 7FFFh paragraphs at 2000h the result is 9000h, or 576 KB.
    p.conv_paras = uint16_t(largest + seg - rt::dos::psp() + 1);
  } else {
    seg = 0;
  }
  if (p.dos_major >= 5) {
    UpperMemoryFirst upper;
    uint16_t useg, ularge = 0;
    if (rt::dos::alloc(0xFFFF, useg, &ularge) == 8 && ularge && rt::dos::alloc(ularge, useg) == 0) {
      // A block below A000h is conventional memory and does not count.
      if (useg >= 0xA000) {
        p.umb_provider = 1;
        // A size already reported by the XMS driver is kept, though the provider changes to 1.
        if (!p.umb_largest) p.umb_largest = ularge;
      }
      rt::dos::free(useg);
    }
  }
  if (seg) rt::dos::free(seg);
}

void ProbeMemory() {
  Probes& p = g.probe;
  rt::Regs r;
  r.ax = 0x4300;
  rt::intr<0x2F>(r);
  if (r.al == 0x80) {
    p.xms = true;
    r = rt::Regs();
    r.ax = 0x4310;
    rt::intr<0x2F>(r);
    p.xms_entry = rt::FarPtr(r.es, r.bx);
    r = rt::Regs();
    r.ah = 0x00;
    XmsCall(r);
    p.xms_version = r.ax;
    p.xms_revision = r.bx;
    p.hma = r.dx == 1;
    r = rt::Regs();
    r.ah = 0x08;
    r.bl = 0;
    XmsCall(r);
    // Bit 7 of BL marks an error; the free size then stays 0.
    if (!(r.bl & 0x80)) p.xms_free_kb = r.dx;
    r = rt::Regs();
    r.ah = 0x10;
    // An impossible request, so nothing is allocated: error B0h says that a smaller block exists
    // and DX gives its size.
    r.dx = 0xFFFF;
    XmsCall(r);
    if (r.bl == 0xB0 && r.dx) {
      p.umb_provider = 2;
      p.umb_largest = r.dx;
    }
  }
  // EMS: "MM" and "XX" in the segment of the INT 67h vector.
  const rt::FarPtr v67 = rt::FarPtr::from_u32(rt::far_read32(rt::FarPtr(0, 0x67 * 4)));
  // The EMS driver's header holds the name EMMXXXX0 from offset 0Ah, which puts "MM" at 0Bh and
  // "XX" at 0Eh. Checking it first avoids calling INT 67h where no EMS driver is behind the
  // vector.
  if (v67.seg && rt::far_read16(rt::FarPtr(v67.seg, 0x0B)) == 0x4D4D &&
      rt::far_read16(rt::FarPtr(v67.seg, 0x0E)) == 0x5858) {
    r = rt::Regs();
    r.ah = 0x46;
    rt::intr<0x67>(r);
    if (r.ah == 0) {
      p.ems = true;
      // The version is BCD: 40h is 4.0.
      p.ems_major = uint8_t(r.al >> 4);
      p.ems_minor = uint8_t(r.al & 15);
      r = rt::Regs();
      r.ah = 0x42;
      rt::intr<0x67>(r);
      // EMS counts pages of 16 KB.
      p.ems_total_kb = uint16_t(r.dx * 16);
      p.ems_free_kb = uint16_t(r.bx * 16);
      r = rt::Regs();
      r.ax = 0x1600;
      rt::intr<0x2F>(r);
      // VCPI is asked for just when the Windows check returns AL = 0.
      if (r.al == 0) {
        r = rt::Regs();
        r.ax = 0xDE00;
        rt::intr<0x67>(r);
        p.vcpi = r.ah == 0;
      }
    }
  }
  r = rt::Regs();
  r.ah = 0x88;
  rt::intr<0x15>(r);
  p.ext_kb = r.cf() ? 0 : r.ax;
  // The mapping block's descriptors for INT 15h AH=87h: source and
  // destination with limit FFFFh and access 93h.
  for (int d = 2; d <= 3; ++d) {
    g.map.gdt[d * 8 + 0] = 0xFF;
    g.map.gdt[d * 8 + 1] = 0xFF;
    g.map.gdt[d * 8 + 5] = 0x93;
  }
  ProbeDosUmb();
}

// Takes the segment of the INT 22h vector and searches its first 4096 bytes for a first byte, 01h
// and a word from 9000h to EFFFh. The whole range is searched for 2Ch before 2Eh is tried. Without
// a match shell_scan stays 0.
void ScanCommandInterpreter() {
  Probes& p = g.probe;
  p.dos_below5 = p.dos_major < 5;
  p.shell_seg = rt::far_read16(rt::FarPtr(0, 0x22 * 4 + 2));
  static const uint8_t kFirst[2] = {0x2C, 0x2E};
  for (uint8_t first : kFirst) {
    for (uint16_t i = 0; i + 4 <= 4096; ++i) {
      rt::FarPtr at(p.shell_seg, i);
      if (rt::far_read8(at) != first || rt::far_read8(at + 1) != 0x01) continue;
      const uint16_t w = rt::far_read16(at + 2);
      if (w >= 0x9000 && w <= 0xEFFF) {
        p.shell_scan = w;
        return;
      }
    }
  }
}

}  // namespace

// Both settings are read before either is changed. Upper memory is linked if it was not, so that
// strategy 40h has blocks to search.
UpperMemoryFirst::UpperMemoryFirst() {
  rt::Regs r;
  r.ax = 0x5800;
  rt::intr<0x21>(r);
  strategy_ = r.ax;
  r = rt::Regs();
  r.ax = 0x5802;
  rt::intr<0x21>(r);
  linked_ = r.al;
  if (!linked_) {
    r = rt::Regs();
    r.ax = 0x5803;
    r.bx = 1;
    rt::intr<0x21>(r);
  }
  r = rt::Regs();
  r.ax = 0x5801;
  r.bx = 0x40;
  rt::intr<0x21>(r);
}

UpperMemoryFirst::~UpperMemoryFirst() {
  rt::Regs r;
  r.ax = 0x5803;
  r.bx = linked_;
  rt::intr<0x21>(r);
  r = rt::Regs();
  r.ax = 0x5801;
  r.bx = strategy_;
  rt::intr<0x21>(r);
}

// AX = FFFFh is the answer ResidentState takes for this system's own kernel, so it is excluded
// here.
bool FontServerPresent() {
  rt::Regs r;
  r.ax = 0xDB10;
  r.bx = 0x0002;
  r.cx = r.dx = r.si = r.di = 0xFFFF;
  rt::intr<0x10>(r);
  return r.ax != 0xFFFF && r.bx == 0xFFFF;
}

uint8_t CurrentMode() {
  rt::Regs r;
  r.ah = 0x0F;
  rt::intr<0x10>(r);
  return r.al;
}

// Returns 0 if nobody answers, 1 if the second call succeeds with DL = 0, and 2 in any other case.
uint16_t ResidentState() {
  rt::Regs r;
  r.ax = 0xDB10;
  rt::intr<0x10>(r);
  if (r.ax != 0xFFFF) return 0;
  r = rt::Regs();
  r.ax = 0xDB18;
  r.dl = 2;
  rt::intr<0x10>(r);
  return r.ax == 0xFFFF && r.dl == 0 ? 1 : 2;
}

// The DOS version has to be known before the memory and command interpreter probes, which both
// read it. An unsuitable DOS or adapter ends the program here.
void ProbeSystem() {
  DetectCpu();
  ProbeDos();
  DetectAdapter();
  ProbeMemory();
  ScanCommandInterpreter();
}

void ProbeMouse() {
  // A vector with segment 0 has no handler, so INT 33h must not be called.
  if (rt::far_read16(rt::FarPtr(0, 0x33 * 4 + 2)) == 0) return;
  rt::Regs r;
  // The software reset is tried first; a driver that does not answer it gets the full reset.
  r.ax = 0x0021;
  rt::intr<0x33>(r);
  if (r.ax == 0xFFFF) {
    g.probe.mouse = true;
    return;
  }
  r = rt::Regs();
  r.ax = 0x0000;
  rt::intr<0x33>(r);
  g.probe.mouse = r.ax == 0xFFFF;
}

// The text is in a static buffer, which the next call overwrites.
const char* CpuName() {
  static char text[48];
  const Probes& p = g.probe;
  text[0] = '\0';
  if (p.cpuid) {
    if (StrEq(p.vendor, "GenuineIntel ")) CopyStr(text, sizeof text, "Genuine Intel ");
    else CopyStr(text, sizeof text, p.vendor);
  }
  Concat(text, sizeof text, text, CpuClassName(p.cpu));
  if (g.language == 1 && p.cpu == 6) Concat(text, sizeof text, text, "(奔腾586)");
  if (g.language == 1 && p.cpu == 7) Concat(text, sizeof text, text, "(高能奔腾)");
  if (p.pci) Concat(text, sizeof text, text, " (PCI)");
  return text;
}

const char* AdapterText() { return AdapterName(g.probe.adapter); }

}  // namespace jq
