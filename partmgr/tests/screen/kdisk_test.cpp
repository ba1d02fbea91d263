// The kernel image's disk routines as DOS code (KDISKCHK.COM) in the bench:
// the CHS call refuses what CHS cannot address before any BIOS call, reads
// what it can, and hands back the geometry of AH=08h; the kernel's sector
// reader takes CHS below cylinder 1024 and the extended call from there on;
// the partition-entry locator walks an extended partition's chain as sfdisk
// wrote it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/shell.h"
#include "vpc/fixture.h"

namespace {

constexpr uint32_t kCylinders = 1100, kHeads = 16, kSectors = 63;
const uint32_t kPatterned[] = {0, 1031183, 1032191, 1032197, 1105000};

uint32_t pattern(uint32_t lba) { return lba ^ 0xA5A5A5A5u; }

// A sparse disk of 1,100 cylinders whose patterned sectors begin with their
// LBA XOR A5A5A5A5h.
std::string big_disk(const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  for (uint32_t lba : kPatterned) {
    uint32_t v = pattern(lba);
    f.seekp(std::streamoff(lba) * 512);
    f.write(reinterpret_cast<const char*>(&v), 4);
  }
  return path;
}

std::map<std::string, std::string> lines_by_prefix(const std::string& out) {
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    size_t eq = l.find(" = ");
    if (eq != std::string::npos) m[l.substr(0, eq)] = l.substr(eq + 3);
  }
  return m;
}

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

class KernelDisk : public vpc::PcTest {};

TEST_F(KernelDisk, ChsCallsSectorReaderAndPartitionLocator) {
  vpc::DiskOptions d0;
  d0.path = big_disk((temp() / "big.img").string());
  d0.sectors = uint64_t(kCylinders) * kHeads * kSectors;
  d0.geometry = {kCylinders, kHeads, kSectors};
  options().hard_disks.push_back(d0);

  // The second disk: partitioned by sfdisk, an extended partition with three
  // logical drives.
  std::string img = (temp() / "parts.img").string();
  int st = 0;
  testsupport::Run("truncate -s " + std::to_string(65536 * 512) + " " + img + " && sfdisk -q --no-reread --no-tell-kernel " +
                       img + " <<'EOF'\nlabel: dos\nunit: sectors\nstart=2048, size=4096, type=6\n"
                       "start=8192, size=40960, type=5\nstart=10240, size=4096, type=6\n"
                       "start=16384, size=4096, type=83\nstart=24576, size=4096, type=6\nEOF",
                   &st);
  ASSERT_EQ(st, 0) << "sfdisk failed";
  std::string dump = testsupport::Run("sfdisk -d " + img);
  std::map<int, std::string> starts;  // partition number -> start, as sfdisk reads the table
  std::istringstream in(dump);
  for (std::string l; std::getline(in, l);) {
    size_t at = l.find(img), s = l.find("start=");
    if (at != 0 || s == std::string::npos) continue;
    int n = std::stoi(l.substr(img.size(), l.find(' ') - img.size()));
    starts[n] = std::to_string(std::stoul(l.substr(s + 6)));
  }
  ASSERT_EQ(starts.size(), 5u) << dump;
  vpc::DiskOptions d1;
  d1.path = img;
  d1.geometry = {65, 16, 63};
  options().hard_disks.push_back(d1);

  auto r = run_blob(KDISKCHK_COM, "KDISKCHK.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  auto m = lines_by_prefix(out());

  // The CHS call: what CHS can address is read; the rest is refused (-1).
  EXPECT_EQ(m["chs 2 0 0 1 1"], "0 " + hex8(pattern(0)));
  EXPECT_EQ(m["chs 2 1023 15 63 1"], "0 " + hex8(pattern(1032191)));
  for (const char* refused : {"chs 2 1024 0 1 1", "chs 2 5000 0 1 1", "chs 2 0 256 1 1", "chs 2 0 0 0 1",
                              "chs 2 0 0 64 1", "chs 2 0 0 1 0", "chs 2 0 0 1 256"})
    EXPECT_EQ(m[refused], "-1 00000000") << refused;
  // Head 255 is addressable but not on this disk: the BIOS's error comes back.
  ASSERT_FALSE(m["chs 2 0 255 1 1"].empty());
  EXPECT_NE(m["chs 2 0 255 1 1"].substr(0, 2), "0 ");
  EXPECT_NE(m["chs 2 0 255 1 1"].substr(0, 3), "-1 ");
  // AH=08h: CX and DX as the BIOS returned them (last head 15, 63 sectors,
  // two hard disks).
  std::string p = m["params"];
  ASSERT_EQ(p.size(), 11u) << p;
  EXPECT_EQ(std::stoul(p.substr(0, 4), nullptr, 16) & 0x3F, 63u);
  EXPECT_EQ(p.substr(5, 4), "0F02");
  EXPECT_EQ(p.substr(10), "0");

  // The kernel's reader: cylinder, head and sector filled in; below cylinder
  // 1024 through CHS, above through the extended call.
  struct K {
    uint32_t lba;
    const char* chs;
  };
  for (K k : {K{0, "0 0 1"}, K{1031183, "1022 15 63"}, K{1032197, "1024 0 6"}, K{1105000, "1096 3 44"}})
    EXPECT_EQ(m["kio " + std::to_string(k.lba)], "0 " + std::string(k.chs) + " " + hex8(pattern(k.lba))) << k.lba;

  // The locator: primaries from the MBR (LBA 0); logical drives from their
  // EBRs, each entry's start matching sfdisk's.
  for (int n = 1; n <= 4; ++n) {
    std::string want = std::to_string(0x1BE + 16 * (n - 1)) + " 0 " + (starts.count(n) ? starts[n] : "0");
    EXPECT_EQ(m["locate 81 " + std::to_string(n)], want) << n;
  }
  EXPECT_EQ(m["locate 81 5"], "446 " + starts[2] + " " + starts[5]);
  for (int n = 6; n <= 7; ++n) {
    std::istringstream f(m["locate 81 " + std::to_string(n)]);
    std::string off, lba, start;
    f >> off >> lba >> start;
    EXPECT_EQ(off, "446") << n;
    EXPECT_GT(std::stoul(lba), std::stoul(starts[2])) << n;
    EXPECT_EQ(start, starts[n]) << n;
  }
  EXPECT_EQ(m["locate 81 8"], "-1 0 0");
}

}  // namespace
