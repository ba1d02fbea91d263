// DISKTEST.EXE: the disk objects and the BIOS disk driver, as the program
// carries them, driven from the command line so that a bench test can
// check what reached the disks. One command a run:
//   info                         every disk object after DetectDisks
//   read D LBA N                 ReadLba: result and a checksum of the data
//   readchs D C H S N            ReadChs: result and checksum
//   write D LBA N BYTE [off]     WriteLba of N sectors of BYTE (off: writes disabled)
//   copy D SRC DST N             CopySectors
// D is the BIOS drive (hex), the other numbers decimal (0x.. for hex).
// This part lies in the disk driver's code segment (the objects' operations
// are near addresses there); disktest_main.cpp is the entry.
#include <rt/cmdline.h>
#include <rt/print.h>

#include "kv/disk.h"
#include "kv/image.h"

namespace {

constexpr uint32_t kMaxSectors = 20;
uint8_t g_buf[kMaxSectors * 512];

uint32_t Number(const char* s, unsigned base = 10) {
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s += 2;
    base = 16;
  }
  uint32_t v = 0;
  for (; *s; ++s) {
    unsigned d = *s >= '0' && *s <= '9'   ? unsigned(*s - '0')
                 : *s >= 'a' && *s <= 'f' ? unsigned(*s - 'a' + 10)
                 : *s >= 'A' && *s <= 'F' ? unsigned(*s - 'A' + 10)
                                          : 99;
    if (d >= base) break;
    v = v * base + d;
  }
  return v;
}

kv::DiskObject* Find(uint32_t drive) {
  for (int n = 1; n <= kv::FloppyCount(); ++n)
    if (kv::FloppyDisk(n)->biosDrive == drive) return kv::FloppyDisk(n);
  for (int n = 1; n <= kv::HardDiskCount(); ++n)
    if (kv::HardDisk(n)->biosDrive == drive) return kv::HardDisk(n);
  return nullptr;
}

uint32_t Sum(uint32_t count) {
  uint32_t s = 0;
  for (uint32_t i = 0; i < count * 512; ++i) s = s * 31 + g_buf[i];
  return s;
}

bool Is(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

extern "C" int DiskTestMain(char* tail) {
  char* argv[8];
  int argc = rt::split_args(tail, argv, 8);
  kv::KernelStateInit();
  kv::DetectDisks();
  if (argc < 1) return 2;
  if (Is(argv[0], "info")) {
    for (int n = 1; n <= kv::FloppyCount() + kv::HardDiskCount(); ++n) {
      kv::DiskObject* d = n <= kv::FloppyCount() ? kv::FloppyDisk(n) : kv::HardDisk(n - kv::FloppyCount());
      rt::printf("%02X flags=%X cyl=%lu head=%lu spt=%lu total=%lu\n", d->biosDrive, d->flags,
                 (unsigned long)d->lastCylinder, (unsigned long)d->lastHead, (unsigned long)d->sectorsPerTrack,
                 (unsigned long)d->totalSectors);
    }
    return 0;
  }
  if (argc < 2) return 2;
  kv::DiskObject* d = Find(Number(argv[1], 16));
  if (!d) {
    rt::printf("no disk\n");
    return 1;
  }
  int r;
  if (Is(argv[0], "read") && argc == 4) {
    uint32_t n = Number(argv[3]);
    if (n > kMaxSectors) return 2;
    r = d->ops->ReadLba(d, Number(argv[2]), n, g_buf);
    rt::printf("r=%d sum=%08lX\n", r, (unsigned long)Sum(n));
  } else if (Is(argv[0], "readchs") && argc == 6) {
    uint32_t n = Number(argv[5]);
    if (n > kMaxSectors) return 2;
    r = d->ops->ReadChs(d, Number(argv[3]), Number(argv[2]), Number(argv[4]), n, g_buf);
    rt::printf("r=%d sum=%08lX\n", r, (unsigned long)Sum(n));
  } else if (Is(argv[0], "write") && (argc == 5 || argc == 6)) {
    uint32_t n = Number(argv[3]);
    if (n > kMaxSectors) return 2;
    for (uint32_t i = 0; i < n * 512; ++i) g_buf[i] = uint8_t(Number(argv[4]));
    if (argc == 6 && Is(argv[5], "off")) kv::DiskWritesEnabled = 0;
    r = d->ops->WriteLba(d, Number(argv[2]), n, g_buf);
    rt::printf("r=%d\n", r);
  } else if (Is(argv[0], "copy") && argc == 5) {
    r = kv::CopySectors(d, Number(argv[2]), Number(argv[3]), Number(argv[4]));
    rt::printf("r=%d\n", r);
  } else {
    return 2;
  }
  return 0;
}
