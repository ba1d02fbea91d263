// Partition-table records and CHS arithmetic, checked against tables that
// sfdisk writes.
#include <common/disk.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "tools.h"

using namespace common;

namespace {

// Heads per cylinder and sectors per track. Sectors number from 1 and heads from 0, so 255/63
// means heads 0 to 254 and sectors 1 to 63.
struct Geometry {
  uint32_t heads, sectors;
};

TEST(Chs, RoundTripsUpToCylinder1023AndRefusesBeyond) {
  // 256 heads is the widest an 8-bit head number can hold (0 to 255), and 1/1 makes each sector a
  // cylinder of its own.
  const Geometry geometries[] = {{16, 63}, {255, 63}, {240, 63}, {256, 63}, {2, 18}, {1, 1}};
  for (const Geometry& g : geometries) {
    const uint32_t cyl = g.heads * g.sectors;
    // The addresses sit on both sides of each carry: end of a track, end of a cylinder, end of
    // cylinder 1023. For 16/63 a cylinder is 1008 sectors, so 1032191 is the last addressable
    // sector and 1032192 the first refused. The largest product, 16128 * 5000 + 7, still fits 32
    // bits.
    const uint32_t lbas[] = {0,         g.sectors - 1, g.sectors,        cyl - 1,           cyl,
                             cyl * 600, cyl * 1023,    cyl * 1024 - 1,   cyl * 1024,        cyl * 5000 + 7};
    for (uint32_t lba : lbas) {
      SCOPED_TRACE(testing::Message() << g.heads << "/" << g.sectors << " lba " << lba);
      const bool addressable = lba < cyl * 1024;
      // A recognisable filler, so that a refused conversion that wrote to its output would show.
      CHS_ADDRESS chs{0xBEEF, 0xEE, 0xEE};
      ASSERT_EQ(AddressableChsOf(lba, g.heads, g.sectors, chs), addressable);

      PARTITION_ENTRY e{};
      CHS_ADDRESS rec{};
      // Unlike AddressableChsOf, EntryChsOf succeeds past cylinder 1023 too: it then hands back
      // the maximum tuple, because a table entry needs some value in its CHS bytes.
      ASSERT_TRUE(EntryChsOf(lba, g.heads, g.sectors, rec));
      SetStartChs(e, rec);
      SetEndChs(e, rec);
      EXPECT_EQ(StartChs(e), rec);
      EXPECT_EQ(EndChs(e), rec);

      if (addressable) {
        EXPECT_EQ(rec, chs);
        EXPECT_EQ(ChsToLba(chs, g.heads, g.sectors), lba);
        EXPECT_GE(chs.bSector, 1);
        EXPECT_LE(chs.bSector, g.sectors);
        const uint16_t cx = ChsToCx(chs);
        // CH holds the low eight cylinder bits, and the top two bits of CL hold bits 8 and 9.
        // Cylinder 600 (0x258), sector 1 gives CX 0x5881: 0x80 << 2 is 0x200, and with 0x58 that
        // is 0x258 again.
        EXPECT_EQ(((cx & 0xC0) << 2 | cx >> 8), chs.wCyln);
        EXPECT_EQ(cx & 0x3F, chs.bSector);
      } else {
        EXPECT_EQ(chs, (CHS_ADDRESS{0xBEEF, 0xEE, 0xEE})) << "refused address left untouched";
        EXPECT_EQ(rec, ChsMaximum(g.heads, g.sectors));
        // The capped entry is cylinder 1023 with the last head and last sector. For 255/63 the
        // head byte is 254 and the other two bytes are both 0xFF.
        EXPECT_EQ(e.bStartCyln, 0xFF);
        EXPECT_EQ(e.bStartSector, 0xC0 | g.sectors);
        EXPECT_EQ(e.bStartHead, g.heads - 1);
      }
    }
  }
}

TEST(Chs, GeometriesThatCannotAddressAreRefused) {
  // No heads, no sectors, a sector number too big for six bits, and a head number too big for
  // eight. LBA 100 is low enough for a usable geometry, so the refusal can only come from the
  // geometry.
  const Geometry bad[] = {{0, 63}, {16, 0}, {16, 64}, {257, 63}};
  for (const Geometry& g : bad) {
    CHS_ADDRESS chs{};
    EXPECT_FALSE(AddressableChsOf(100, g.heads, g.sectors, chs)) << g.heads << "/" << g.sectors;
    EXPECT_FALSE(EntryChsOf(100, g.heads, g.sectors, chs)) << g.heads << "/" << g.sectors;
  }
}

TEST(Chs, PackedBytesOfAnEndCylinder) {
  struct Case {
    uint16_t cyl;
    // 600 is 2 * 256 + 88, hence byte 88 and high bits 2. Keeping just the low ten bits of 1500
    // would give 476, that is 220 and 1, and the entry would point at a wrong but plausible
    // cylinder.
    uint8_t cylByte, highBits;
  } cases[] = {{0, 0, 0}, {255, 255, 0}, {256, 0, 1}, {600, 88, 2}, {1023, 255, 3},
               {1024, 255, 3}, {1500, 255, 3}};  // beyond 1023: the maximum, not the low 10 bits
  for (const Case& c : cases) {
    PARTITION_ENTRY e{};
    SetEndChs(e, CHS_ADDRESS{c.cyl, 254, 63});
    EXPECT_EQ(e.bEndCyln, c.cylByte) << c.cyl;
    EXPECT_EQ(e.bEndSector >> 6, c.highBits) << c.cyl;
    EXPECT_EQ(e.bEndSector & 0x3F, 63) << c.cyl;
    EXPECT_EQ(e.bEndHead, 254) << c.cyl;
  }
}

TEST(Chs, Int13Function08Geometry) {
  // The BIOS returns the highest cylinder and head numbers, so both gain one to become counts,
  // while the sector number is already a count. CH 0x4F, CL 0x12, DH 1 is cylinder 79, head 1,
  // sector 18: 80 cylinders, 2 heads, 18 sectors.
  struct Case {
    uint8_t ch, cl, dh;
    uint32_t cyls, heads, sectors;
  } cases[] = {
      {0xFF, 0xFF, 254, 1024, 255, 63},
      {0xFF, 0xFF, 15, 1024, 16, 63},
      {0x00, 0x3F, 15, 1, 16, 63},
      {0x4F, 0x12, 1, 80, 2, 18},
      {0x10, 0x40, 0, 0x111, 1, 0},  // sector count 0: no usable geometry
  };
  for (const Case& c : cases) {
    BIOS_GEOMETRY g = DecodeAh08Geometry(c.ch, c.cl, c.dh);
    EXPECT_EQ(g.dwCyln, c.cyls);
    EXPECT_EQ(g.dwHead, c.heads);
    EXPECT_EQ(g.dwSectorPerTrack, c.sectors);
    EXPECT_EQ(ChsGeometryValid(g.dwHead, g.dwSectorPerTrack), c.sectors != 0);
  }
}

TEST(PartitionTable, ChainBasesRefuseToWrapPastTheEndOfLba) {
  PARTITION_ENTRY e{};
  e.dwStartSector = 0xFFFFFF00u;
  uint32_t lba = 7;
  // 0xFFFFFF00 + 0xFF is exactly the last 32-bit sector. One more would wrap to 0 and make the
  // chain lead back to the MBR.
  EXPECT_TRUE(LogicalDriveLba(0xFF, e, lba));
  EXPECT_EQ(lba, 0xFFFFFFFFu);
  EXPECT_FALSE(LogicalDriveLba(0x100, e, lba));
  EXPECT_FALSE(NextEbrLba(0x100, e, lba));
  EXPECT_EQ(lba, 0xFFFFFFFFu) << "refused sum leaves the answer alone";
}

TEST(PartitionTable, SignatureAndTypes) {
  MBR m{};
  EXPECT_FALSE(HasBootSignature(&m));
  m.wSignature = BOOT_SIGNATURE;
  // Looking at raw bytes pins both the offset of the signature and its little-endian order.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&m);
  EXPECT_EQ(raw[510], 0x55);
  EXPECT_EQ(raw[511], 0xAA);
  EXPECT_TRUE(HasBootSignature(&m));
  // The counter is an int because a uint8_t could never reach 256 and the loop would not end.
  for (int id = 0; id < 256; ++id) {
    EXPECT_EQ(IsExtendedType(uint8_t(id)), id == 0x05 || id == 0x0F);
    EXPECT_EQ(IsFat16Type(uint8_t(id)), id == 0x04 || id == 0x06);
    EXPECT_EQ(IsFat32Type(uint8_t(id)), id == 0x0B || id == 0x0C);
  }
}

// One partition as a table (ours or sfdisk's) describes it.
struct Part {
  // Both are in sectors, and start is absolute even for a logical drive, whose table entry holds a
  // relative number.
  uint32_t start, size;
  unsigned type;
  bool bootable;
  bool operator==(const Part&) const = default;
};
// Google Test prints mismatching maps through this. The stream is put back to decimal so that
// later numbers are not shown in hex.
std::ostream& operator<<(std::ostream& os, const Part& p) {
  return os << "{start " << p.start << ", size " << p.size << ", type " << std::hex << p.type << std::dec
            << (p.bootable ? ", bootable}" : "}");
}

// "img5 : start=       69632, size=       65536, type=6, bootable" -> 5, Part.
std::map<int, Part> ParseSfdiskDump(const std::string& dump, const std::string& image) {
  std::map<int, Part> parts;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    // Header lines of the dump do not begin with the image path.
    if (line.rfind(image, 0) != 0) continue;
    int num = 0;
    unsigned long start = 0, size = 0;
    unsigned type = 0;
    // Scanning starts behind the path, so digits in the directory name cannot be taken for the
    // partition number. Blanks in the format match any run of blanks, and the type is read as hex.
    // A line that does not yield all four values is dropped.
    if (sscanf(line.c_str() + image.size(), "%d : start= %lu, size= %lu, type=%x", &num, &start, &size, &type) == 4)
      parts[num] = Part{uint32_t(start), uint32_t(size), type, line.find("bootable") != std::string::npos};
  }
  return parts;
}

// Every entry's CHS bytes must be those our arithmetic gives for its first
// and last absolute sector, capped at cylinder 1023 as sfdisk caps them.
void ExpectEntryChs(const PARTITION_ENTRY& e, uint32_t absStart, Geometry g, const char* what) {
  CHS_ADDRESS first{}, last{};
  ASSERT_TRUE(EntryChsOf(absStart, g.heads, g.sectors, first));
  // The end is inclusive: a partition at 2048 with 65536 sectors ends at 67583.
  ASSERT_TRUE(EntryChsOf(absStart + e.dwSectorCount - 1, g.heads, g.sectors, last));
  // Starting from a copy and replacing only the CHS fields lets the byte comparison below cover
  // the packed bits without tripping over the other fields.
  PARTITION_ENTRY want = e;
  SetStartChs(want, first);
  SetEndChs(want, last);
  EXPECT_EQ(0, memcmp(&want, &e, sizeof e)) << what << " at " << absStart;
  EXPECT_EQ(StartChs(e), first) << what;
  EXPECT_EQ(EndChs(e), last) << what;
}

TEST(PartitionTable, ReadsWhatSfdiskWrites) {
  testtools::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string img = dir.file("disk.img");
  // 10 GB, sparse: a bootable FAT32 primary, an extended partition holding
  // three logical drives, and a primary beyond cylinder 1023.
  int rc = 0;
  // With 255 heads and 63 sectors, cylinder 1024 would begin at sector 16450560, so the partition
  // at 18874368 has both of its CHS addresses capped.
  testtools::Run("truncate -s 10G '" + img + "' && printf '%s' '"
                 "label: dos\n"
                 "start=2048, size=65536, type=c, bootable\n"
                 "start=67584, size=1048576, type=5\n"
                 "start=69632, size=65536, type=6\n"
                 "start=137216, size=65536, type=83\n"
                 "start=206848, size=40000, type=6\n"
                 "start=18874368, size=204800, type=83\n"
                 "' | sfdisk -q '" + img + "'",
                 &rc);
  ASSERT_EQ(rc, 0) << "sfdisk could not write the table";

  const std::string dump = testtools::Run("sfdisk -d '" + img + "'", &rc);
  ASSERT_EQ(rc, 0);
  const std::map<int, Part> want = ParseSfdiskDump(dump, img);
  // Three entries in the MBR, the extended one among them, plus three logical drives.
  ASSERT_EQ(want.size(), 6u) << dump;

  // The geometry sfdisk used for the CHS fields.
  Geometry g{};
  const std::string geo = testtools::Run("sfdisk --show-geometry '" + img + "'");
  unsigned long cyls = 0;
  // Parsing begins after the colon that ends the path. Without a colon, npos + 1 is 0, the scan
  // starts at the beginning and the count check reports the text.
  ASSERT_EQ(sscanf(geo.c_str() + geo.find(':') + 1, " %lu cylinders, %u heads, %u sectors", &cyls, &g.heads,
                   &g.sectors),
            3)
      << geo;

  MBR mbr{};
  ASSERT_TRUE(testtools::ReadSector(img, 0, mbr));
  ASSERT_EQ(mbr.wSignature, BOOT_SIGNATURE);
  ASSERT_TRUE(HasBootSignature(&mbr));

  std::map<int, Part> got;
  uint32_t firstEbr = 0;
  for (int i = 0; i < 4; ++i) {
    const PARTITION_ENTRY& e = mbr.PartitionTable[i];
    // Unused slots do not appear in the dump either. Slot i is partition i + 1, and logical drives
    // count from 5 however many slots are in use.
    if (e.bSystemID == PART_EMPTY) continue;
    got[i + 1] = Part{e.dwStartSector, e.dwSectorCount, e.bSystemID, e.bBootFlag == BOOT_FLAG_ACTIVE};
    ExpectEntryChs(e, e.dwStartSector, g, "primary");
    if (IsExtendedType(e.bSystemID)) firstEbr = e.dwStartSector;
  }
  // Sector 0 is the MBR itself, so 0 can stand for no extended partition found.
  ASSERT_NE(firstEbr, 0u);

  // The chain: each EBR's drive is relative to that EBR, each link to the
  // first EBR.
  uint32_t ebrLba = firstEbr;
  // The limit of eight stops a chain that links back to itself from looping forever.
  for (int n = 5; n < 5 + 8; ++n) {
    EBR ebr{};
    ASSERT_TRUE(testtools::ReadSector(img, ebrLba, ebr));
    ASSERT_TRUE(HasBootSignature(&ebr)) << "EBR at " << ebrLba;
    const PARTITION_ENTRY& drive = ebr.PartitionTable[0];
    const PARTITION_ENTRY& link = ebr.PartitionTable[1];
    uint32_t start = 0;
    // The first drive entry holds 2048 relative to the EBR at 67584, which gives the 69632 asked
    // for above.
    ASSERT_TRUE(LogicalDriveLba(ebrLba, drive, start));
    got[n] = Part{start, drive.dwSectorCount, drive.bSystemID, drive.bBootFlag == BOOT_FLAG_ACTIVE};
    ExpectEntryChs(drive, start, g, "logical drive");
    if (link.bSystemID == PART_EMPTY) break;
    EXPECT_TRUE(IsExtendedType(link.bSystemID));
    // This moves ebrLba on to the next EBR. The CHS check must follow it, since the link's CHS
    // bytes describe that new absolute position.
    ASSERT_TRUE(NextEbrLba(firstEbr, link, ebrLba));
    ExpectEntryChs(link, ebrLba, g, "link");
  }
  // Comparing whole maps also catches a partition that was missed or found twice under another
  // number.
  EXPECT_EQ(got, want);
}

}  // namespace
