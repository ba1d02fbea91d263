// PARTFIT.COM run in the bench on disk images made with sfdisk and
// mkfs.fat; the results are checked with sfdisk -d and fsck.fat -n.
#include <gtest/gtest.h>
#include <vpc/fixture.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t kDiskSectors = 160000;  // about 78 MiB
// 2048 * 512 is exactly 1 MiB. With 63 sectors a track and 255 heads this start is cylinder 0,
// head 32, sector 33, since 32 * 63 = 2016 leaves 32 and sectors count from 1.
constexpr uint32_t kStart = 2048;  // past the first cylinders of either geometry
constexpr uint32_t kPartSectors = 100000;

std::string Sh(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives the shell's wait status, not a plain exit code, so callers compare it with 0
  // only. For a pipeline it is the status of the last command, which is sfdisk's in MakeDisk.
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

bool HaveTools() {
  int st = 0;
  Sh("command -v sfdisk && command -v mkfs.fat && command -v fsck.fat", &st);
  return st == 0;
}

uint32_t Le(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  // Little-endian: the loop starts at the highest byte and shifts it up, so the bytes 3F 00 give
  // 63. The cast to uint8_t keeps a byte of 80h or more from being sign-extended into the bits
  // above it.
  for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(s[at + size_t(i)]);
  return v;
}

class PartfitTest : public vpc::PcTest {
 protected:
  // An image with a FAT16 or FAT32 first partition at sector 63 (a table
  // made for 16 heads), optionally followed by an extended partition with
  // one logical drive.
  std::string MakeDisk(bool fat32, bool extended) {
    std::string img = (temp() / "disk.img").string();
    std::string part = (temp() / "part.img").string();
    std::string layout = "label: dos\nunit: sectors\nstart=" + std::to_string(kStart) + ", size=" + std::to_string(kPartSectors) +
                         ", type=" + (fat32 ? "c" : "6") + "\n";
    // The extended partition starts behind the first one, which ends before sector 102048. Its
    // logical drive begins 63 sectors further in (104448 + 63 = 104511), which leaves room for the
    // extended partition's own table.
    if (extended) layout += "start=104448, size=40000, type=5\nstart=104511, size=20000, type=6\n";
    int st = 0;
    Sh("truncate -s " + std::to_string(uint64_t(kDiskSectors) * 512) + " " + img);
    std::string o = Sh("printf '" + layout + "' | sfdisk -q " + img, &st);
    EXPECT_EQ(st, 0) << o;
    // The old file is removed first: truncate alone would keep the bytes of the previous case, and
    // mkfs.fat does not clear the data area.
    Sh("rm -f " + part + " && truncate -s " + std::to_string(uint64_t(kPartSectors) * 512) + " " + part);
    // FAT32 needs at least 65525 clusters. One sector per cluster gives these 100000 sectors
    // enough of them; a larger cluster would not.
    o = Sh(std::string("mkfs.fat ") + (fat32 ? "-F 32 -s 1" : "-F 16") + " -h 63 -S 512 " + part, &st);
    EXPECT_EQ(st, 0) << o;
    // seek_bytes makes the seek value a byte offset in spite of bs=1M, and notrunc keeps the part
    // of the image behind the partition.
    Sh("dd if=" + part + " of=" + img + " bs=1M seek=" + std::to_string(kStart * 512) + " oflag=seek_bytes conv=notrunc status=none");
    return read_host(img);
  }
  void Attach(const std::string& bytes, bool extensions = true) {
    // The disk always reports 16 heads and 63 sectors, so typing 255 heads asks for a real change.
    // The division rounds down: 160000 sectors give 158 cylinders, and the last 736 sectors lie
    // beyond them.
    uint32_t cylinders = uint32_t(bytes.size() / 512 / (16 * 63));
    hard_disk("hd.img", bytes, vpc::Geometry{cylinders, 16, 63}, extensions);
    put_file("PARTFIT.COM", PARTFIT_COM);
  }
  std::string Image() { return read_host((temp() / "hd.img").string()); }
};

const char kPrompt[] = "Please Enter The Disk's Original Para!\r\nThe Disk's Head!\r\n";

TEST_F(PartfitTest, RefitsTheFirstPartitionForTheTypedGeometry) {
  if (!HaveTools()) GTEST_SKIP() << "sfdisk/dosfstools missing";
  // Both FAT types, with and without an extended partition. The last case turns the INT 13h
  // extensions off, so the program has to work through CHS calls.
  struct Case {
    bool fat32, extended, extensions;
  } cases[] = {{false, false, true}, {true, false, true}, {false, true, true}, {true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fat32=" << c.fat32 << " extended=" << c.extended
                                    << " extensions=" << c.extensions);
    reset();
    options().hard_disks.clear();
    Attach(MakeDisk(c.fat32, c.extended), c.extensions);
    keys("255\n63\n");
    auto r = run("PARTFIT.COM");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(exit_code(), 0) << out();
    // The whole output is compared, including the echo of both typed numbers, so any extra or
    // changed message fails here.
    EXPECT_EQ(out(), std::string(kPrompt) + "255\r\nThe Disk's Sector!\r\n63\r\n" +
                         "Please Fdisk The Disk Before use it!\r\n");
    // Extended writes must appear when the BIOS offers the extensions and must be absent when it
    // does not.
    bool anyExt = false;
    for (const auto& w : pc().disks().writes()) anyExt |= w.extended;
    EXPECT_EQ(anyExt, c.extensions);
    reset();
    std::string img = Image(), path = (temp() / "hd.img").string();
    std::string dump = Sh("sfdisk -d " + path);
    // sfdisk pads the start to twelve columns, hence the eight spaces before the four digits of
    // 2048.
    EXPECT_NE(dump.find("start=        " + std::to_string(kStart)), std::string::npos) << dump;
    // The extended partition must be gone from the table, and no second entry may be left in its
    // place.
    EXPECT_EQ(dump.find("type=5"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("hd.img2"), std::string::npos) << dump;
    // CHS fields of the entry for 255 heads x 63 sectors.
    const size_t e = 446;
    uint32_t count = Le(img, e + 12, 4);
    // The re-fit may lengthen the partition but not shorten it, so the checks below use the count
    // found in the table.
    EXPECT_GE(count, kPartSectors);
    EXPECT_EQ(uint8_t(img[e + 1]), (kStart / 63) % 255);  // start: C0 H32 S33
    EXPECT_EQ(uint8_t(img[e + 2]), kStart % 63 + 1);
    EXPECT_EQ(uint8_t(img[e + 3]), 0);
    // With an unchanged count of 100000 the last sector would be 102047: track 1619 with 50 left
    // over, so head 1619 % 255 = 89 and sector 51.
    uint32_t last = kStart + count - 1;
    EXPECT_EQ(uint8_t(img[e + 5]), (last / 63) % 255);
    // The two high bits of this byte belong to the cylinder number, so they are masked off.
    EXPECT_EQ(uint8_t(img[e + 6]) & 0x3f, last % 63 + 1);
    // The boot sector learned the geometry.
    const size_t b = size_t(kStart) * 512;
    EXPECT_EQ(Le(img, b + 0x18, 2), 63u);
    EXPECT_EQ(Le(img, b + 0x1a, 2), 255u);
    int st = 0;
    std::string part = (temp() / "check.img").string();
    // Exactly as many sectors as the table entry claims are cut out, so fsck.fat sees the file
    // system at the size the partition has now.
    Sh("dd if=" + path + " of=" + part + " bs=1M skip=" + std::to_string(kStart * 512) + " iflag=skip_bytes,count_bytes count=" + std::to_string(uint64_t(count) * 512) + " status=none");
    std::string fsck = Sh("fsck.fat -n " + part, &st);
    EXPECT_EQ(st, 0) << fsck;
  }
}

TEST_F(PartfitTest, BadCountsAreRefusedAndNothingIsWritten) {
  // The first six inputs fail at the head count, the others pass it with 16 and fail at the sector
  // count. 256 and 64 lie one above the largest head and sector counts, and "1x" shows that a
  // leading digit is not enough.
  struct Case {
    const char* keys;
    const char* message;  // a piece of the refusal
  } cases[] = {
      {"\n", "head"},      {"   \n", "head"},   {"abc\n", "head"},   {"0\n", "head"},
      {"256\n", "head"},   {"1x\n", "head"},    {"16\n\n", "sector"}, {"16\n0\n", "sector"},
      {"16\n64\n", "sector"}, {"16\n-1\n", "sector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    reset();
    options().hard_disks.clear();
    // Four cylinders of zeros are enough because the answers are refused before any re-fit, so
    // this test needs no disk tools.
    Attach(std::string(4 * 16 * 63 * 512, '\0'));
    keys(c.keys);
    auto r = run("PARTFIT.COM");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_NE(exit_code(), 0);
    std::string o = out();
    std::string lower;
    for (char ch : o) lower += char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find(c.message), std::string::npos) << o;
    // The closing Fdisk line belongs to a finished re-fit and must not follow a refusal.
    EXPECT_EQ(o.find("Fdisk"), std::string::npos) << o;
    EXPECT_TRUE(pc().disks().writes().empty());
  }
}

// Input redirected from a file that ends before an answer: the end counts
// as an empty answer (the message for the missing count, nothing written, a
// non-zero exit) instead of a wait for ever for the CR that never comes.
TEST_F(PartfitTest, RedirectedInputThatEndsEarlyIsAMissingAnswer) {
  // An unfinished last line still counts as an answer: "255" alone is taken as the head count and
  // the sector count is what is missing. The Ctrl-Z literal is split because the hex escape would
  // otherwise take the digits 6 and 3 as well.
  struct Case {
    const char* what;
    std::string input;
    const char* message;
  } cases[] = {
      {"empty file", "", "No head count given"},
      {"ends after the first number", "255\r\n", "No sector count given"},
      {"ends inside the first line", "255", "No sector count given"},
      {"LF line ends, then the end", "16\n", "No sector count given"},
      {"Ctrl-Z ends the text", "16\r\n\x1A" "63\r\n", "No sector count given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    options().hard_disks.clear();
    Attach(std::string(4 * 16 * 63 * 512, '\0'));
    redirect_stdin(c.input);
    auto r = run("PARTFIT.COM");
    ASSERT_TRUE(r.ok()) << vpc::Pc::name(r.outcome) << ": " << r.message;
    EXPECT_EQ(exit_code(), 1);
    EXPECT_NE(out().find(c.message), std::string::npos) << out();
    EXPECT_EQ(out().find("Fdisk"), std::string::npos) << out();
    EXPECT_TRUE(pc().disks().writes().empty());
  }
}

// Both answers in a file, with either line end: the re-fit runs as when typed.
TEST_F(PartfitTest, RedirectedInputWithBothAnswersRefits) {
  if (!HaveTools()) GTEST_SKIP() << "sfdisk/dosfstools missing";
  // The third input has no line end after 63; the end of the file completes that answer.
  for (const char* input : {"255\r\n63\r\n", "255\n63\n", "255\r\n63"}) {
    SCOPED_TRACE(input);
    reset();
    options().hard_disks.clear();
    Attach(MakeDisk(false, false));
    redirect_stdin(input);
    auto r = run("PARTFIT.COM");
    ASSERT_TRUE(r.ok()) << vpc::Pc::name(r.outcome) << ": " << r.message;
    EXPECT_EQ(exit_code(), 0) << out();
    EXPECT_NE(out().find("Please Fdisk The Disk Before use it!"), std::string::npos) << out();
    EXPECT_FALSE(pc().disks().writes().empty());
  }
}

TEST_F(PartfitTest, FailedMbrReadWritesNothing) {
  if (!HaveTools()) GTEST_SKIP() << "sfdisk/dosfstools missing";
  for (bool ext : {true, false}) {
    SCOPED_TRACE(ext);
    reset();
    options().hard_disks.clear();
    Attach(MakeDisk(false, true), ext);
    keys("255\n63\n");
    // The read error is set on sector 0 of drive 80h, on a disk with a valid table and with good
    // answers, so the failed read is the only reason to stop. Both the extended and the CHS read
    // path are tried.
    pc().disks().inject_error(vpc::InjectedError{0x80, 0, vpc::disk_status::crc, vpc::kDiskRead, 0});
    auto r = run("PARTFIT.COM");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_NE(exit_code(), 0);
    EXPECT_NE(out().find("Cannot read the partition table"), std::string::npos) << out();
    EXPECT_TRUE(pc().disks().writes().empty());
  }
}

}  // namespace
