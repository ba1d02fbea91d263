// Disks of the virtual PC: floppy and hard-disk images on host files, served
// to the guest through INT 13h (the classic CHS calls and the extensions),
// with chosen geometry, injected errors, a log of writes, and booting.
//
// Drives: floppies are 00h and 01h, hard disks 80h, 81h, ... in the order
// they are attached. A sector is 512 bytes.
//
// Geometry. A floppy's geometry follows from its image size: 160K (40/1/8),
// 180K (40/1/9), 320K (40/2/8), 360K (40/2/9), 720K (80/2/9), 1.2M (80/2/15),
// 1.44M (80/2/18), 2.88M (80/2/36), given as cylinders/heads/sectors per
// track; any other size needs an explicit geometry. The floppy sits in the
// drive type that natively holds that format (360K, 1.2M, 720K, 1.44M or
// 2.88M), and AH=08h reports the drive's geometry and type as a BIOS does.
// A hard disk's geometry is the caller's choice or else the default, the
// one the QEMU peer's BIOS shows for an IDE disk of that size:
//   - as the drive reports it (AH=48h): 63 sectors, 16 heads, total / 1008
//     cylinders, at least 2 and at most 16383;
//   - as the BIOS addresses it (CHS calls, AH=08h): the same while that has
//     at most 1024 cylinders; beyond, 63 sectors and q = total / 63,
//     heads = the first of 16, 32, 64, 128 not below q / 1024, else 255, and
//     cylinders = q / heads, at most 1024 (above 1024 x 255 x 63 sectors:
//     1024/255/63). default_geometry() returns this one.
// An explicit geometry is used for both. AH=48h reports 16383/16/63 and
// clears its "geometry valid" flag for disks above 16383 x 16 x 63 sectors.
// AH=08h keeps the last cylinder back as that BIOS does (it reports
// cylinders - 2 as the highest cylinder and AH=15h counts cylinders - 1);
// report_all_cylinders reports every cylinder instead. (QEMU derives the
// geometry from the partition table in sector 0 when there is one; the bench
// goes by the size alone, so give a partitioned image's geometry explicitly
// where that matters.)
//
// Errors the guest sees (as the QEMU peer's BIOS answers them): a CHS address
// outside the geometry (sector 0 or above the sectors per track, head or
// cylinder past the last), a count of 0 or above 128 for the CHS calls, an
// extended call whose start LBA lies at or past the end, or any call on a
// drive that is not there: AH=01h, CF=1, AL untouched. A transfer that runs
// past the end of the image moves the sectors up to the end and fails with
// AH=0Ch on hard disks (04h on floppies), AL (or the packet's count) giving
// the sectors moved; writes and verifies too (that BIOS reports those as
// done). An extended call with a count above 128: AH=09h, count
// 0. A write to a read-only disk: AH=03h. The status of the last call is
// kept at 0040:0041 (floppies) and 0040:0074 (hard disks); AH=01h returns it.
//
// Functions: 00h reset, 01h status, 02h/03h/04h read/write/verify, 08h
// parameters, 15h type, 16h change line (floppies); hard disks also 0Ch seek,
// 0Dh/10h/11h (reset, ready, recalibrate: done at once) and, with the
// extensions, 41h check (AH=30h, BX=AA55h, CX=0007h), 42h/43h/44h/47h
// through a disk address packet, 45h/49h (done), 46h (AH=B2h: not
// removable), 48h (a 26-byte record, or 30 bytes with FFFF:FFFF for the
// parameter table extension when the caller's buffer holds 30 or more).
//
// Time. A transfer (AH=02h/03h/04h, 42h/43h/44h) costs virtual time as a
// disk does: a fixed time per request plus a time per sector moved
// (DiskTiming). By default a hard disk is an IDE disk of about 10 MB/s
// (kIdeDiskTiming); a floppy and a disk given kNoDiskTime cost nothing. The
// BIOS waits that time with interrupts enabled (STI, then idle until it has
// passed), as a BIOS waiting for its disk's interrupt does, so timers,
// network cards and keys are served meanwhile; then INT 13h returns.
// DMA-boundary errors of real floppy controllers (a buffer crossing a
// physical 64 KB boundary) are not emulated: the bench transfers anywhere.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vpc/machine.h"

namespace vpc {

// A disk that cannot be attached (a missing or unreadable image, a size that
// is no disk, a bad geometry) or a host I/O failure on it. what() is a
// complete message for a user.
class DiskError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Geometry {
  uint32_t cylinders = 0, heads = 0, sectors = 0;  // sectors per track
  uint64_t capacity() const { return uint64_t(cylinders) * heads * sectors; }
  bool empty() const { return cylinders == 0 && heads == 0 && sectors == 0; }
  bool operator==(const Geometry&) const = default;
};

// The default BIOS (CHS) geometry of a hard disk of `sectors` sectors.
Geometry default_geometry(uint64_t sectors);
// The geometry of a standard floppy image of `bytes` bytes, if it is one.
std::optional<Geometry> floppy_geometry(uint64_t bytes);

// What a transfer costs in virtual time: request_ns per call plus sector_ns
// per sector moved.
struct DiskTiming {
  uint64_t request_ns = 0;
  uint64_t sector_ns = 0;
  uint64_t cost(uint32_t sectors) const { return request_ns + sector_ns * sectors; }
  bool none() const { return request_ns == 0 && sector_ns == 0; }
};
// An IDE disk of the mid-1990s: about 10 MB/s from the media (51.2 us per
// sector) and 0.2 ms of command, seek and rotation per request.
constexpr DiskTiming kIdeDiskTiming{200'000, 51'200};
constexpr DiskTiming kNoDiskTime{0, 0};

struct DiskOptions {
  std::string path;                   // the image file
  bool read_only = false;             // the guest's writes fail with AH=03h; the file is opened read-only
  uint64_t sectors = 0;               // the disk's size; 0: the file's size (a multiple of 512).
                                      // A file shorter than this reads as zeros past its end and
                                      // grows (sparsely) where the guest writes; a longer one is cut.
  Geometry geometry{};                // all zero: the default (see above)
  bool extensions = true;             // hard disks: INT 13h AH=41h-49h; off, they fail with AH=01h
  bool report_all_cylinders = false;  // hard disks: AH=08h/15h report every cylinder
  // Virtual time of a transfer; none given: kIdeDiskTiming for hard disks,
  // kNoDiskTime for floppies.
  std::optional<DiskTiming> timing{};
};

// INT 13h status codes the bench returns.
namespace disk_status {
constexpr uint8_t ok = 0x00, bad_command = 0x01, write_protected = 0x03, not_found = 0x04,
                  boundary = 0x09, crc = 0x10, controller = 0x20, seek = 0x40, timeout = 0x80,
                  media_changed = 0x06, bad_track = 0x0C, not_removable = 0xB2;
}

enum DiskOp : unsigned { kDiskRead = 1, kDiskWrite = 2, kDiskVerify = 4 };

// An error injected at one sector: every call of a kind in `ops` whose range
// covers `lba` is an attempt at it; the first `attempts` attempts fail (0:
// every one) with `status`. A failing call moves the sectors before `lba`
// and reports their number, as a drive that hit a bad sector does.
struct InjectedError {
  uint8_t drive = 0x80;
  uint64_t lba = 0;
  uint8_t status = disk_status::crc;
  unsigned ops = kDiskRead | kDiskWrite;
  unsigned attempts = 0;
};

// One write call of the guest that addressed the disk (CHS AH=03h or
// extended AH=43h), whatever its outcome.
struct WriteRecord {
  uint8_t drive = 0;
  uint64_t lba = 0;
  uint32_t count = 0;    // sectors asked for
  uint32_t written = 0;  // sectors written to the image
  uint8_t status = 0;    // what AH returned
  bool extended = false;
  bool operator==(const WriteRecord&) const = default;
};

// The registers INT 13h reads and writes (16-bit halves; the glue to the
// Machine copies them in and out).
struct DiskRegs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
  bool cf = false;
  uint8_t ah() const { return uint8_t(ax >> 8); }
  uint8_t al() const { return uint8_t(ax); }
  void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
};

// Guest memory as the INT 13h engine reaches it (linear addresses).
class DiskMemory {
 public:
  virtual ~DiskMemory() = default;
  virtual void read(uint32_t linear, void* dst, size_t n) = 0;
  virtual void write(uint32_t linear, const void* src, size_t n) = 0;
  uint8_t rd8(uint32_t a) { uint8_t v; read(a, &v, 1); return v; }
  uint16_t rd16(uint32_t a) { uint8_t b[2]; read(a, b, 2); return uint16_t(b[0] | b[1] << 8); }
  void wr8(uint32_t a, uint8_t v) { write(a, &v, 1); }
  void wr16(uint32_t a, uint16_t v) { uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)}; write(a, b, 2); }
};

// One image file.
class DiskImage {
 public:
  // Opens `path` as a disk of `sectors` sectors (0: the file's size).
  DiskImage(const std::string& path, bool read_only, uint64_t sectors);
  ~DiskImage();
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;
  uint64_t sectors() const { return sectors_; }
  bool read_only() const { return read_only_; }
  const std::string& path() const { return path_; }
  // Host I/O; past the file's end reads give zeros. Throw DiskError.
  void read(uint64_t lba, uint32_t count, void* dst) const;
  void write(uint64_t lba, uint32_t count, const void* src);

 private:
  std::string path_;
  int fd_ = -1;
  bool read_only_;
  uint64_t sectors_ = 0;
};

// The disks of one virtual PC and its INT 13h.
class Disks {
 public:
  // On a Machine: serves INT 13h and INT 19h, places the diskette parameter
  // tables in ROM and points INT 1Eh at the first floppy's, and keeps the
  // disk fields of the BIOS data area (0040:0010 floppy bits, 0040:0075).
  // Construct after vpc::Bios, which sets the equipment word and an INT 19h
  // of its own.
  explicit Disks(Machine& m);
  // The INT 13h engine alone, on a memory of the caller's (tests): the
  // diskette parameter tables go to F000:EFC7 there.
  explicit Disks(DiskMemory& mem);
  ~Disks();
  Disks(const Disks&) = delete;
  Disks& operator=(const Disks&) = delete;

  // Attach; return the drive number. Throw DiskError.
  uint8_t add_floppy(const DiskOptions& o);
  uint8_t add_hard_disk(const DiskOptions& o);
  // Puts another image into a floppy drive; the next AH=16h reports the change.
  void change_floppy(uint8_t drive, const DiskOptions& o);

  bool present(uint8_t drive) const;
  unsigned floppies() const;
  unsigned hard_disks() const;
  Geometry geometry(uint8_t drive) const;  // as the CHS calls address it
  uint64_t sectors(uint8_t drive) const;
  DiskImage& image(uint8_t drive);

  // Host-side access for tests (not logged, no errors injected).
  std::vector<uint8_t> read_sectors(uint8_t drive, uint64_t lba, uint32_t count) const;
  void write_sectors(uint8_t drive, uint64_t lba, const void* data, uint32_t count);

  void inject_error(const InjectedError& e);
  void clear_errors();
  const std::vector<WriteRecord>& writes() const { return writes_; }
  void clear_writes() { writes_.clear(); }
  // The last host I/O failure behind an AH=20h answer, empty if none.
  const std::string& host_error() const { return host_error_; }

  // One INT 13h call.
  void int13(DiskRegs& r);
  // Called with AX at the start of every INT 13h call (benchmarks count them).
  void on_int13(std::function<void(uint16_t ax)> fn) { int13_observer_ = std::move(fn); }
  // The virtual time the calls since the last take_busy_ns() cost (the
  // Machine glue waits it out after each call).
  uint64_t take_busy_ns() {
    uint64_t t = busy_ns_;
    busy_ns_ = 0;
    return t;
  }
  // Virtual time all transfers have cost so far.
  uint64_t busy_total_ns() const { return busy_total_ns_; }

  // Boots from `drive` as the BIOS's bootstrap does: reads its sector 0 to
  // 0000:7C00, requires the 55h AAh signature at its end (the QEMU peer's
  // BIOS requires it of floppies and hard disks alike), and sets DL = drive,
  // AX = AA55h, BX = CX = SI = DI = BP = 0, DH = 0, DS = ES = SS = 0,
  // SP = 7C00h, FLAGS = 0202h, CS:IP = 0000:7C00. Throws DiskError when the
  // drive is absent, unreadable or has no signature. INT 19h boots again from
  // the drive booted last (first floppy 00h, then 80h, when none was); when
  // that fails the run stops with Stop::Requested and boot_error() says why.
  void boot(uint8_t drive);
  const std::string& boot_error() const { return boot_error_; }

 private:
  struct Drive;
  struct MachineMemory;
  Drive* find(uint8_t drive);
  const Drive* find(uint8_t drive) const;
  void attach(std::unique_ptr<Drive> d);
  void update_bda();
  void finish(DiskRegs& r, uint8_t status);
  uint8_t transfer(Drive& d, unsigned op, uint64_t lba, uint32_t count, uint32_t buf,
                   uint32_t& done, bool extended);
  void chs_call(Drive& d, DiskRegs& r, unsigned op);
  void ext_call(Drive& d, DiskRegs& r, unsigned op);
  void ext_params(Drive& d, DiskRegs& r);
  void load_boot_sector(uint8_t drive);
  static const uint8_t* parameter_table(int type);  // diskette parameter table, drive type 1-5

  Machine* m_ = nullptr;
  std::function<void()> on_change_;  // the Machine glue's part of update_bda()
  std::unique_ptr<DiskMemory> own_mem_;
  DiskMemory* mem_ = nullptr;
  std::vector<std::unique_ptr<Drive>> drives_;
  struct Injected {
    InjectedError e;
    unsigned hits = 0;
  };
  std::vector<Injected> injected_;
  std::vector<WriteRecord> writes_;
  Far dpt_[6]{};  // diskette parameter table per drive type 1-5 (index 0 unused)
  int boot_drive_ = -1;
  std::string boot_error_, host_error_;
  std::function<void(uint16_t)> int13_observer_;
  uint64_t busy_ns_ = 0, busy_total_ns_ = 0;
  // The Machine glue's wait for the disk (machine.cpp).
  Far wait_loop_{}, iret_{};
  bool waiting_ = false;
  uint64_t wait_until_ = 0;
};

}  // namespace vpc
