// The sector editor's moves and its transfers between the work disk and a
// file, on an image disk behind the stand-in INT 13h, compared with dd's
// slices of the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "edit_fixture.h"
#include "kv/input.h"
#include "kv/sectedit.h"

using editfx::EditorTest;

namespace {

uint32_t ToFile(void* ctx, const void* data, uint32_t size) {
  return uint32_t(fwrite(data, 1, size, static_cast<FILE*>(ctx)));
}
uint32_t FromFile(void* ctx, void* data, uint32_t size) {
  return uint32_t(fread(data, 1, size, static_cast<FILE*>(ctx)));
}
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(SectorMoves, StopAtTheDiskEnds) {
  kv::SectorBounds b{999, 63, 1008};
  kv::SectorPlace p{999, 0, 0};
  struct Step { int key; int view; uint32_t lba; int half; };
  const Step steps[] = {
      {kv::KEY_DOWN, kv::VIEW_HEX, 999, 1},   // the first half of the last sector: its second half
      {kv::KEY_DOWN, kv::VIEW_HEX, 999, 1},   // stays
      {kv::KEY_UP, kv::VIEW_HEX, 999, 0},
      {kv::KEY_UP, kv::VIEW_HEX, 998, 1},     // the second half of the sector before
      {0x5100, kv::VIEW_HEX, 999, 1},         // PgDn near the end: the last sector
      {kv::KEY_BACKSPACE, kv::VIEW_HEX, 998, 1},
      {0x4900, kv::VIEW_HEX, 0, 1},           // PgUp: not below 0
      {kv::KEY_RIGHT, kv::VIEW_DIRECTORY, 63, 1},
      {kv::KEY_LEFT, kv::VIEW_DIRECTORY, 0, 1},
      {kv::KEY_UP, kv::VIEW_DIRECTORY, 0, 1},
      {kv::KEY_END, kv::VIEW_HEX, 999, 1},
      {kv::KEY_HOME, kv::VIEW_HEX, 0, 0},
      {kv::KEY_DOWN, kv::VIEW_BOOT, 1, 0},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(kv::MoveSectorPlace(s.key, s.view, &b, &p));
    EXPECT_EQ(p.lba, s.lba) << std::hex << s.key;
    EXPECT_EQ(p.half, s.half) << std::hex << s.key;
  }
  EXPECT_FALSE(kv::MoveSectorPlace('x', kv::VIEW_HEX, &b, &p));
}

// Saved runs are dd's slices; a run never passes the last sector; a restore
// from a file writes its whole sectors back.
TEST_F(EditorTest, DumpAndRestoreMatchDdSlices) {
  AddDisk(20, 16, 63);
  const uint32_t last = 20 * 16 * 63 - 1;
  std::string img = Image(0).string(), d = dir.string() + "/";
  ASSERT_EQ(editfx::Sh("head -c " + std::to_string((last + 1) * 512) + " /dev/urandom | dd of=" + img +
                       " conv=notrunc status=none").status, 0);
  struct Case { uint32_t lba, count, expect; };
  for (Case c : {Case{100, 37, 37}, Case{last - 1, 5, 2}, Case{last - 3000, 0, 3001}}) {
    std::string out = d + "dump.bin";
    FILE* f = fopen(out.c_str(), "wb");
    ASSERT_EQ(kv::SaveSectors(c.lba, c.count, last, ToFile, f, nullptr), 0);
    fclose(f);
    auto r = editfx::Sh("dd if=" + img + " of=" + d + "dd.bin bs=512 skip=" + std::to_string(c.lba) +
                        " count=" + std::to_string(c.expect) + " status=none");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(ReadAll(out) == ReadAll(d + "dd.bin")) << c.lba;
  }
  // A 1,536-byte file from its byte 512 with count 0: two sectors written.
  std::string src = d + "src.bin";
  ASSERT_EQ(editfx::Sh("head -c 1536 /dev/urandom > " + src).status, 0);
  auto before = fakebios::ReadSectors(0, 202, 1);
  FILE* f = fopen(src.c_str(), "rb");
  fseek(f, 512, SEEK_SET);
  ASSERT_EQ(kv::RestoreSectors(200, 0, last, FromFile, f, nullptr), 0);
  fclose(f);
  auto written = fakebios::ReadSectors(0, 200, 3);
  std::string file = ReadAll(src);
  EXPECT_TRUE(std::string(written.begin(), written.begin() + 1024) == file.substr(512));
  EXPECT_TRUE(std::vector<uint8_t>(written.begin() + 1024, written.end()) == before);  // the file held no more
  // A failed write stops with -1.
  fakebios::DiskAt(0).badWrites.insert(301);
  f = fopen(src.c_str(), "rb");
  EXPECT_EQ(kv::RestoreSectors(300, 3, last, FromFile, f, nullptr), -1);
  fclose(f);
}

}  // namespace
