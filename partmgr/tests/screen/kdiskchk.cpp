// KDISKCHK.COM: the kernel image's disk routines as DOS code against the
// bench's INT 13h. Prints one line per call:
//   chs <fn> <cylinder> <head> <sector> <count> = <result> <first dword>
//   params = <CX> <DX> <result>
//   kio <lba> = <result> <cylinder> <head> <sector> <first dword>
//   locate <drive> <n> = <offset> <table lba> <start>
// where start is the partition's absolute start as its entry gives it
// (relative to the table sector for logical drives).
#include <rt/print.h>

#include "kv/disk.h"

using namespace kv;

namespace {

uint8_t g_buffer[512];

uint32_t first_dword() {
  return uint32_t(g_buffer[0]) | uint32_t(g_buffer[1]) << 8 | uint32_t(g_buffer[2]) << 16 |
         uint32_t(g_buffer[3]) << 24;
}

uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Chs {
  uint32_t cylinder, head, sector, count;
};
const Chs kChs[] = {
    {0, 0, 1, 1},    {1023, 15, 63, 1}, {1024, 0, 1, 1}, {5000, 0, 1, 1}, {0, 256, 1, 1},
    {0, 0, 0, 1},    {0, 0, 64, 1},     {0, 0, 1, 0},    {0, 0, 1, 256},  {0, 255, 1, 1},
};
const uint32_t kLbas[] = {0, 1031183, 1032197, 1105000};

}  // namespace

extern "C" int dos_main(char*) {
  for (const Chs& c : kChs) {
    for (auto& b : g_buffer) b = 0;
    int r = BiosDiskChs(BIOS_DISK_READ, 0x80, c.head, c.cylinder, c.sector, c.count, g_buffer);
    rt::printf("chs 2 %lu %lu %lu %lu = %d %08lX\n", (unsigned long)c.cylinder, (unsigned long)c.head,
               (unsigned long)c.sector, (unsigned long)c.count, r, (unsigned long)first_dword());
  }
  uint16_t words[2] = {0, 0};
  int r = BiosDiskChs(BIOS_DISK_PARAMS, 0x80, 0, 0, 0, 0, words);
  rt::printf("params = %04X %04X %d\n", words[0], words[1], r);

  KernelDiskCacheReset();
  for (uint32_t lba : kLbas) {
    for (auto& b : g_buffer) b = 0;
    KernelDiskRequest q{};
    q.lba = lba;
    q.drive = 0x80;
    q.count = 1;
    int k = KernelDiskIo(BIOS_DISK_READ, &q, g_buffer);
    rt::printf("kio %lu = %d %u %u %u %08lX\n", (unsigned long)lba, k, q.cylinder, q.head, q.sector,
               (unsigned long)first_dword());
  }

  for (int n = 1; n <= 8; ++n) {
    uint32_t lba = 0xFFFFFFFF;
    int off = LocatePartEntry(0x81, n, &lba, g_buffer);
    uint32_t start = off > 0 ? lba + rd32(g_buffer + off + 8) : 0;
    rt::printf("locate 81 %d = %d %lu %lu\n", n, off, (unsigned long)lba, (unsigned long)start);
  }
  return 0;
}
