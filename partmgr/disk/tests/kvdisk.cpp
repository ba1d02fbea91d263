// The disk driver in the bench: detects the disks, then runs the check named
// on the command line against hard disk 1 and prints its results.
//   KVDISK           the detected disks
//   KVDISK READ n    ReadLba of sector n
//   KVDISK CHS c     ReadChs of cylinder c, head 0, sector 1
//   KVDISK COPY s t n   CopySectors
//   KVDISK NOWRITE   writes disabled: WriteLba, WriteChs and FillSectors
#include <stdint.h>

#include <rt/cmdline.h>
#include <rt/cstring.h>
#include <rt/print.h>

#include "kv/disk.h"

using namespace kv;

static uint8_t buffer[512 * 2];

static uint32_t number(const char* s) {
  uint32_t v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + uint32_t(*s++ - '0');
  return v;
}

static void show(const char* what, DiskObject* d) {
  rt::printf("%s drive=%02x flags=%02x cyl=%lu head=%lu spt=%lu total=%lu\n", what, d->biosDrive, d->flags,
             (unsigned long)d->lastCylinder, (unsigned long)d->lastHead, (unsigned long)d->sectorsPerTrack,
             (unsigned long)uint32_t(d->totalSectors));
}

extern "C" int dos_main(char* tail) {
  char* argv[8];
  int argc = rt::split_args(tail, argv, 8);
  DetectDisks();
  rt::printf("floppies=%d hard=%d\n", FloppyCount(), HardDiskCount());
  for (int i = 1; i <= FloppyCount(); ++i) show("floppy", FloppyDisk(i));
  for (int i = 1; i <= HardDiskCount(); ++i) show("hard", HardDisk(i));
  DiskObject* d = HardDisk(1);
  if (argc == 0 || !d) return 0;
  const char* cmd = argv[0];
  if (!rt::str_icmp(cmd, "READ") && argc > 1) {
    int r = d->ops->ReadLba(d, number(argv[1]), 1, buffer);
    rt::printf("read=%d first=%02x\n", r, buffer[0]);
  } else if (!rt::str_icmp(cmd, "CHS") && argc > 1) {
    int r = d->ops->ReadChs(d, 0, number(argv[1]), 1, 1, buffer);
    rt::printf("chs=%d first=%02x\n", r, buffer[0]);
  } else if (!rt::str_icmp(cmd, "COPY") && argc > 3) {
    int r = CopySectors(d, number(argv[1]), number(argv[2]), number(argv[3]));
    rt::printf("copy=%d\n", r);
  } else if (!rt::str_icmp(cmd, "NOWRITE")) {
    DiskWritesEnabled = 0;
    for (int i = 0; i < 1024; ++i) buffer[i] = 0xA5;
    int a = d->ops->WriteLba(d, 5, 2, buffer);
    int b = d->ops->WriteChs(d, 0, 0, 1, 1, buffer);
    int c = FillSectors(d, 7, 3, 0xEE);
    rt::printf("nowrite=%d,%d,%d\n", a, b, c);
  }
  return 0;
}
