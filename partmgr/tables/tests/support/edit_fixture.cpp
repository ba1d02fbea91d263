/*
 * Gives the partition editor's tests a temporary folder of disk images, and reads results back
 * both through the fake BIOS and through host tools. SetUp has to run first, since AddDisk names
 * its images inside the folder made there. Read then fills the list that Layout prints, while
 * SfdiskDump gives an outside view of the same image.
 */
#include "edit_fixture.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <regex>

namespace editfx {

// Status stays -1 when the pipe can't be opened or the command doesn't exit normally, so a check
// for 0 fails in both cases.
Run Sh(const std::string& command) {
  Run r{-1, ""};
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool Have(const std::string& program) { return Sh("command -v " + program).status == 0; }

uint32_t Rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

namespace {
void Chs(uint8_t* p, uint32_t lba, uint32_t heads, uint32_t spt) {
  uint32_t c = lba / (heads * spt), h = lba / spt % heads, s = lba % spt + 1;
  // Cylinders have ten bits, so anything past 1023 is stored as the last head and sector of
  // cylinder 1023.
  if (c > 1023) c = 1023, h = heads - 1, s = spt;
  p[0] = uint8_t(h);
  // Cylinder bits 8 and 9 share this byte with the sector. With 16 heads and 63 sectors, LBA
  // 302400 is cylinder 300, head 0, sector 1, stored as 00 41 2C.
  p[1] = uint8_t(s | (c >> 8) << 6);
  p[2] = uint8_t(c);
}
}  // namespace

void PutEntry(std::vector<uint8_t>& sector, int slot, uint8_t boot, uint8_t type, uint32_t start, uint32_t size,
              uint32_t heads, uint32_t spt, uint32_t base) {
  // The start field stays relative to base, while both CHS addresses are absolute.
  uint8_t* e = &sector[0x1BE + 16 * slot];
  e[0] = boot;
  Chs(e + 1, base + start, heads, spt);
  e[4] = type;
  Chs(e + 5, base + start + size - 1, heads, spt);
  Wr32(e + 8, start);
  Wr32(e + 12, size);
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

std::vector<std::string> SfdiskDump(const fs::path& image) {
  Run r = Sh("sfdisk -d " + image.string());
  std::vector<std::string> out;
  std::regex re("start= *([0-9]+), size= *([0-9]+), type=([0-9a-f]+)(, bootable)?");
  std::smatch m;
  std::string s = r.out;
  while (std::regex_search(s, m, re)) {
    out.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str() + (m[4].matched ? " *" : ""));
    s = m.suffix();
  }
  return out;
}

void EditorTest::SetUp() {
  char tmpl[] = "/tmp/kvedit.XXXXXX";
  dir = mkdtemp(tmpl);
  fakebios::Reset();
  kv::DiskWritesEnabled = 1;
  kv::DiskUndoHook = nullptr;
}

void EditorTest::TearDown() {
  fakebios::Reset();
  // Setting KVEDIT_KEEP leaves the images on disk for inspection.
  if (!getenv("KVEDIT_KEEP")) fs::remove_all(dir);
}

int EditorTest::AddDisk(uint32_t cylinders, uint32_t heads, uint32_t spt, bool extensions) {
  fakebios::Disk d;
  int n = 0;
  while (fs::exists(dir / ("disk" + std::to_string(n) + ".img"))) ++n;
  d.path = (dir / ("disk" + std::to_string(n) + ".img")).string();
  d.cylinders = cylinders;
  d.heads = heads;
  d.sectorsPerTrack = spt;
  d.extensions = extensions;
  int i = fakebios::AddDisk(d);
  fakebios::Detect();
  return i;
}

fs::path EditorTest::Image(int disk) const { return fakebios::DiskAt(disk).path; }

uint16_t EditorTest::Read(int disk) { return kv::ReadPartTables(kv::HardDisk(disk + 1), &list, 1); }

// A sector rewritten with the same bytes is left out.
std::vector<std::pair<uint64_t, std::vector<int>>> EditorTest::Changed(int disk) {
  std::vector<std::pair<uint64_t, std::vector<int>>> out;
  for (auto& [key, before] : fakebios::Before()) {
    if (key.first != disk) continue;
    auto now = fakebios::ReadSectors(disk, key.second, 1);
    std::vector<int> offs;
    for (int i = 0; i < 512; ++i)
      if (now[size_t(i)] != before[size_t(i)]) offs.push_back(i);
    if (!offs.empty()) out.push_back({key.second, offs});
  }
  return out;
}

// Gives text such as "1:0-9 free:10-199 ", with a bar before the entry at index primaryCount and
// "!" after marked ones.
std::string EditorTest::Layout() {
  std::string s;
  for (int i = 0; i < kv::PartState.count; ++i) {
    const kv::PartEntry& e = list.e[i];
    if (i == kv::PartState.primaryCount) s += "| ";
    s += (e.rawId ? std::to_string(e.number) : e.number == 0 ? std::string("free") : std::string("lfree")) + ":" +
         std::to_string(e.startCyl) + "-" + std::to_string(e.endCyl) + (e.mark ? "!" : "") + " ";
  }
  return s;
}

}  // namespace editfx
