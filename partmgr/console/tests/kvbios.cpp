// The BIOS access routines as DOS code, each checked against another way
// to the same answer; prints one line per check for the bench test.
#include <stdint.h>

#include <rt/print.h>

#include "kv/bios.h"
#include "kv/console.h"
#include "kv/plat.h"

using namespace kv;

static volatile uint16_t marker = 0x5A5A;

extern "C" {
GlyphRef GlyphCache[2];
}

static IntRegs regs(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  IntRegs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.si = 0x1111;
  r.di = 0x2222;
  r.carry = 0xFFFF;
  r.flags = 0;
  return r;
}

extern "C" int dos_main(char*) {
  // Disk parameters: the carry comes back in its own word.
  IntRegs r = regs(0x0800, 0, 0, 0x0080);
  CallInt(0x13, &r, nullptr);
  rt::printf("hd80 carry=%u cl=%02x dh=%02x dl=%02x\n", r.carry, r.cl, r.dh, r.dl);
  r = regs(0x0800, 0, 0, 0x0085);
  CallInt(0x13, &r, nullptr);
  rt::printf("hd85 carry=%u flagbit=%u\n", r.carry, r.flags & 1);

  // Memory size against the BIOS data area.
  r = regs(0);
  CallInt(0x12, &r, nullptr);
  uint16_t kb = r.ax;
  rt::printf("mem %s\n", kb == plat::far_read16(0x40, 0x13) ? "same" : "differs");

  // ES out through the segment record: the ROM font's segment.
  SegRegs s;
  SegRead(&s);
  uint16_t our_ds = s.ds;
  rt::printf("segs %s\n", s.cs == s.ds && s.ss == s.ds ? "one" : "several");
  s.es = 0;
  s.ds = 0x1234;
  r = regs(0x1130, 0x0600);
  CallInt(0x10, &r, &s);
  rt::printf("font %s ds=%04x\n", s.es == uint16_t(GetRomFont() >> 16) ? "same" : "differs", s.ds);
  SegRegs after;
  SegRead(&after);
  rt::printf("kept %s %04x\n", after.ds == our_ds && after.es == our_ds ? "yes" : "no", marker);

  // A vector copied to a free number answers the same.
  FarAddr old60 = GetVector(0x60);
  SetVector(0x60, GetVector(0x12));
  r = regs(0);
  CallInt(0x60, &r, nullptr);
  rt::printf("vec %s\n", r.ax == kb ? "same" : "differs");
  SetVector(0x60, old60);
  rt::printf("restored %s\n", GetVector(0x60) == old60 ? "yes" : "no");

  // A pushed key comes back from the keyboard BIOS.
  rt::printf("push %u\n", PushKey(0x1C0D));
  r = regs(0x0000);
  CallInt(0x16, &r, nullptr);
  rt::printf("key %04x\n", r.ax);

  // The resident hook is not there: the BIOS refuses the function.
  r = regs(0xD0FE, 0, 0, 0x0080);
  CallInt(0x13, &r, nullptr);
  uint16_t ax = ResidentCall(0xFE);
  rt::printf("resident carry=%u same=%s\n", r.carry, ax == r.ax ? "yes" : "no");

  rt::printf("cmp %d %d %d\n", MemCompare("ab", "ac", 2), MemCompare("ab", "ac", 1), MemCompare("b", "a", 1));
  return 0;
}
