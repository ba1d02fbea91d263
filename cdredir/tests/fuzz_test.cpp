// Malformed discs: hand-made faults (block sizes, short records, names past
// their record, extents beyond the volume) and a loop of random mutations
// of a real image. Run under AddressSanitizer and UBSan: no crash, no access
// outside the buffers, every call answers.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "harness.h"
#include "isotree.h"

using namespace cdtest;

namespace {

std::vector<uint8_t> SmallImage() {
  static std::vector<uint8_t> img;
  if (!img.empty()) return img;
  static testsupport::ScratchDir scratch("cdfuzz");
  std::map<std::string, std::string> files;
  files["A.TXT"] = "alpha";
  files["SUB/B.TXT"] = std::string(3000, 'b');
  files["SUB/DEEP/C.TXT"] = "c";
  for (int i = 0; i < 60; ++i) files["MANY/N" + std::to_string(i) + ".TXT"] = "n";
  isotree::WriteTree(scratch.file("src"), files);
  EXPECT_EQ(isotree::MakeIso(scratch.file("src"), scratch.file("s.iso"), 1), "");
  img = isotree::ReadFile(scratch.file("s.iso"));
  return img;
}

uint32_t Rd32(const std::vector<uint8_t>& v, size_t at) {
  return uint32_t(v[at] | v[at + 1] << 8 | v[at + 2] << 16 | uint32_t(v[at + 3]) << 24);
}
void Wr16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = uint8_t(x);
  v[at + 1] = uint8_t(x >> 8);
}
void Wr32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// Everything a DOS session would ask of a disc: listings of every
// directory reached, opens and reads of every file, the AH=15h services.
void Exercise() {
  std::function<void(const std::string&, int)> walk = [&](const std::string& dir, int depth) {
    std::vector<Found> entries = List(dir, 0x16);
    ASSERT_LT(entries.size(), 70000u);
    for (const Found& f : entries) {
      std::string n = f.name11.substr(0, f.name11.find(' ', 0) < 8 ? f.name11.find(' ') : 8);
      std::string ext = f.name11.substr(8);
      while (!ext.empty() && ext.back() == ' ') ext.pop_back();
      std::string name = n + (ext.empty() ? "" : "." + ext);
      if (name == "." || name == ".." || name.empty()) continue;
      std::string path = dir.empty() ? name : dir + "\\" + name;
      if ((f.attr & 0x10) && depth < 4) {
        walk(path, depth + 1);
      } else if (Open(path) == 0) {
        std::string data;
        ReadAll(8192, data);
        Open(path);
        ReadAll(700, data);
      }
    }
  };
  walk("", 0);
  for (uint16_t ax : {0x1502, 0x1503, 0x1504, 0x1505, 0x150F}) {
    const char path[] = "\\SUB\\B.TXT";
    std::memcpy(rt::host_memory() + kUser, path, sizeof path);
    cd::Call c{};
    c.ax = ax, c.cx = 4, c.es = uint16_t(kUser >> 4), c.bx = 0, c.si = uint16_t((kUser + 0x1000) >> 4);
    cd::CdDispatch(c);
  }
}

std::unique_ptr<Rig> rig;

void RunOn(const std::vector<uint8_t>& img) {
  fake = FakeDrive{};
  fake.image = img;
  ticks = 0;
  rig = std::make_unique<Rig>();
  Exercise();
}

TEST(CdMalformed, HandMadeFaults) {
  std::vector<uint8_t> good = SmallImage();
  const size_t pvd = 16 * 2048, root = pvd + 156;
  uint32_t root_extent = Rd32(good, root + 2);
  const size_t rootdir = size_t(root_extent) * 2048;

  for (uint16_t bs : {0, 512, 4096}) {
    std::vector<uint8_t> img = good;
    Wr16(img, pvd + 128, bs);
    RunOn(img);
    EXPECT_EQ(List("", 0x16).size(), 0u) << "block size " << bs;
  }
  {  // a record that claims more than the block holds
    std::vector<uint8_t> img = good;
    img[rootdir + 34 + 34] = 255;
    RunOn(img);
  }
  {  // a record shorter than its fixed part
    std::vector<uint8_t> img = good;
    img[rootdir + 68] = 20;
    RunOn(img);
  }
  {  // a name that runs past its record
    std::vector<uint8_t> img = good;
    img[rootdir + 68 + 32] = 200;
    RunOn(img);
  }
  {  // extents and lengths beyond the volume
    std::vector<uint8_t> img = good;
    for (size_t off = 68; off + 34 < 2048 && img[rootdir + off]; off += img[rootdir + off]) {
      Wr32(img, rootdir + off + 2, 0xFFFFFF00u);
      Wr32(img, rootdir + off + 10, 0xFFFFFFFFu);
    }
    RunOn(img);
    Wr32(img, root + 10, 0xFFFFFFFFu);  // a root of 4 GB: clipped to the volume
    RunOn(img);
  }
  {  // a root directory of length 0 has no entries
    std::vector<uint8_t> img = good;
    Wr32(img, root + 10, 0);
    RunOn(img);
    uint16_t err = 0;
    EXPECT_EQ(List("", 0x16, &err).size(), 0u);
    EXPECT_EQ(err, 2);
  }
  {  // neither ISO 9660 nor High Sierra: nothing listed, sector 16 read on every selection
    std::vector<uint8_t> img = good;
    img[pvd + 1] = 'X';
    RunOn(img);
    uint32_t before = fake.sectors;
    List("", 0x16);
    List("", 0x16);
    EXPECT_GE(fake.sectors - before, 2u);
  }
}

TEST(CdMalformed, RandomMutationsOfARealImage) {
  std::vector<uint8_t> good = SmallImage();
  uint32_t root_extent = Rd32(good, 16 * 2048 + 156 + 2);
  // Mutate the descriptor and the directory blocks, where the parser looks.
  size_t lo = 16 * 2048, hi = std::min(good.size(), size_t(root_extent + 8) * 2048);
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> img = good;
    int edits = 1 + int(rng() % 24);
    for (int e = 0; e < edits; ++e) {
      size_t at = lo + rng() % (hi - lo);
      switch (rng() % 3) {
        case 0: img[at] = uint8_t(rng()); break;
        case 1: img[at] ^= uint8_t(1u << (rng() % 8)); break;
        default: img[at] = (rng() & 1) ? 0xFF : 0x00; break;
      }
    }
    RunOn(img);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
