// KVDISK.COM: the partition manager's disk driver over CallInt against the
// bench's INT 13h, with injected errors and the bench's write log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vpc/disk.h"
#include "vpc/fixture.h"

namespace {

using vpc::WriteRecord;

// Sectors that each hold their own number in every byte (mod 256) and, in
// the first four bytes, the full number.
std::string Tagged(uint32_t sectors) {
  std::string s(size_t(sectors) * 512, '\0');
  for (uint32_t l = 0; l < sectors; ++l) {
    // The fill has to come first because it covers the whole sector; the full number then replaces
    // its first four bytes. Sector 300 (12Ch) starts with 2C 01 00 00 and goes on with 2Ch.
    std::memset(&s[size_t(l) * 512], int(l & 0xFF), 512);
    std::memcpy(&s[size_t(l) * 512], &l, 4);
  }
  return s;
}
uint32_t TagAt(const std::vector<uint8_t>& sector) {
  uint32_t v;
  std::memcpy(&v, sector.data(), 4);
  return v;
}

class KvDisk : public vpc::PcTest {
 protected:
  // EXPECT_TRUE instead of ASSERT_TRUE because ASSERT needs a void function and Run returns the
  // output. A test that runs twice calls clear_out() in between, so that a match comes from the
  // second run.
  std::string Run(const std::string& args) {
    put_file("KVDISK.COM", KVDISK_COM);
    auto r = run("KVDISK.COM", args);
    EXPECT_TRUE(r.ok()) << r.message;
    return out();
  }
  std::vector<WriteRecord> Writes() { return pc().disks().writes(); }
};

TEST_F(KvDisk, DetectsTheDisks) {
  hard_disk("hd0.img", Tagged(20 * 4 * 17), vpc::Geometry{20, 4, 17}, true);
  hard_disk("hd1.img", Tagged(20 * 4 * 17), vpc::Geometry{20, 4, 17}, false);
  std::string o = Run("");
  EXPECT_NE(o.find("hard=2\r\n"), std::string::npos) << o;
  // With the extensions the size decides the cylinders; without, AH=08h's.
  EXPECT_NE(o.find("hard drive=80 flags=0b cyl=19 head=3 spt=17 total=1360\r\n"), std::string::npos) << o;
  // The disk without extensions comes out one cylinder short of its image: 19 x 4 x 17 = 1292
  // sectors against 20 x 4 x 17 = 1360. The flags differ only in bit 02h.
  EXPECT_NE(o.find("hard drive=81 flags=09 cyl=18 head=3 spt=17 total=1292\r\n"), std::string::npos) << o;
}

struct RetryCase {
  const char* name;
  bool ext;
  unsigned failing;  // attempts that fail
  const char* result;
};

TEST_F(KvDisk, ThreeAttemptsOnInjectedErrors) {
  const RetryCase cases[] = {
      {"CHS, two failures", false, 2, "read=0 first=32\r\n"},
      {"CHS, three failures", false, 3, "read=16 first=00\r\n"},
      {"extensions, two failures", true, 2, "read=0 first=32\r\n"},
      {"extensions, three failures", true, 3, "read=16 first=00\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The disk list is emptied for each case so that the case's own disk is drive 80h, where the
    // error is injected.
    reset();
    options().hard_disks.clear();
    hard_disk("hd.img", Tagged(20 * 4 * 17), vpc::Geometry{20, 4, 17}, c.ext);
    // The program prints the status in decimal and the byte in hex: the CRC error 10h shows as
    // read=16, and the tag of sector 50 as first=32.
    pc().disks().inject_error(vpc::InjectedError{0x80, 50, vpc::disk_status::crc, vpc::kDiskRead, c.failing});
    std::string o = Run("READ 50");
    EXPECT_NE(o.find(c.result), std::string::npos) << o;
    // The next call is the fourth attempt: it succeeds, so the failing run
    // made exactly three.
    clear_out();
    o = Run("READ 50");
    EXPECT_NE(o.find("read=0 first=32\r\n"), std::string::npos) << o;
  }
}

TEST_F(KvDisk, FailedWritesAreTriedThreeTimes) {
  hard_disk("hd.img", Tagged(20 * 4 * 17), vpc::Geometry{20, 4, 17}, false);
  pc().disks().inject_error(vpc::InjectedError{0x80, 118, vpc::disk_status::crc, vpc::kDiskWrite, 0});
  std::string o = Run("COPY 100 105 23");
  EXPECT_NE(o.find("copy=16\r\n"), std::string::npos) << o;
  std::vector<std::pair<uint64_t, uint32_t>> w;
  for (const WriteRecord& r : Writes()) w.push_back({r.lba, r.count});
  // A failing block is logged at each of its three attempts. The copy then goes on with the blocks
  // at 108 and 105, and the error still shows in the final result.
  EXPECT_EQ(w, (std::vector<std::pair<uint64_t, uint32_t>>{{118, 10}, {118, 10}, {118, 10}, {108, 10}, {105, 3}}));
}

TEST_F(KvDisk, OverlappingCopyWritesFromTheEnd) {
  hard_disk("hd.img", Tagged(20 * 4 * 17), vpc::Geometry{20, 4, 17}, true);
  std::string o = Run("COPY 100 105 23");
  EXPECT_NE(o.find("copy=0\r\n"), std::string::npos) << o;
  std::vector<std::pair<uint64_t, uint32_t>> w;
  for (const WriteRecord& r : Writes()) w.push_back({r.lba, r.count});
  // The 23 sectors go from the top as 10, 10 and 3: 113-122 to 118-127, 103-112 to 108-117,
  // 100-102 to 105-107. Going upwards, the first block would overwrite sectors 110-114 before they
  // were read.
  EXPECT_EQ(w, (std::vector<std::pair<uint64_t, uint32_t>>{{118, 10}, {108, 10}, {105, 3}}));
  for (uint32_t l = 95; l < 135; ++l) {
    uint32_t want = l >= 105 && l < 128 ? l - 5 : l;
    EXPECT_EQ(TagAt(disk_sectors(0x80, l, 1)), want) << "sector " << l;
  }
}

TEST_F(KvDisk, FailedReadEndsTheCopy) {
  hard_disk("hd.img", Tagged(20 * 4 * 17), vpc::Geometry{20, 4, 17}, false);
  // Sector 110 lies in the second block read, 103-112, so the block at 118 is already written when
  // the copy stops.
  pc().disks().inject_error(vpc::InjectedError{0x80, 110, vpc::disk_status::crc, vpc::kDiskRead, 0});
  std::string o = Run("COPY 100 105 23");
  EXPECT_NE(o.find("copy=16\r\n"), std::string::npos) << o;
  ASSERT_EQ(Writes().size(), 1u);
  EXPECT_EQ(Writes()[0].lba, 118u);
  for (uint32_t l = 100; l < 118; ++l) EXPECT_EQ(TagAt(disk_sectors(0x80, l, 1)), l) << "sector " << l;
}

TEST_F(KvDisk, WritesDisabledLeaveTheWriteLogEmpty) {
  hard_disk("hd.img", Tagged(20 * 4 * 17), vpc::Geometry{20, 4, 17}, true);
  std::string o = Run("NOWRITE");
  EXPECT_NE(o.find("nowrite=0,0,0\r\n"), std::string::npos) << o;
  EXPECT_TRUE(Writes().empty());
  for (uint32_t l = 0; l < 12; ++l) EXPECT_EQ(TagAt(disk_sectors(0x80, l, 1)), l);
}

TEST_F(KvDisk, BeyondCylinder1023) {
  // 2000 cylinders of 16 x 63: sector 1512000 starts cylinder 1500.
  for (bool ext : {true, false}) {
    SCOPED_TRACE(ext ? "extensions" : "CHS only");
    reset();
    options().hard_disks.clear();
    vpc::DiskOptions d;
    d.path = image("big.img", Tagged(8));
    d.sectors = 2000ull * 16 * 63;
    d.geometry = vpc::Geometry{2000, 16, 63};
    d.extensions = ext;
    options().hard_disks.push_back(d);
    std::vector<uint8_t> s(512, 0x77);
    // The 77h goes straight to the disk, so first=77 shows that the program's read reached this
    // very sector. Without extensions, cylinder 1500 is past the CHS limit of 1023 and the result
    // is -1.
    pc().disks().write_sectors(0x80, 1512000, s.data(), 1);
    std::string o = Run("READ 1512000");
    EXPECT_NE(o.find(ext ? "read=0 first=77\r\n" : "read=-1 first=00\r\n"), std::string::npos) << o;
    clear_out();
    o = Run("CHS 1500");
    EXPECT_NE(o.find(ext ? "chs=0 first=77\r\n" : "chs=-1 first=00\r\n"), std::string::npos) << o;
  }
}

}  // namespace
