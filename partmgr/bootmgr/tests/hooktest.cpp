// HOOKTEST.COM: the drive-swap hook's block, installed as the kernel
// installs it (the top kilobyte of conventional memory, the swap drive and
// the old INT 13h vector in its fields), then tried through INT 13h: each
// result goes to standard output as one "name value" line.
//   mem      the BIOS memory size in KB before, with the hook, and after
//            its removal
//   state    the private query after switching the swap on
//   read80 read81 read82   the tag byte at offset 1F0h of each drive's sector 0
//   params   DL after AH=08h for drive 80h (the BIOS's hard-disk count)
//   vector   1 when the INT 13h vector is the old one after the removal
#include <rt/far.h>
#include <rt/print.h>
#include <rt/regs.h>

namespace kv {
extern const uint8_t HookImage[174];
}

namespace {

using rt::FarPtr;

uint16_t MemoryKb() { return rt::far_read16(FarPtr(0x40, 0x13)); }

uint8_t SectorTag(uint8_t drive) {
  static uint8_t sector[512];
  rt::Regs r;
  r.ax = 0x0201;
  r.cx = 0x0001;
  r.dx = drive;
  r.bx = uint16_t(uintptr_t(sector));
  rt::int86(0x13, r);
  return r.cf() ? 0xEE : sector[0x1F0];
}

}  // namespace

extern "C" int dos_main(char*) {
  uint16_t before = MemoryKb();
  uint32_t old = rt::far_read32(FarPtr(0, 0x4C));
  rt::far_write16(FarPtr(0x40, 0x13), uint16_t(before - 1));
  rt::Regs r;
  rt::int86(0x12, r);
  uint16_t seg = uint16_t(r.ax * 64);
  for (uint16_t i = 0; i < 174; ++i) rt::far_write8(FarPtr(seg, i), kv::HookImage[i]);
  rt::far_write8(FarPtr(seg, 0xAB), 0x81);
  rt::far_write32(FarPtr(seg, 0xA4), old);
  asm volatile("cli");
  rt::far_write32(FarPtr(0, 0x4C), uint32_t(seg) << 16);
  asm volatile("sti");
  uint16_t with = MemoryKb();
  r = rt::Regs();
  r.ax = 0xD001;
  rt::int86(0x13, r);
  rt::printf("set %04X %d\n", r.ax, r.cf());
  r = rt::Regs();
  r.ax = 0xD0FE;
  rt::int86(0x13, r);
  rt::printf("state %04X %d\n", r.ax, r.cf());
  rt::printf("read80 %02X\nread81 %02X\nread82 %02X\n", SectorTag(0x80), SectorTag(0x81), SectorTag(0x82));
  r = rt::Regs();
  r.ax = 0x0800;
  r.dx = 0x80;
  rt::int86(0x13, r);
  rt::printf("params %02X\n", r.dl);
  r = rt::Regs();
  r.ax = 0xD000;
  rt::int86(0x13, r);
  rt::printf("off80 %02X\n", SectorTag(0x80));
  r = rt::Regs();
  r.ax = 0xD0FF;
  rt::int86(0x13, r);
  rt::printf("remove %04X %d\n", r.ax, r.cf());
  rt::printf("mem %u %u %u\n", before, with, MemoryKb());
  rt::printf("vector %d\n", rt::far_read32(FarPtr(0, 0x4C)) == old);
  return 0;
}
