// The redirector's core on the host: names, volume recognition, directory
// listings and reads checked against genisoimage images and isoinfo, the
// cache, the media check, and the CD-ROM extension services.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "isotree.h"

using namespace cdtest;

namespace {

std::string Fcb(const std::string& s) {
  char out[11];
  cd::CdFcbName(out, unsigned(s.size()), reinterpret_cast<const uint8_t*>(s.data()));
  return std::string(out, 11);
}

TEST(CdNames, ElevenCharacterForm) {
  struct Case { std::string in, out; } cases[] = {
      {"readme.txt;1", "README  TXT"}, {std::string(1, '\0'), ".          "}, {std::string(1, '\1'), "..         "},
      {"NOEXT;1", "NOEXT      "},      {"ABCDEFGHIJ.TXT;1", "ABCDEFGHTXT"},  {"A.B", "A       B  "},
      {"LONGNAMEFILE.TXT", "LONGNAMEFIL"}, {"X.TOOLONG", "X       TOO"}, {"", "           "}};
  for (auto& c : cases) EXPECT_EQ(Fcb(c.in), c.out) << c.in;
  EXPECT_TRUE(cd::CdMatchName("README  TXT", "????????TXT"));
  EXPECT_FALSE(cd::CdMatchName("README  TXT", "READ?   TXT"));
}

TEST(CdNames, RecordingDates) {
  const uint8_t d95[6] = {95, 12, 31, 23, 59, 58}, d75[6] = {75, 6, 15, 12, 0, 0};
  EXPECT_EQ(cd::CdDosDate(d95), uint16_t(15 << 9 | 12 << 5 | 31));
  EXPECT_EQ(cd::CdDosTime(d95), uint16_t(23 << 11 | 59 << 5 | 29));
  EXPECT_EQ(cd::CdDosDate(d75), uint16_t(6 << 5 | 15));  // year field 0
}

// The standard disc at an ISO level, in ISO 9660 or High Sierra form.
struct Disc {
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<isotree::Entry>> listing;
  std::vector<uint8_t> bytes;
};

const Disc& GetDisc(int level, bool high_sierra) {
  static std::map<std::pair<int, bool>, Disc> discs;
  auto key = std::make_pair(level, high_sierra);
  auto it = discs.find(key);
  if (it != discs.end()) return it->second;
  const isotree::Disc& s = isotree::StandardDisc(level);
  Disc d{s.files, s.listing, isotree::ReadFile(high_sierra ? s.hs : s.iso)};
  return discs[key] = d;
}

class CdDisc : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  void SetUp() override {
    disc = &GetDisc(std::get<0>(GetParam()), std::get<1>(GetParam()));
    fake = FakeDrive{};
    fake.image = disc->bytes;
    ticks = 1000;
    setup = std::make_unique<Rig>();
  }
  const Disc* disc = nullptr;
  std::unique_ptr<Rig> setup;
};

std::string DosDir(std::string d) {
  std::replace(d.begin(), d.end(), '/', '\\');
  return d;
}

TEST_P(CdDisc, FindFirstNextEqualsIsoinfo) {
  ASSERT_FALSE(disc->listing.empty());
  for (auto& [dir, entries] : disc->listing) {
    uint16_t err = 0;
    std::vector<Found> got = List(DosDir(dir), 0x16, &err);
    EXPECT_EQ(err, 18) << dir;
    std::vector<Found> want;
    for (size_t i = 0; i < entries.size(); ++i) {
      const isotree::Entry& e = entries[i];
      if (dir.empty() && i < 2) continue;  // the root's own "." and ".." are never listed
      Found f;
      f.name11 = isotree::Fcb(e.name);
      if (e.name == "LONGNAMEFILE.TXT") f.name11 = "LONGNAMEFIL";
      f.attr = uint8_t(((e.flags & 2) ? 0x10 : 0) | ((e.flags & 1) ? 0x02 : 0));
      f.size = e.size;
      f.date = isotree::DosDate(e.year, e.month, e.day);
      want.push_back(f);
    }
    ASSERT_EQ(got.size(), want.size()) << dir;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name11, want[i].name11) << dir;
      EXPECT_EQ(got[i].attr, want[i].attr) << dir << " " << got[i].name11;
      EXPECT_EQ(got[i].size, want[i].size) << dir << " " << got[i].name11;
      EXPECT_EQ(got[i].date, want[i].date) << dir << " " << got[i].name11;
    }
  }
  // Without 02h in the attribute the hidden file is left out; without 10h
  // the directories.
  std::vector<Found> plain = List("", 0x00);
  for (const Found& f : plain) {
    EXPECT_NE(f.name11, "HIDDEN  TXT");
    EXPECT_EQ(f.attr, 0) << f.name11;
  }
}

TEST_P(CdDisc, ReadsInChunksEqualTheFiles) {
  for (auto& [name, data] : disc->files) {
    if (name.rfind("MANY/", 0) == 0 && name != "MANY/F299.TXT") continue;
    std::string dos = DosDir(name);
    if (name == "SUB/LONGNAMEFILE.TXT") dos = "SUB\\LONGNAMEFILE.TXT";
    for (uint16_t chunk : {1, 7, 2047, 2048, 2049, 8192, 65535}) {
      if (chunk < 2047 && data.size() > 100000) continue;
      ASSERT_EQ(Open(dos), 0) << name;
      std::string got;
      ASSERT_TRUE(ReadAll(chunk, got)) << name << " chunk " << chunk;
      ASSERT_EQ(got.size(), data.size()) << name << " chunk " << chunk;
      EXPECT_TRUE(got == data) << name << " chunk " << chunk;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, CdDisc,
                         ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Values(false, true)));

class CdLevel1 : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeDrive{};
    fake.image = GetDisc(1, false).bytes;
    ticks = 1000;
    setup = std::make_unique<Rig>();
  }
  std::unique_ptr<Rig> setup;
};

TEST_F(CdLevel1, OpenSeekAndErrors) {
  EXPECT_EQ(Open("SUB"), 2);  // a directory is not opened
  EXPECT_EQ(Open("NOSUCH.TXT"), 2);
  EXPECT_EQ(Open("NODIR\\FILE.TXT"), 3);
  EXPECT_EQ(Open("ONE.BIN\\X"), 3);  // a file is no directory
  EXPECT_EQ(Open("SUB\\\\README.TXT"), 3);  // an empty component names nothing
  ASSERT_EQ(Open("B2049.BIN"), 0);
  // Seek from end: signed offsets in CX:DX, kept between 0 and the end,
  // the most negative offset included.
  struct {
    uint16_t cx, dx;
    uint32_t pos;
  } seeks[] = {{0xFFFF, 0xFFF6, 2049u - 10}, {0, 0x10, 2049u}, {0xFFFF, 0xF7FF, 0}, {0x8000, 0, 0}, {0x7FFF, 0xFFFF, 2049u}};
  for (auto& s : seeks) {
    cd::Call c{};
    c.ax = 0x1121, c.cx = s.cx, c.dx = s.dx, c.es = uint16_t(kSft >> 4);
    cd::CdDispatch(c);
    EXPECT_EQ(uint32_t(c.dx) << 16 | c.ax, s.pos) << std::hex << s.cx << ":" << s.dx;
  }
  // Reading at the end gives 0 bytes.
  rt::far_write32(rt::FarPtr(uint16_t(kSft >> 4), 0x15), 2049);
  EXPECT_EQ(Call11(0x08, 100).cx, 0);
  // Change directory and attributes.
  SetPath("\\\\E.\\A.\\D1\\D2");
  EXPECT_EQ(Call11(0x05).flags & 1, 0);
  SetPath("\\\\E.\\A.\\ONE.BIN");
  EXPECT_EQ(Call11(0x05).ax, 3);
  EXPECT_EQ(Call11(0x0F).ax, 0);
  SetPath("\\\\E.\\A.\\SUB");
  EXPECT_EQ(Call11(0x0F).ax, 0x10);
}

TEST_F(CdLevel1, PathsBelongOnlyUnderTheWholePrefix) {
  for (const char* p : {"\\\\E.\\B.\\ONE.BIN", "\\\\E:\\A.\\ONE.BIN", "\\\\E.\\A.X\\ONE.BIN", "C:\\E\\ONE.BIN",
                        "\\\\F.\\A.\\ONE.BIN"}) {
    SetPath(p);
    EXPECT_TRUE(Call11(0x0F).pass) << p;
  }
}

TEST_F(CdLevel1, ReadsCostTheSectorsTheyNeed) {
  ASSERT_EQ(Open("D1\\MID.TXT"), 0);
  uint32_t before = fake.reads;
  rt::far_write32(cd::g.dos.dta, uint32_t(kUser >> 4) << 16);
  // 10 bytes at 2,040: 8 from one block, 2 from the next, through the buffer.
  rt::far_write32(rt::FarPtr(uint16_t(kSft >> 4), 0x15), 2040);
  cd::Call c = Call11(0x08, 10);
  EXPECT_EQ(c.cx, 10);
  EXPECT_EQ(fake.reads - before, 2u);
  EXPECT_EQ(std::memcmp(rt::host_memory() + kUser, GetDisc(1, false).files.at("D1/MID.TXT").data() + 2040, 10), 0);
  // 4,096 bytes from 0 of the 3 MB file: one 2-block READ LONG.
  ASSERT_EQ(Open("BIG.BIN"), 0);
  before = fake.reads;
  uint32_t sectors = fake.sectors;
  c = Call11(0x08, 8192);
  EXPECT_EQ(fake.reads - before, 1u);
  EXPECT_EQ(fake.sectors - sectors, 4u);
}

TEST_F(CdLevel1, ReadErrorsAreErrors) {
  ASSERT_EQ(Open("B2049.BIN"), 0);
  fake.bad.insert(rt::far_read32(rt::FarPtr(uint16_t(kSft >> 4), 0x19)) + 1);
  rt::far_write32(cd::g.dos.dta, uint32_t(kUser >> 4) << 16);
  Answer c = Call11(0x08, 4000);
  EXPECT_EQ(c.flags & 1, 1);
  EXPECT_EQ(c.ax, cd::err::kNotReady);
  EXPECT_EQ(c.cx, 2048);  // what was read before the failing block
  // Closing needs no disc.
  fake.bad.insert(16);
  fake.media_answer = 0xFF;
  ticks += 1000;
  c = Call11(0x06);
  EXPECT_FALSE(c.pass);
  EXPECT_EQ(c.flags & 1, 0);
  // But a path call on an unreadable disc answers "not ready".
  SetPath("\\\\E.\\A.\\ONE.BIN");
  c = Call11(0x0F);
  EXPECT_EQ(c.ax, cd::err::kNotReady);
  EXPECT_EQ(c.flags & 1, 1);
}

TEST_F(CdLevel1, CacheKeepsTheTenMostRecent) {
  std::vector<std::string> names;
  for (int i = 0; i < 11; ++i) names.push_back("MANY\\F" + std::string(i < 10 ? "00" : "0") + std::to_string(i) + ".TXT");
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Open(names[size_t(i)]), 0);  // MANY + 9 files = 10 nodes
  uint32_t r = fake.reads;
  ASSERT_EQ(Open(names[0]), 0);  // cached (and now the most recent)
  EXPECT_EQ(fake.reads, r);
  ASSERT_EQ(Open(names[9]), 0);  // evicts the least recent: names[1]
  r = fake.reads;
  ASSERT_EQ(Open(names[0]), 0);
  EXPECT_EQ(fake.reads, r);
  fake.image[0] = fake.image[0];  // (no change of disc)
  ASSERT_EQ(Open(names[1]), 0);
  EXPECT_GT(fake.reads + fake.sectors, r);  // scanned again (or buffered sector)
}

TEST_F(CdLevel1, MediaCheckAfterIdleTime) {
  SetPath("\\\\E.\\A.\\ONE.BIN");
  Call11(0x0F);  // first access reads sector 16
  uint32_t io = fake.ioctls;
  ticks += 100;
  Call11(0x0F);
  EXPECT_EQ(fake.ioctls, io);
  ticks += 200;
  Call11(0x0F);
  EXPECT_EQ(fake.ioctls, io + 1);
  // An idle time of more than 65,535 ticks is still an idle time.
  ticks += 65536;
  Call11(0x0F);
  EXPECT_EQ(fake.ioctls, io + 2);
  // "Not known", an error status, or "changed": sector 16 is read again.
  for (auto [answer, status] : {std::pair<uint8_t, uint16_t>{0, 0x100}, {1, 0x8102}, {0xFF, 0x100}}) {
    fake.media_answer = answer;
    fake.media_status = status;
    uint32_t sectors = fake.sectors;
    ticks += 129;
    Call11(0x0F);
    EXPECT_GT(fake.sectors, sectors) << int(answer) << " " << status;
  }
}

TEST_F(CdLevel1, ExtensionServices) {
  cd::Call c{};
  c.ax = 0x1500;
  cd::CdDispatch(c);
  EXPECT_EQ(c.bx, 1);
  EXPECT_EQ(c.cx, 4);
  c = {};
  c.ax = 0x150B, c.cx = 2;
  cd::CdDispatch(c);
  EXPECT_EQ(c.ax, 0);
  EXPECT_EQ(c.bx, 0xADAD);
  c.ax = 0x150B, c.cx = 4;
  cd::CdDispatch(c);
  EXPECT_EQ(c.ax, 0xFF);
  // Volume file names.
  const char* want[] = {"COPY.TXT ", "ABS.TXT ", "BIB.TXT "};
  for (uint8_t al = 2; al <= 4; ++al) {
    c = {};
    c.ax = uint16_t(0x1500 | al), c.cx = 4, c.es = uint16_t(kUser >> 4), c.bx = 0;
    std::memset(rt::host_memory() + kUser, 0x55, 64);
    cd::CdDispatch(c);
    EXPECT_EQ(c.flags & 1, 0);
    std::string got(reinterpret_cast<char*>(rt::host_memory() + kUser), 37);
    EXPECT_EQ(got.substr(0, strlen(want[al - 2])), want[al - 2]);
    EXPECT_EQ(rt::host_memory()[kUser + 37], 0);
  }
  // Volume descriptor read.
  c = {};
  c.ax = 0x1505, c.cx = 4, c.es = uint16_t(kUser >> 4), c.dx = 0;
  cd::CdDispatch(c);
  EXPECT_EQ(c.ax, 1);
  EXPECT_EQ(std::memcmp(rt::host_memory() + kUser, fake.image.data() + 16 * 2048, 2048), 0);
  // Absolute read of 0 blocks touches nothing.
  uint32_t r = fake.reads;
  c.ax = 0x1508, c.dx = 0;
  cd::CdDispatch(c);
  EXPECT_EQ(c.ax, 1);
  EXPECT_EQ(fake.reads, r);
  // Directory entry: the caller's path is left as it was.
  const char path[] = "\\D1\\MID.TXT";
  std::memcpy(rt::host_memory() + kUser, path, sizeof path);
  c = {};
  c.ax = 0x150F, c.cx = 4, c.es = uint16_t(kUser >> 4), c.bx = 0, c.si = uint16_t((kUser + 0x100) >> 4), c.di = 0;
  cd::CdDispatch(c);
  EXPECT_EQ(c.flags & 1, 0);
  EXPECT_EQ(c.ax, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rt::host_memory() + kUser)), path);
  uint32_t extent;
  std::memcpy(&extent, rt::host_memory() + kUser + 0x100 + 1, 4);
  uint32_t want_extent = 0;
  for (auto& e : GetDisc(1, false).listing.at("D1"))
    if (e.name == "MID.TXT") want_extent = e.extent;
  EXPECT_EQ(extent, want_extent);
  std::memcpy(rt::host_memory() + kUser, "\\D1\\", 5);
  c.ax = 0x150F;
  cd::CdDispatch(c);
  EXPECT_EQ(c.ax, 2);
  EXPECT_EQ(c.flags & 1, 1);
  // Unknown subfunctions.
  c = {};
  c.ax = 0x15FE;
  cd::CdDispatch(c);
  EXPECT_EQ(c.ax, 1);
  EXPECT_EQ(c.flags & 1, 1);
}

}  // namespace

namespace {

TEST(CdHighSierra, VolumeFileNamesAreThirtyTwoBytes) {
  fake = FakeDrive{};
  fake.image = GetDisc(1, true).bytes;
  ticks = 1000;
  Rig rig;
  for (uint8_t al = 2; al <= 4; ++al) {
    cd::Call c{};
    c.ax = uint16_t(0x1500 | al), c.cx = 4, c.es = uint16_t(kUser >> 4), c.bx = 0;
    std::memset(rt::host_memory() + kUser, 0x55, 64);
    cd::CdDispatch(c);
    ASSERT_EQ(c.flags & 1, 0);
    const uint8_t* got = rt::host_memory() + kUser;
    if (al == 4) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), 33), std::string(33, '\0'));
    } else {
      EXPECT_EQ(std::memcmp(got, fake.image.data() + 16 * 2048 + (al == 2 ? 726 : 758), 32), 0);
      EXPECT_EQ(got[32], 0);
    }
    EXPECT_EQ(got[33], 0x55);  // nothing past the NUL
  }
  EXPECT_EQ(cd::g.drives[0].format, cd::kFormatHighSierra);
  EXPECT_EQ(std::string(cd::g.drives[0].label, 11), "DATA       ");
}

}  // namespace
