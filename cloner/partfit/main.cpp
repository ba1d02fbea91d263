// partfit: re-fits the first hard disk's partition table and the first
// partition's FAT boot sector to a head and sector count typed by the user,
// for a disk whose table was made for another geometry. The extended
// entries go. The disk is addressed with the INT 13h extensions when they
// are there, else with the geometry the BIOS reports (AH=08h); the typed
// numbers only describe the table to be written.
#include <stdint.h>

#include <rt/bios.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/print.h>

#include "cloner/logic/geometry.h"
#include "cloner/logic/io.h"
#include "cloner/logic/partfit_input.h"
#include "cloner/logic/refit.h"

namespace {

constexpr uint8_t kDrive = 0x80;
constexpr int kTries = 3;

// Exit codes.
constexpr int kExitBadInput = 1;
constexpr int kExitNoDisk = 2;
constexpr int kExitRefitFailed = 3;

class BiosDisk final : public cloner::SectorDevice {
 public:
  bool extensions = false;
  uint32_t heads = 0, sectorsPerTrack = 0;  // BIOS geometry for the CHS form

  bool ReadSectors(uint32_t lba, uint16_t count, void* buffer) override {
    return Transfer(false, lba, count, buffer);
  }
  bool WriteSectors(uint32_t lba, uint16_t count, const void* buffer) override {
    return Transfer(true, lba, count, const_cast<void*>(buffer));
  }

 private:
  bool Transfer(bool write, uint32_t lba, uint16_t count, void* buffer) {
    if (count == 0 || count > 127) return false;
    rt::FarPtr buf = rt::far_of(buffer);
    uint16_t cx = 0;
    uint8_t dh = 0;
    if (!extensions && !cloner::ChsForTransfer(lba, count, heads, sectorsPerTrack, cx, dh)) return false;
    for (int i = 0; i < kTries; ++i) {
      uint8_t err;
      if (extensions) {
        rt::bios::DiskAddressPacket dap;
        dap.count = count;
        dap.buf_off = buf.off;
        dap.buf_seg = buf.seg;
        dap.lba = lba;
        err = write ? rt::bios::disk_ext_write(kDrive, dap) : rt::bios::disk_ext_read(kDrive, dap);
      } else {
        uint16_t cyl = uint16_t((cx >> 8) | ((cx & 0xC0) << 2));
        uint8_t sec = uint8_t(cx & 0x3F);
        err = write ? rt::bios::disk_write(kDrive, cyl, dh, sec, uint8_t(count), buf)
                    : rt::bios::disk_read(kDrive, cyl, dh, sec, uint8_t(count), buf);
      }
      if (err == 0) return true;
      rt::bios::disk_reset(kDrive);
    }
    return false;
  }
};

// Standard input: the console (a key at a time through DOS, echoed here),
// or a file or other device it is redirected from, read through handle 0
// so that its end is seen: there function 08h would answer the same byte
// for ever.
bool gFromConsole = true;
bool gSkipLf = false;  // a CR ended the last line: an LF right after it belongs to it

void OpenInput() {
  uint16_t info = 0;
  // Bit 7: a device; bit 0: the console's input.
  gFromConsole = rt::dos::ioctl_info(rt::dos::kStdin, info) != 0 || (info & 0x81) == 0x81;
}

// The next key or byte; -1 at the end of redirected input (no more bytes,
// a read error, or the Ctrl-Z that ends a text file).
int NextInput() {
  if (gFromConsole) return rt::dos::read_char();
  uint8_t c = 0;
  uint16_t got = 0;
  if (rt::dos::read(rt::dos::kStdin, &c, 1, got) != 0 || got != 1 || c == 0x1A) return -1;
  return c;
}

// Reads one line, echoing it; Backspace removes the last character. The
// line ends with Enter (not stored), in a file also with LF, and at the end
// of the input: an answer that never came is an empty line.
void ReadLine(char* line, uint16_t size) {
  uint16_t n = 0;
  for (;;) {
    int k = NextInput();
    if (k < 0) break;
    char c = char(k);
    bool lf = !gFromConsole && c == '\n';
    if (lf && gSkipLf) {
      gSkipLf = false;
      continue;
    }
    gSkipLf = c == '\r';
    if (c == '\r' || lf) break;
    if (c == '\b') {
      if (n > 0) {
        --n;
        rt::printf("\b \b");
      }
      continue;
    }
    if (c == 0 && gFromConsole) {  // extended key: drop its scan code
      rt::dos::read_char();
      continue;
    }
    if (n + 1 < size && uint8_t(c) >= 0x20) {
      line[n++] = c;
      rt::dos::put_char(c);
    }
  }
  line[n] = 0;
}

bool AskCount(cloner::CountField field, uint16_t& value) {
  char line[32];
  ReadLine(line, sizeof line);
  cloner::CountInput r = cloner::ParseCount(field, line, value);
  if (r == cloner::CountInput::kOk) return true;
  rt::printf("\n%s\n", cloner::CountInputMessage(field, r));
  return false;
}

cloner::RefitBuffers work;

}  // namespace

extern "C" int dos_main(char*) {
  uint16_t heads = 0, sectors = 0;
  OpenInput();
  rt::printf("Please Enter The Disk's Original Para!\nThe Disk's Head!\n");
  if (!AskCount(cloner::CountField::kHeads, heads)) return kExitBadInput;
  rt::printf("\nThe Disk's Sector!\n");
  if (!AskCount(cloner::CountField::kSectors, sectors)) return kExitBadInput;

  BiosDisk disk;
  uint32_t diskSectors = 0;
  uint16_t support = 0;
  disk.extensions = rt::bios::disk_ext_present(kDrive, &support) && cloner::ExtensionsPresent(false, 0xAA55, support);
  if (disk.extensions) {
    rt::bios::DriveParams p;
    if (rt::bios::disk_ext_params(kDrive, p) == 0 && p.bytes_per_sector == 512 &&
        (p.total_sectors >> 32) == 0)
      diskSectors = uint32_t(p.total_sectors);
  }
  rt::bios::Geometry g{};
  if (rt::bios::disk_geometry(kDrive, g) == 0 && g.heads >= 1 && g.sectors >= 1 && g.sectors <= 63) {
    disk.heads = g.heads;
    disk.sectorsPerTrack = g.sectors;
    if (!disk.extensions) diskSectors = uint32_t(g.cylinders) * g.heads * g.sectors;
  } else if (!disk.extensions) {
    diskSectors = 0;
  }
  if (diskSectors == 0) {
    rt::printf("\nCannot read the geometry of the first hard disk.\n");
    return kExitNoDisk;
  }

  cloner::RefitReport report{};
  cloner::RefitResult r = cloner::RefitPartition(disk, heads, sectors, diskSectors, work, &report);
  const char* msg = nullptr;
  switch (r) {
    case cloner::RefitResult::kDone: break;
    case cloner::RefitResult::kBadGeometry: msg = "Bad geometry: nothing written."; break;
    case cloner::RefitResult::kMbrReadFailed: msg = "Cannot read the partition table: nothing written."; break;
    case cloner::RefitResult::kNoPartitionTable: msg = "No partition table on the disk: nothing written."; break;
    case cloner::RefitResult::kBootReadFailed: msg = "Cannot read the boot sector: nothing written."; break;
    case cloner::RefitResult::kMbrWriteFailed: msg = "Cannot write the partition table."; break;
    case cloner::RefitResult::kBootWriteFailed: msg = "Cannot write the boot sector."; break;
  }
  if (msg) {
    rt::printf("\n%s\n", msg);
    return kExitRefitFailed;
  }
  rt::printf("\nPlease Fdisk The Disk Before use it!\n");
  return 0;
}
