// The disk objects and BIOS disk driver over a stand-in INT 13h: drives on
// in-memory images with a chosen geometry, the extensions on or off, and
// errors injected at chosen sectors; every call is logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/disk.h"
#include "kv/disk.h"

namespace {

constexpr uint32_t SS = 512;

struct FakeDrive {
  uint32_t cyls = 0, heads = 0, spt = 0;
  bool ext = false;
  bool ah08Fails = false;
  bool ah48Fails = false;
  std::vector<uint8_t> image;                    // the first sectors
  std::map<uint32_t, std::vector<uint8_t>> high;  // sectors past `image`, where used
  // Gives writable storage for any sector number without checking it against the geometry;
  // Transfer does that. A sector past the image is created zero-filled on first use, so that a
  // disk of a gigabyte needs memory only for the sectors a test touches.
  uint8_t* sector(uint32_t lba) {
    if (size_t(lba) * 512 < image.size()) return &image[size_t(lba) * 512];
    auto& s = high[lba];
    s.resize(512);
    return s.data();
  }
  uint64_t total() const { return uint64_t(cyls) * heads * spt; }
};

// One logged INT 13h call, comparable so that tests can match whole call sequences. Resets carry
// LBA 0 and count 0; a CHS address outside the geometry is logged with LBA FFFFFFFFh.
struct Call {
  uint8_t ah = 0, drive = 0;
  uint32_t lba = 0, count = 0;
  bool operator==(const Call&) const = default;
};

struct Failure {
  // Counts whole transfers, not sectors. At 0 the entry stays in the map but no longer causes a
  // failure.
  int remaining = -1;  // failing attempts left; -1: every one
  uint8_t status = 0x10;
};

struct FakeBios {
  std::vector<FakeDrive> floppies, hards;
  std::vector<Call> calls;  // every call but 08h/41h/48h
  std::map<uint32_t, Failure> readFailures;  // by LBA, any drive
  bool paramsPresetOk = true;
  int paramsCalls = 0;  // AH=08h

  // Bit 7 of the drive number picks the hard disks, so 81h is hards[1] and 01h is floppies[1]. A
  // number past the list gives null, which each transfer and parameter call turns into an error.
  FakeDrive* find(uint8_t dl) {
    if (dl & 0x80) return size_t(dl - 0x80) < hards.size() ? &hards[dl - 0x80] : nullptr;
    return dl < floppies.size() ? &floppies[dl] : nullptr;
  }
  // Failed attempts are included, because calls are logged before their outcome is known.
  std::vector<Call> writes() const {
    std::vector<Call> w;
    for (auto& c : calls)
      if (c.ah == 0x03 || c.ah == 0x43) w.push_back(c);
    return w;
  }
  std::vector<Call> transfers() const {
    std::vector<Call> w;
    for (auto& c : calls)
      if (c.ah != 0x00) w.push_back(c);
    return w;
  }
  int resets() const {
    int n = 0;
    for (auto& c : calls) n += c.ah == 0x00;
    return n;
  }
};

// DiskInt13 is a free function with no way to receive the fixture, so it finds the drives through
// this pointer. It is null outside a DiskTest test, and a disk call made there would dereference
// null.
FakeBios* g_bios = nullptr;

void Fail(kv::IntRegs* r, uint8_t status) {
  r->ah = status;
  r->carry = 1;
}

// Common end of the CHS and extended calls. fn is the plain function 02h-04h, while r->ah still
// holds the function as called, 42h for example; it must be logged first, since both outcomes
// overwrite AH.
void Transfer(kv::IntRegs* r, FakeDrive* d, uint8_t fn, uint32_t lba, uint32_t count, void* buf) {
  g_bios->calls.push_back({r->ah, r->dl, lba, count});
  // The sum is taken in 64 bits so that an LBA near the 32-bit limit cannot wrap round to a small
  // number and pass.
  if (count == 0 || lba + uint64_t(count) > d->total()) return Fail(r, 0x01);
  // Failures apply to reads and verifies, not to writes. The first listed sector in the range
  // fails the whole transfer and uses up one attempt, before a byte is copied, so the caller's
  // buffer stays as it was.
  if (fn != 0x03) {
    for (uint32_t i = 0; i < count; ++i) {
      auto it = g_bios->readFailures.find(lba + i);
      if (it == g_bios->readFailures.end() || it->second.remaining == 0) continue;
      if (it->second.remaining > 0) --it->second.remaining;
      return Fail(r, it->second.status);
    }
  }
  uint8_t* p = static_cast<uint8_t*>(buf);
  // A verify, 04h, matches neither line and moves no data; it succeeds once the range and the
  // failure list let it through.
  for (uint32_t i = 0; i < count; ++i) {
    if (fn == 0x02) std::memcpy(p + size_t(i) * SS, d->sector(lba + i), SS);
    if (fn == 0x03) std::memcpy(d->sector(lba + i), p + size_t(i) * SS, SS);
  }
  r->ah = 0;
  r->carry = 0;
}

}  // namespace

// The stand-in INT 13h.
void kv::DiskInt13(IntRegs* r, void* esBx, void* dsSi) {
  FakeBios& b = *g_bios;
  r->carry = 0;
  // Looked up before the switch because function 08h overwrites DL with the drive count.
  FakeDrive* d = b.find(r->dl);
  switch (r->ah) {
    // A reset succeeds even for a drive that does not exist, and it is logged so that tests can
    // check where resets fall between attempts.
    case 0x00:
      b.calls.push_back({0x00, r->dl, 0, 0});
      r->ah = 0;
      return;
    case 0x08: {
      ++b.paramsCalls;
      auto& list = r->dl & 0x80 ? b.hards : b.floppies;
      if (!d || d->ah08Fails) return Fail(r, 0x01);
      // The register format has ten bits for the cylinder, so a disk of 4000 cylinders reports
      // 1023 as its last one.
      uint32_t lastCyl = std::min<uint32_t>(d->cyls - 1, 1023);
      r->ch = uint8_t(lastCyl);
      // CL holds cylinder bits 8-9 on top of the six-bit sector count. For last cylinder 299
      // (12Bh) and 63 sectors, CH is 2Bh and CL is 40h + 3Fh = 7Fh.
      r->cl = uint8_t((lastCyl >> 8) << 6 | d->spt);
      r->dh = uint8_t(d->heads - 1);
      r->dl = uint8_t(list.size());
      r->ah = 0;
      return;
    }
    case 0x41:
      // The check needs 55AAh in BX and answers with the bytes swapped. A drive without extensions
      // fails here, which leaves the driver with the CHS calls.
      if (!d || !d->ext || r->bx != 0x55AA) return Fail(r, 0x01);
      r->ah = 0x30;
      r->bx = 0xAA55;
      r->cx = 0x0007;
      return;
    case 0x48: {
      if (!d || !d->ext || d->ah48Fails) return Fail(r, 0x01);
      auto* p = static_cast<uint8_t*>(dsSi);
      // The caller has to pass the record with its size, 1Eh, in the first byte and the other 29
      // bytes zero. This is tested before the answer is filled in, because rec is the same memory.
      if (p[0] != 0x1E) b.paramsPresetOk = false;
      for (int i = 1; i < 30; ++i)
        if (p[i]) b.paramsPresetOk = false;
      auto* rec = static_cast<common::DISK_SIZE_TYPE*>(dsSi);
      rec->wInfo_Size = 30;
      rec->dwCyln = d->cyls > 16383 ? 16383 : d->cyls;
      rec->dwHead = d->heads;
      rec->dwSectorPerTrack = d->spt;
      rec->dwSectorLow = uint32_t(d->total());
      rec->dwSectorHigh = 0;
      rec->wSector_Size = 512;
      r->ah = 0;
      return;
    }
    case 0x02:
    case 0x03:
    case 0x04: {
      if (!d) return Fail(r, 0x01);
      // Undoes the packing of CX. For cylinder 1023, sector 63, CL is FFh: C0h shifted left by 2
      // gives 300h, and CH adds FFh for 3FFh.
      uint32_t cyl = uint32_t(r->cl & 0xC0) << 2 | r->ch, sec = r->cl & 0x3F, head = r->dh;
      if (sec == 0 || sec > d->spt || head >= d->heads || cyl >= d->cyls) {
        // The address has no LBA on this drive, so the log gets FFFFFFFFh; the attempt still
        // counts in writes() and transfers().
        b.calls.push_back({r->ah, r->dl, 0xFFFFFFFF, r->al});
        return Fail(r, 0x01);
      }
      // Sectors count from 1, cylinders and heads from 0. With 4 heads and 17 sectors, cylinder 1,
      // head 2, sector 3 is (1 x 4 + 2) x 17 + 2 = 104.
      return Transfer(r, d, r->ah, (cyl * d->heads + head) * d->spt + sec - 1, r->al, esBx);
    }
    case 0x42:
    case 0x43:
    case 0x44: {
      if (!d || !d->ext) return Fail(r, 0x01);
      auto* dap = static_cast<common::DISK_ADDRESS_PACKET*>(dsSi);
      // A packet with another size or a nonzero upper LBA half fails without being logged, so the
      // expected call list would miss an entry.
      if (dap->bPacketSize != 0x10 || dap->dwLbaHigh != 0) return Fail(r, 0x01);
      // Clearing bit 40h turns 42h-44h into 02h-04h. The data goes through esBx and not through
      // the packet's buffer fields, since a host pointer does not fit a 16-bit segment and offset.
      return Transfer(r, d, uint8_t(r->ah & ~0x40), dap->dwLbaLow, dap->wBlockCount, esBx);
    }
    default:
      return Fail(r, 0x01);
  }
}

namespace {

FakeDrive Drive(uint32_t c, uint32_t h, uint32_t s, bool ext) {
  FakeDrive d;
  d.cyls = c;
  d.heads = h;
  d.spt = s;
  d.ext = ext;
  return d;
}

// Each sector of the image holds its own LBA, repeated.
void TagSectors(FakeDrive& d, uint32_t count) {
  // Replaces the whole image, so it has to run before a test puts its own data into the drive.
  d.image.assign(size_t(count) * SS, 0);
  for (uint32_t l = 0; l < count; ++l)
    for (uint32_t i = 0; i < SS; i += 4) std::memcpy(&d.image[size_t(l) * SS + i], &l, 4);
}
// Reads the image directly, so it adds nothing to the call log. The sector must lie inside the
// image; those kept in high are not reached.
uint32_t TagOf(const FakeDrive& d, uint32_t lba) {
  uint32_t v;
  std::memcpy(&v, &d.image[size_t(lba) * SS], 4);
  return v;
}

class DiskTest : public ::testing::Test {
 protected:
  // The write switch and the hooks are globals of the driver and outlive a test. They are set here
  // and again in TearDown, so that a test that ends early leaves nothing behind for the next.
  void SetUp() override {
    g_bios = &bios;
    kv::DiskWritesEnabled = 1;
    kv::DiskUndoHook = nullptr;
    kv::CopyProgressHook = nullptr;
  }
  void TearDown() override {
    kv::DiskWritesEnabled = 1;
    kv::DiskUndoHook = nullptr;
    kv::CopyProgressHook = nullptr;
    g_bios = nullptr;
  }
  // One hard disk, detected; its image tagged (small disks whole, large
  // ones in their first `tagged` sectors).
  kv::DiskObject* OneHardDisk(FakeDrive d, uint32_t tagged = 0) {
    // A tagged count of 0 means the whole disk. Large disks pass 1, since 2000 x 16 x 63 sectors
    // would need about a gigabyte.
    TagSectors(d, tagged ? tagged : uint32_t(d.total()));
    // The drive is copied in, so tests look at bios.hards[0] afterwards. The log is cleared after
    // detection, so expected call lists start with the test's own first call.
    bios.hards = {d};
    EXPECT_EQ(kv::DetectDisks(), 0);
    bios.calls.clear();
    return kv::HardDisk(1);
  }
  FakeBios bios;
};

// ---------------------------------------------------------------------------
// Detection

struct DetectCase {
  std::string name;
  FakeDrive drive;
  bool floppy;
  uint16_t flags;  // expected
  uint32_t lastCylinder, lastHead, spt;
  uint64_t total;
};

TEST_F(DiskTest, DetectionOfGeometries) {
  using namespace kv;
  const DetectCase cases[] = {
      {"floppy 1.44M", Drive(80, 2, 18, false), true, DISK_FLOPPY | DISK_GEOMETRY_VALID, 79, 1, 18, 2880},
      {"floppy 360K", Drive(40, 2, 9, false), true, DISK_FLOPPY | DISK_GEOMETRY_VALID, 39, 1, 9, 720},
      // A floppy is never asked about the extensions, even where a BIOS answers.
      {"floppy, extensions answered", Drive(80, 2, 18, true), true, DISK_FLOPPY | DISK_GEOMETRY_VALID, 79, 1, 18,
       2880},
      {"hard CHS only", Drive(500, 16, 63, false), false, DISK_HARD | DISK_GEOMETRY_VALID, 499, 15, 63, 504000},
      {"hard with extensions", Drive(500, 16, 63, true), false,
       DISK_HARD | DISK_GEOMETRY_VALID | DISK_EXTENSIONS, 499, 15, 63, 504000},
      // AH=08h stops at cylinder 1023; the extensions' sector count decides.
      {"hard beyond 1023, extensions", Drive(4000, 255, 63, true), false,
       DISK_HARD | DISK_GEOMETRY_VALID | DISK_EXTENSIONS, 3999, 254, 63, 4000ull * 255 * 63},
      {"hard beyond 1023, CHS only", Drive(4000, 255, 63, false), false, DISK_HARD | DISK_GEOMETRY_VALID, 1023,
       254, 63, 1024ull * 255 * 63},
      {"hard with one cylinder", Drive(1, 16, 63, false), false, DISK_HARD, 0, 15, 63, 1008},
      {"hard with one cylinder, extensions", Drive(1, 16, 63, true), false, DISK_HARD | DISK_EXTENSIONS, 0, 15, 63,
       1008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning a new value keeps the object's address, so g_bios goes on pointing at it while the
    // drives, log and failures of the previous case are gone.
    bios = FakeBios{};
    (c.floppy ? bios.floppies : bios.hards) = {c.drive};
    ASSERT_EQ(kv::DetectDisks(), 0);
    kv::DiskObject* d = c.floppy ? kv::FloppyDisk(1) : kv::HardDisk(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->flags, c.flags);
    EXPECT_EQ(d->biosDrive, c.floppy ? 0x00 : 0x80);
    EXPECT_EQ(d->ops, &kv::BiosDiskOps);
    EXPECT_EQ(d->lastCylinder, c.lastCylinder);
    EXPECT_EQ(d->lastHead, c.lastHead);
    EXPECT_EQ(d->sectorsPerTrack, c.spt);
    // The object keeps last numbers, not counts, for cylinder and head: last head 15 with 63
    // sectors gives 16 x 63 = 1008 per cylinder.
    EXPECT_EQ(d->sectorsPerCylinder, (c.lastHead + 1) * c.spt);
    EXPECT_EQ(d->totalSectors, c.total);
    // A hard disk with a single cylinder keeps its measured geometry but does not get the valid
    // flag, with or without extensions.
    EXPECT_EQ(kv::DiskIsValid(d), (c.flags & DISK_GEOMETRY_VALID) != 0);
    EXPECT_TRUE(bios.paramsPresetOk);
    // Only hard disks can become the work disk at detection; with just a floppy present it stays
    // null.
    EXPECT_EQ(kv::WorkDisk(), c.floppy ? nullptr : d);
  }
}

TEST_F(DiskTest, ProbeFailuresLeaveTheDiskInvalid) {
  FakeDrive noParams = Drive(500, 16, 63, false);
  noParams.ah08Fails = true;
  FakeDrive extFails = Drive(500, 16, 63, true);
  // Here function 41h reports the extensions but 48h fails. The expected result is an invalid disk
  // without the extensions flag, not a fall back to the geometry from 08h.
  extFails.ah48Fails = true;
  for (const FakeDrive& fd : {noParams, extFails}) {
    bios = FakeBios{};
    bios.floppies = {Drive(80, 2, 18, false)};
    // A working disk comes first, so the test also shows that a failed probe of the second leaves
    // the first valid.
    bios.hards = {Drive(100, 16, 63, false), fd};
    ASSERT_EQ(kv::DetectDisks(), 0);
    kv::DiskObject* d = kv::HardDisk(2);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(kv::DiskIsValid(d));
    EXPECT_EQ(d->flags & (kv::DISK_GEOMETRY_VALID | kv::DISK_EXTENSIONS), 0);
    EXPECT_EQ(d->biosDrive, 0x81);
    EXPECT_TRUE(kv::DiskIsValid(kv::HardDisk(1)));
    // The failed probe resets the drive after its failed call.
    EXPECT_EQ(bios.calls.back(), (Call{0x00, 0x81, 0, 0}));
  }
}

TEST_F(DiskTest, ObjectArrayAndWorkDisk) {
  bios.floppies = {Drive(80, 2, 18, false), Drive(40, 2, 9, false)};
  bios.hards = {Drive(100, 16, 63, false), Drive(200, 16, 63, true)};
  // Set to 1 beforehand so that the check below can tell that DetectDisks clears it.
  kv::TablesWritten = 1;
  ASSERT_EQ(kv::DetectDisks(), 0);
  EXPECT_EQ(kv::TablesWritten, 0);
  EXPECT_EQ(kv::FloppyCount(), 2);
  EXPECT_EQ(kv::HardDiskCount(), 2);
  EXPECT_EQ(kv::FloppyDisk(0), nullptr);
  EXPECT_EQ(kv::FloppyDisk(3), nullptr);
  EXPECT_EQ(kv::HardDisk(0), nullptr);
  EXPECT_EQ(kv::HardDisk(3), nullptr);
  // Disks are numbered from 1 and BIOS drives from 0: floppy 2 is drive 01h, hard disk 2 is 81h.
  EXPECT_EQ(kv::FloppyDisk(2)->biosDrive, 0x01);
  EXPECT_EQ(kv::HardDisk(2)->biosDrive, 0x81);
  EXPECT_EQ(kv::WorkDisk(), kv::HardDisk(1));
  kv::SetWorkDisk(kv::HardDisk(2));
  EXPECT_EQ(kv::WorkDisk(), kv::HardDisk(2));
  EXPECT_FALSE(kv::DiskIsValid(nullptr));

  // No hard disks: no work disk.
  bios.hards.clear();
  // The work disk was hard disk 2 up to here. A new detection has to drop it, or it would point to
  // a disk no longer in the list.
  ASSERT_EQ(kv::DetectDisks(), 0);
  EXPECT_EQ(kv::HardDiskCount(), 0);
  EXPECT_EQ(kv::WorkDisk(), nullptr);
}

TEST_F(DiskTest, AddressArithmetic) {
  kv::DiskObject* d = OneHardDisk(Drive(8, 16, 63, false));
  // Preset to 9, which none of the expected results contains, so an output left unwritten shows
  // up.
  uint32_t c = 9, h = 9, s = 9;
  kv::LbaToUncappedChs(0, &c, &h, &s, d);
  EXPECT_EQ((std::vector<uint32_t>{c, h, s}), (std::vector<uint32_t>{0, 0, 1}));
  // With 1008 sectors per cylinder, LBA 5236 leaves 196 after 5 cylinders and 7 after 3 heads. The
  // sector is 7 + 1 = 8 because sectors start at 1.
  kv::LbaToUncappedChs(1008 * 5 + 63 * 3 + 7, &c, &h, &s, d);
  EXPECT_EQ((std::vector<uint32_t>{c, h, s}), (std::vector<uint32_t>{5, 3, 8}));
  // A caller may pass null for the parts it does not need. LBA 64 is one past the first track's 63
  // sectors and one more, so the head is 1.
  kv::LbaToUncappedChs(64, nullptr, &h, nullptr, d);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(kv::ChsToLba(5, 3, 8, d), 1008u * 5 + 63 * 3 + 7);
}

// ---------------------------------------------------------------------------
// Attempts and resets

struct RetryCase {
  std::string name;
  bool ext;
  int failures;     // -1: every attempt fails
  int result;       // expected
  int attempts;     // reads the BIOS saw
};

TEST_F(DiskTest, ThreeAttemptsWithResets) {
  const RetryCase cases[] = {
      {"CHS, one failure", false, 1, 0, 2},
      {"CHS, two failures", false, 2, 0, 3},
      {"CHS, always failing", false, -1, 0x10, 3},
      {"extensions, two failures", true, 2, 0, 3},
      {"extensions, always failing", true, -1, 0x10, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bios = FakeBios{};
    kv::DiskObject* d = OneHardDisk(Drive(20, 4, 17, c.ext));
    // The bad sector is the second of the two requested. The whole request fails, and each new
    // attempt starts again at sector 69.
    bios.readFailures[70] = Failure{c.failures, 0x10};
    std::vector<uint8_t> buf(2 * SS, 0xEE);
    EXPECT_EQ(d->ops->ReadLba(d, 69, 2, buf.data()), c.result);
    const uint8_t fn = c.ext ? 0x42 : 0x02;
    std::vector<Call> want;
    for (int i = 0; i < c.attempts; ++i) {
      want.push_back({fn, 0x80, 69, 2});
      // A reset after each failed attempt, and none after a success.
      if (i < c.attempts - 1 || c.result != 0) want.push_back({0x00, 0x80, 0, 0});
    }
    EXPECT_EQ(bios.calls, want);
    if (c.result == 0) {
      EXPECT_EQ(TagOf(bios.hards[0], 69), 69u);
      uint32_t second;
      std::memcpy(&second, &buf[SS], 4);
      EXPECT_EQ(second, 70u);
    }
  }
}

TEST_F(DiskTest, WriteAndVerifyFunctions) {
  for (bool ext : {false, true}) {
    SCOPED_TRACE(ext ? "extensions" : "CHS");
    bios = FakeBios{};
    kv::DiskObject* d = OneHardDisk(Drive(20, 4, 17, ext));
    std::vector<uint8_t> buf(SS, 0xA5);
    EXPECT_EQ(d->ops->WriteLba(d, 100, 1, buf.data()), 0);
    EXPECT_EQ(d->ops->VerifyLba(d, 100, 1, buf.data()), 0);
    // CHS operations take the head before the cylinder: head 2, cylinder 1, sector 3.
    EXPECT_EQ(d->ops->WriteChs(d, 2, 1, 3, 1, buf.data()), 0);
    EXPECT_EQ(d->ops->VerifyChs(d, 2, 1, 3, 1, buf.data()), 0);
    EXPECT_EQ(d->ops->ReadChs(d, 2, 1, 3, 1, buf.data()), 0);
    uint8_t w = ext ? 0x43 : 0x03, v = ext ? 0x44 : 0x04, r = ext ? 0x42 : 0x02;
    // Head 2, cylinder 1, sector 3 is LBA 104. The log holds LBAs for CHS calls too, so one
    // expected list fits both modes, with only the function numbers changed.
    uint32_t chsLba = (1 * 4 + 2) * 17 + 2;
    EXPECT_EQ(bios.calls, (std::vector<Call>{{w, 0x80, 100, 1}, {v, 0x80, 100, 1}, {w, 0x80, chsLba, 1},
                                             {v, 0x80, chsLba, 1}, {r, 0x80, chsLba, 1}}));
    EXPECT_EQ(bios.hards[0].image[100 * SS], 0xA5);
    EXPECT_EQ(bios.hards[0].image[chsLba * SS + 511], 0xA5);
  }
}

// ---------------------------------------------------------------------------
// Beyond cylinder 1023

TEST_F(DiskTest, BeyondCylinder1023) {
  // 2000 cylinders x 16 heads x 63: cylinder 1500 starts at LBA 1512000.
  const uint32_t lba = 1500u * 16 * 63 + 5;
  {
    SCOPED_TRACE("extensions: the packet carries the LBA");
    // Only sector 0 is in the image; the sector at lba is made by sector() on the next line.
    kv::DiskObject* d = OneHardDisk(Drive(2000, 16, 63, true), 1);
    std::memset(bios.hards[0].sector(lba), 0x5A, SS);
    std::vector<uint8_t> buf(SS, 0);
    EXPECT_EQ(d->ops->ReadLba(d, lba, 1, buf.data()), 0);
    EXPECT_EQ(buf[0], 0x5A);
    // Cylinder 1500, head 0, sector 6 is the same sector as lba, 1512000 + 5, so both calls must
    // log the same packet address.
    EXPECT_EQ(d->ops->ReadChs(d, 0, 1500, 6, 1, buf.data()), 0);
    EXPECT_EQ(bios.transfers(), (std::vector<Call>{{0x42, 0x80, lba, 1}, {0x42, 0x80, lba, 1}}));
  }
  {
    SCOPED_TRACE("CHS only: refused, never wrapped onto a low cylinder");
    bios = FakeBios{};
    kv::DiskObject* d = OneHardDisk(Drive(2000, 16, 63, false), 1);
    std::vector<uint8_t> buf(SS, 0);
    EXPECT_EQ(d->ops->ReadChs(d, 0, 1500, 6, 1, buf.data()), kv::DISK_REFUSED);
    // Cut to ten bits, cylinder 1024 would become 0 and the call would reach the disk's first
    // sector. The refusal keeps a write from landing there.
    EXPECT_EQ(d->ops->ReadChs(d, 0, 1024, 1, 1, buf.data()), kv::DISK_REFUSED);
    EXPECT_EQ(d->ops->WriteChs(d, 0, 1024, 1, 1, buf.data()), kv::DISK_REFUSED);
    EXPECT_EQ(d->ops->ReadLba(d, lba, 1, buf.data()), kv::DISK_REFUSED);
    EXPECT_EQ(d->ops->WriteLba(d, lba, 1, buf.data()), kv::DISK_REFUSED);
    // Each of these four calls breaks one limit: cylinder, sector, head, count. Cut to the width
    // of its register field, each bad value would come out as 0. BiosDiskChs returns before
    // DiskInt13, so the log stays empty.
    EXPECT_EQ(kv::BiosDiskChs(0x02, 0x80, 0, 1024, 1, 1, buf.data()), kv::DISK_REFUSED);
    EXPECT_EQ(kv::BiosDiskChs(0x02, 0x80, 0, 0, 64, 1, buf.data()), kv::DISK_REFUSED);
    EXPECT_EQ(kv::BiosDiskChs(0x02, 0x80, 256, 0, 1, 1, buf.data()), kv::DISK_REFUSED);
    EXPECT_EQ(kv::BiosDiskChs(0x02, 0x80, 0, 0, 1, 256, buf.data()), kv::DISK_REFUSED);
    EXPECT_TRUE(bios.calls.empty());
    // Cylinder 1023 itself is addressable.
    EXPECT_EQ(d->ops->ReadChs(d, 15, 1023, 63, 1, buf.data()), 0);
    EXPECT_EQ(bios.transfers(), (std::vector<Call>{{0x02, 0x80, 1024u * 16 * 63 - 1, 1}}));
  }
}

TEST_F(DiskTest, ParametersCallStoresCxDx) {
  bios.hards = {Drive(300, 16, 63, false)};
  uint16_t words[2] = {0, 0};
  // Function 08h is exempt from the range check, so sector 0 and count 0 pass. The buffer gets CX
  // and DX: 2B7Fh for last cylinder 299 with 63 sectors, 0F01h for last head 15 and one drive.
  EXPECT_EQ(kv::BiosDiskChs(0x08, 0x80, 0, 0, 0, 0, words), 0);
  EXPECT_EQ(words[0], uint16_t(299 & 0xFF) << 8 | (299 >> 8) << 6 | 63);
  EXPECT_EQ(words[1], uint16_t(15 << 8 | 1));
}

// ---------------------------------------------------------------------------
// Writes disabled and the journal hook

struct JournalCall {
  kv::DiskObject* d;
  uint32_t c, h, s, count;
};
std::vector<JournalCall> g_journal;
// Takes the place of a write and records its arguments. The 7 matches no status used elsewhere in
// this test, so seeing it come back proves that the hook's result is passed to the caller.
int JournalHook(kv::DiskObject* d, uint32_t c, uint32_t h, uint32_t s, uint32_t count) {
  g_journal.push_back({d, c, h, s, count});
  return 7;
}

TEST_F(DiskTest, WritesDisabledAndJournal) {
  for (bool ext : {false, true}) {
    SCOPED_TRACE(ext ? "extensions" : "CHS");
    bios = FakeBios{};
    kv::DiskObject* d = OneHardDisk(Drive(20, 4, 17, ext));
    const std::vector<uint8_t> before = bios.hards[0].image;
    std::vector<uint8_t> buf(2 * SS, 0xA5);

    kv::DiskWritesEnabled = 0;
    // With writes disabled, a write reports success without reaching the BIOS, so callers run on
    // as if it had been done.
    EXPECT_EQ(d->ops->WriteLba(d, 75, 2, buf.data()), 0);
    EXPECT_EQ(d->ops->WriteChs(d, 1, 2, 3, 1, buf.data()), 0);
    EXPECT_EQ(kv::FillSectors(d, 10, 3, 0x00), 0);
    EXPECT_TRUE(bios.writes().empty());

    // An open journal takes the writes, with or without real writes enabled.
    g_journal.clear();
    kv::DiskUndoHook = JournalHook;
    for (uint16_t enabled : {0, 1}) {
      kv::DiskWritesEnabled = enabled;
      EXPECT_EQ(d->ops->WriteLba(d, 75, 2, buf.data()), 7);  // 75 = cylinder 1, head 0, sector 8
      // The write takes head 1 before cylinder 2, but the hook receives the cylinder first, hence
      // the expected 2, 1, 3.
      EXPECT_EQ(d->ops->WriteChs(d, 1, 2, 3, 1, buf.data()), 7);
    }
    ASSERT_EQ(g_journal.size(), 4u);
    // Each round of the loop above adds an LBA write and then a CHS write, so the entries are
    // checked in pairs.
    for (size_t i = 0; i < 4; i += 2) {
      EXPECT_EQ((std::vector<uint32_t>{g_journal[i].c, g_journal[i].h, g_journal[i].s, g_journal[i].count}),
                (std::vector<uint32_t>{1, 0, 8, 2}));
      EXPECT_EQ((std::vector<uint32_t>{g_journal[i + 1].c, g_journal[i + 1].h, g_journal[i + 1].s,
                                       g_journal[i + 1].count}),
                (std::vector<uint32_t>{2, 1, 3, 1}));
      EXPECT_EQ(g_journal[i].d, d);
    }
    EXPECT_TRUE(bios.writes().empty());
    EXPECT_EQ(bios.hards[0].image, before);
    // SetUp does not run between loop passes. Without this the second mode would start with the
    // hook still set, and the checks for plain disabled writes would get 7.
    kv::DiskUndoHook = nullptr;
    kv::DiskWritesEnabled = 1;
  }
}

TEST_F(DiskTest, FillSectors) {
  kv::DiskObject* d = OneHardDisk(Drive(20, 4, 17, false));
  EXPECT_EQ(kv::FillSectors(d, 30, 2, 0xF6), 0);
  EXPECT_EQ(kv::FillSectors(d, 32, 1, 0x00), 0);
  EXPECT_EQ(bios.writes(), (std::vector<Call>{{0x03, 0x80, 30, 1}, {0x03, 0x80, 31, 1}, {0x03, 0x80, 32, 1}}));
  const auto& img = bios.hards[0].image;
  for (uint32_t i = 0; i < 2 * SS; ++i) ASSERT_EQ(img[30 * SS + i], 0xF6) << i;
  for (uint32_t i = 0; i < SS; ++i) ASSERT_EQ(img[32 * SS + i], 0x00) << i;
  // A failed write ends the fill: past the end of the disk.
  bios.calls.clear();
  // The disk ends at sector 1359. That one is written, 1360 fails on all three attempts, and 1361
  // is not tried.
  EXPECT_EQ(kv::FillSectors(d, 20 * 4 * 17 - 1, 3, 0x11), -1);
  EXPECT_EQ(bios.writes().size(), 1 + 3u);  // the last sector, then the refused one three times
}

// ---------------------------------------------------------------------------
// CopySectors

struct CopyCase {
  std::string name;
  bool ext;
  uint32_t source, target, count;
  // reads[i] and writes[i] belong to the same block; the test interleaves them, so a read must be
  // followed by its own write before the next read.
  std::vector<Call> reads, writes;  // expected, in order (function filled in)
};

TEST_F(DiskTest, CopySectorsOverlapping) {
  const CopyCase cases[] = {
      {"source below target: backwards", false, 100, 105, 23,
       {{0, 0x80, 113, 10}, {0, 0x80, 103, 10}, {0, 0x80, 100, 3}},
       {{0, 0x80, 118, 10}, {0, 0x80, 108, 10}, {0, 0x80, 105, 3}}},
      {"source below target: backwards, extensions", true, 100, 105, 23,
       {{0, 0x80, 113, 10}, {0, 0x80, 103, 10}, {0, 0x80, 100, 3}},
       {{0, 0x80, 118, 10}, {0, 0x80, 108, 10}, {0, 0x80, 105, 3}}},
      {"source above target: forwards", false, 105, 100, 23,
       {{0, 0x80, 105, 10}, {0, 0x80, 115, 10}, {0, 0x80, 125, 3}},
       {{0, 0x80, 100, 10}, {0, 0x80, 110, 10}, {0, 0x80, 120, 3}}},
      {"exactly one block", false, 100, 101, 10, {{0, 0x80, 100, 10}}, {{0, 0x80, 101, 10}}},
      {"an exact number of blocks", false, 0, 200, 20, {{0, 0x80, 10, 10}, {0, 0x80, 0, 10}},
       {{0, 0x80, 210, 10}, {0, 0x80, 200, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bios = FakeBios{};
    kv::DiskObject* d = OneHardDisk(Drive(20, 4, 17, c.ext));
    const FakeDrive before = bios.hards[0];
    EXPECT_EQ(kv::CopySectors(d, c.source, c.target, c.count), 0);
    std::vector<Call> want;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      Call r = c.reads[i], w = c.writes[i];
      r.ah = c.ext ? 0x42 : 0x02;
      w.ah = c.ext ? 0x43 : 0x03;
      want.push_back(r);
      want.push_back(w);
    }
    EXPECT_EQ(bios.calls, want);
    const FakeDrive& after = bios.hards[0];
    for (uint32_t l = 0; l < after.total(); ++l) {
      // A target sector must hold the tag of its source: for a copy from 100 to 105, sector 105
      // holds 100 and sector 127 holds 122. The rest of the disk must be unchanged.
      bool inTarget = l >= c.target && l < c.target + c.count;
      ASSERT_EQ(TagOf(after, l), inTarget ? l - c.target + c.source : TagOf(before, l)) << "sector " << l;
    }
  }
}

TEST_F(DiskTest, CopySectorsStopsAtFirstFailedRead) {
  struct Case {
    std::string name;
    uint32_t source, target, count, bad;
    std::vector<Call> writes;  // the blocks written before the failure
  };
  const Case cases[] = {
      {"backwards, second block", 100, 105, 23, 112, {{0x03, 0x80, 118, 10}}},
      {"backwards, first block", 100, 105, 23, 120, {}},
      {"forwards, last block", 105, 100, 23, 126, {{0x03, 0x80, 100, 10}, {0x03, 0x80, 110, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bios = FakeBios{};
    kv::DiskObject* d = OneHardDisk(Drive(20, 4, 17, false));
    bios.readFailures[c.bad] = Failure{-1, 0x10};
    const FakeDrive before = bios.hards[0];
    // Only the bit of the injected status 10h is checked; the test does not fix the other bits of
    // the result.
    EXPECT_EQ(kv::CopySectors(d, c.source, c.target, c.count) & 0x10, 0x10);
    // Sector 112 is in the second block read, 103-112; sector 120 in the first, 113-122; sector
    // 126 in the last forward one, 125-127. So one, no and two blocks are written before the stop.
    EXPECT_EQ(bios.writes(), c.writes);
    // Three attempts at the failing block, and nothing after it.
    EXPECT_EQ(bios.calls.back(), (Call{0x00, 0x80, 0, 0}));
    // Only the written blocks changed.
    for (uint32_t l = 0; l < before.total(); ++l) {
      bool written = false;
      for (auto& w : c.writes) written |= l >= w.lba && l < w.lba + w.count;
      ASSERT_EQ(TagOf(bios.hards[0], l), written ? l - c.target + c.source : l) << "sector " << l;
    }
  }
}

// ---------------------------------------------------------------------------
// The kernel's sector reader and the partition-entry locator

void PutEntry(FakeDrive& d, uint32_t sectorLba, int i, uint8_t type, uint32_t start) {
  // i counts from 0, so entry 1 is at 1CEh. Only the type and the start sector are set; the other
  // bytes of the entry stay as they were.
  uint8_t* e = d.sector(sectorLba) + 0x1BE + 16 * i;
  e[4] = type;
  std::memcpy(e + 8, &start, 4);
}
void Sign(FakeDrive& d, uint32_t sectorLba) {
  d.sector(sectorLba)[510] = 0x55;
  d.sector(sectorLba)[511] = 0xAA;
}

TEST_F(DiskTest, KernelDiskIoAndTheGeometryCache) {
  bios.hards = {Drive(2000, 16, 63, true), Drive(20, 4, 17, false)};
  TagSectors(bios.hards[0], 4);
  TagSectors(bios.hards[1], 20 * 4 * 17);
  // The geometry cache is a static that outlives a test. An entry left for drive 80h would make
  // the count of parameter calls below come out wrong.
  kv::KernelDiskCacheReset();
  std::vector<uint8_t> buf(SS);
  kv::KernelDiskRequest q{};
  q.drive = 0x80;
  q.count = 1;
  // LBA 7186 is 7 cylinders of 1008, 2 tracks of 63 and 4 sectors, so the request comes back with
  // cylinder 7, head 2, sector 5.
  q.lba = 1008 * 7 + 63 * 2 + 4;
  EXPECT_EQ(kv::KernelDiskIo(0x02, &q, buf.data()), 0);
  EXPECT_EQ((std::vector<uint32_t>{q.cylinder, q.head, q.sector}), (std::vector<uint32_t>{7, 2, 5}));
  q.lba = 1008u * 1500;  // beyond cylinder 1023: the extended call
  std::memset(bios.hards[0].sector(q.lba), 0x3C, SS);
  EXPECT_EQ(kv::KernelDiskIo(0x02, &q, buf.data()), 0);
  EXPECT_EQ(q.cylinder, 1500);
  EXPECT_EQ(buf[0], 0x3C);
  EXPECT_EQ(bios.paramsCalls, 1);  // the geometry was kept
  // Both requests passed function 02h; KernelDiskIo itself sets the extended bit for cylinder
  // 1500.
  EXPECT_EQ(bios.transfers(), (std::vector<Call>{{0x02, 0x80, 1008 * 7 + 63 * 2 + 4, 1}, {0x42, 0x80, 1008u * 1500, 1}}));
  // Another drive asks again; a missing one fails.
  q = kv::KernelDiskRequest{};
  q.drive = 0x81;
  q.count = 1;
  q.lba = 100;
  // The cache holds one drive, so 81h replaces 80h and costs a second parameter call.
  EXPECT_EQ(kv::KernelDiskIo(0x02, &q, buf.data()), 0);
  EXPECT_EQ(TagOf(bios.hards[1], 100), 100u);
  EXPECT_EQ(bios.paramsCalls, 2);
  q.drive = 0x85;
  EXPECT_EQ(kv::KernelDiskIo(0x02, &q, buf.data()), -1);
  q.drive = 0x80;
  bios.calls.clear();
  // The reset returns before the geometry is looked up, so it works right after the failed call
  // for 85h has marked the cache invalid, and logs one call.
  EXPECT_EQ(kv::KernelDiskIo(0x00, &q, buf.data()), 0);
  EXPECT_EQ(bios.calls, (std::vector<Call>{{0x00, 0x80, 0, 0}}));
}

TEST_F(DiskTest, LocatePartEntry) {
  struct Case {
    std::string name;
    uint8_t extType;  // the MBR's extended entry (entry 2)
    uint8_t spare;    // byte 1ACh + 1 for the marker 26h
    bool signature;
    int n;
    int offset;
    uint32_t lba;
    bool emptyHead = false;  // the first EBR holds no drive and links on
    uint32_t link = 2000;    // the first EBR's link, relative to it
  };
  const uint32_t ext = 1008u * 1500;  // the first EBR, beyond cylinder 1023
  const Case cases[] = {
      {"primary 1", 0x0F, 0, true, 1, 0x1BE, 0},
      {"primary 3", 0x0F, 0, true, 3, 0x1DE, 0},
      {"logical 1", 0x0F, 0, true, 5, 0x1BE, ext},
      {"logical 2", 0x05, 0, true, 6, 0x1BE, ext + 2000},
      {"past the chain", 0x0F, 0, true, 7, -1, 0},
      {"no extended type is hidden as 1xh", 0x1F, 0, true, 6, -1, 0},
      {"extended 85h", 0x85, 0, true, 6, 0x1BE, ext + 2000},
      {"extended behind the marker", 0x26, 0x05, true, 5, 0x1BE, ext},
      {"no extended entry", 0x06, 0, true, 5, -1, 0},
      {"no signature", 0x0F, 0, false, 1, -1, 0},
      {"partition 0", 0x0F, 0, true, 0, -1, 0},
      // Numbered as the partition list numbers them.
      {"logical 1 behind an empty EBR", 0x0F, 0, true, 5, 0x1BE, ext + 2000, true},
      {"past the chain behind an empty EBR", 0x0F, 0, true, 6, -1, 0, true},
      {"an empty EBR linking to itself", 0x0F, 0, true, 5, -1, 0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bios = FakeBios{};
    FakeDrive d = Drive(2000, 16, 63, true);
    d.image.assign(SS, 0);
    PutEntry(d, 0, 0, 0x06, 63);
    PutEntry(d, 0, 1, c.extType, ext);
    // Slot 1's byte for a hidden type. It matters in the marker case, where 26h in the entry and
    // 05h here together count as an extended entry.
    d.sector(0)[0x1AC + 1] = c.spare;
    if (c.signature) Sign(d, 0);
    // An EBR without a drive is skipped in the numbering but its link is still followed, so with
    // emptyHead number 5 is the drive at ext + 2000.
    if (!c.emptyHead) PutEntry(d, ext, 0, 0x06, 63);
    // With link 0 the search returns to the same empty EBR each time; no drive is counted, and the
    // limit on steps ends it with -1.
    PutEntry(d, ext, 1, 0x05, c.link);  // the link: relative to the first EBR
    // This EBR has no link, so asking for number 7 ends the chain. The EBRs carry no signature,
    // since LocatePartEntry checks it only in sector 0.
    PutEntry(d, ext + 2000, 0, 0x06, 63);
    bios.hards = {d};
    kv::KernelDiskCacheReset();
    std::vector<uint8_t> buf(SS);
    // A nonzero preset shows that the result is written even for primary entries, whose sector is
    // 0.
    uint32_t lba = 12345;
    EXPECT_EQ(kv::LocatePartEntry(0x80, c.n, &lba, buf.data()), c.offset);
    if (c.offset >= 0) {
      EXPECT_EQ(lba, c.lba);
      // On success the buffer must hold the sector that contains the entry, so the returned offset
      // can be used in it directly.
      EXPECT_EQ(buf, std::vector<uint8_t>(bios.hards[0].sector(c.lba), bios.hards[0].sector(c.lba) + SS));
    }
  }
}

TEST(DiskTables, FindExtEntryTakesTheFirst) {
  uint8_t s[512] = {};
  s[0x1CE + 4] = 0x06;
  s[0x1EE + 4] = 0x15;  // an extended type is never hidden by adding 10h
  EXPECT_EQ(kv::FindExtEntry(s, 0x1BE), 0);
  s[0x1EE + 4] = 0x26;  // marker, the former type at 1A0h + 3 since 1ACh + 3 is 0
  s[0x1A0 + 3] = 0x0F;
  // The slot's offset is 1BEh + 3 x 16 = 1EEh. The steps below add an extended type in slot 2 and
  // then slot 0, and each time the lower slot wins.
  EXPECT_EQ(kv::FindExtEntry(s, 0x1BE), 0x1EE);
  s[0x1DE + 4] = 0x85;
  EXPECT_EQ(kv::FindExtEntry(s, 0x1BE), 0x1DE);
  s[0x1BE + 4] = 0x05;
  EXPECT_EQ(kv::FindExtEntry(s, 0x1BE), 0x1BE);
  s[0x1BE + 4] = 0x07;
  s[0x1DE + 4] = 0x07;
  // Slot 3 still has the marker 26h; changing the former type to 07h is enough to make it count as
  // not extended.
  s[0x1A0 + 3] = 0x07;
  EXPECT_EQ(kv::FindExtEntry(s, 0x1BE), 0);
}

std::vector<std::pair<uint32_t, uint32_t>> g_progress;
void Progress(uint32_t done, uint32_t total) { g_progress.push_back({done, total}); }

TEST_F(DiskTest, CopySectorsProgressAndRanges) {
  kv::DiskObject* d = OneHardDisk(Drive(20, 4, 17, false));
  g_progress.clear();
  kv::CopyProgressHook = Progress;
  EXPECT_EQ(kv::CopySectors(d, 0, 600, 276), 0);
  // Before the block with 256 sectors left, and at the end.
  EXPECT_EQ(g_progress, (std::vector<std::pair<uint32_t, uint32_t>>{{20, 276}, {276, 276}}));
  g_progress.clear();
  // The expected calls fall where a block boundary leaves a multiple of 256 sectors: 532 - 20 =
  // 512. The point with 256 left, at 276, is not a multiple of the block size 10, so it brings no
  // call.
  EXPECT_EQ(kv::CopySectors(d, 0, 600, 532), 0);
  EXPECT_EQ(g_progress, (std::vector<std::pair<uint32_t, uint32_t>>{{20, 532}, {532, 532}}));
  // A range that would wrap past the last sector number is refused unread.
  bios.calls.clear();
  // FFFFFFF0h + 20h would wrap to 10h. Source and target are tried separately, as each range needs
  // its own check.
  EXPECT_EQ(kv::CopySectors(d, 0xFFFFFFF0u, 0, 0x20), kv::DISK_REFUSED);
  EXPECT_EQ(kv::CopySectors(d, 0, 0xFFFFFFF0u, 0x20), kv::DISK_REFUSED);
  EXPECT_EQ(kv::CopySectors(d, 0, 10, 0), 0);
  EXPECT_TRUE(bios.calls.empty());
}

TEST(DiskFormat, Percent) {
  struct Case {
    uint32_t done, total;
    const char* text;
  } cases[] = {{0, 23, "  0.00"}, {8, 520, "  1.54"}, {264, 520, " 50.77"}, {1, 3, " 33.33"},
               {2, 3, " 66.67"},  {520, 520, "100.00"}, {1, 0, "  0.00"}};
  for (const auto& c : cases) {
    // The text is six characters wide, padded with blanks on the left, and needs a seventh byte
    // for the terminator. A total of 0 gives 0.00 instead of a division by zero.
    char out[8];
    kv::FormatPercent(c.done, c.total, out);
    EXPECT_STREQ(out, c.text) << c.done << "/" << c.total;
  }
}

}  // namespace
