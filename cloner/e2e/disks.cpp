/*
 * Builds the raw disk images for the clone runs. For a sender's disk, a table of partitions is
 * turned into an sfdisk script. The same table then drives formatting and copying, and the order
 * matters: image, partition table, file systems, then files. Each of these steps is skipped once
 * one has failed, and the first failure's text ends up in the result. The pattern disk and the
 * random disk need no outside tools, as their bytes are computed here. Contents come from fixed
 * formulas or seeded generators, so equal arguments give equal bytes.
 */
#include "disks.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "testsupport/shell.h"

namespace e2e {

std::string Shell(const std::string& cmd, int* status) { return testsupport::Run(cmd, status, true); }

bool HaveDiskTools() {
  int st = 0;
  Shell("command -v sfdisk && command -v mkfs.fat && command -v fsck.fat && command -v mcopy", &st);
  return st == 0;
}

// The pointer goes into parts, so it lasts only as long as this SenderDisk and its unchanged list.
// A number not in the list gives null, as 5 does on the kLogical disk.
const Partition* SenderDisk::part(int number) const {
  for (const Partition& p : parts)
    if (p.number == number) return &p;
  return nullptr;
}

namespace {

// Runs a command that must succeed; the first failure is kept in err.
bool Must(const std::string& cmd, std::string& err) {
  int st = 0;
  std::string out = Shell(cmd, &st);
  if (st != 0 && err.empty()) err = cmd + "\n" + out;
  return st == 0;
}

// The standard fixes the output of mt19937, so a seed names the same bytes on every host.
void WriteRandom(const std::string& path, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  std::ofstream(path, std::ios::binary).write(s.data(), std::streamsize(s.size()));
}

// mtools addresses a partition inside an image as file@@byte offset. Sector 63 becomes 63 * 512 =
// 32256; the product is taken in 64 bits so that a high LBA does not wrap.
std::string At(const std::string& image, uint32_t lba) {
  return "'" + image + "@@" + std::to_string(uint64_t(lba) * 512) + "'";
}

}  // namespace

SenderDisk MakeSenderDisk(const std::string& dir, const std::string& name, Layout layout, uint32_t seed) {
  SenderDisk d;
  d.path = dir + "/" + name;
  std::string script = "label: dos\nunit: sectors\n";
  // Partitions start on a track boundary (63 sectors), as DOS placed them,
  // so that the gaps the copy ranges cover stay small.
  if (layout == Layout::kFull) {
    d.geometry = Chs(97);
    // A size of 0 means "to the end of the disk" and is filled in further down. Every start leaves
    // a track for the MBR or an EBR: 63 + 69552 = 69615 is the extended partition, and its first
    // drive begins 63 sectors later, at 69678.
    d.parts = {{1, 63, 69552, 0x0C, true},
               {2, 69615, 0, 0x05, false},
               {5, 69678, 16065, 0x06, true},
               {6, 85806, 1008, 0x83, false}};
  } else if (layout == Layout::kLogical) {
    d.geometry = Chs(16);
    d.parts = {{1, 63, 0, 0x05, false}, {5, 126, 945, 0x83, false}, {6, 1134, 12033, 0x06, true}};
  } else {
    d.geometry = Chs(16);
    d.parts = {{1, 63, 12033, 0x06, true}};
  }
  for (const Partition& p : d.parts) {
    char line[80];
    snprintf(line, sizeof line, "start=%u, size=%u, type=%x\n", p.start, p.size, p.type);
    // Without a size field sfdisk gives the partition all the room that is left.
    if (!p.size) snprintf(line, sizeof line, "start=%u, type=%x\n", p.start, p.type);
    script += line;
  }
  d.sectors = uint32_t(d.geometry.capacity());
  // The list must match what sfdisk chose: 97 * 1008 = 97776 sectors less 69615 leaves 28161.
  if (layout == Layout::kFull) d.parts[1].size = d.sectors - d.parts[1].start;
  if (layout == Layout::kLogical) d.parts[0].size = d.sectors - d.parts[0].start;

  std::string files = d.path + ".files";
  std::string img = "'" + d.path + "'";
  bool ok = Must("rm -rf '" + files + "' && mkdir -p '" + files + "' && rm -f " + img + " && truncate -s " +
                 std::to_string(uint64_t(d.sectors) * 512) + " " + img, d.error) &&
            Must("sfdisk -q --no-reread --no-tell-kernel " + img + " <<'EOF'\n" + script + "EOF", d.error);
  if (ok && layout == Layout::kLogical) {
    // The first logical drive deleted: its EBR keeps only the link.
    ok = Must("dd if=/dev/zero of=" + img + " bs=1 seek=" + std::to_string(63 * 512 + 446) +
              " count=16 conv=notrunc status=none", d.error);
    // Only the entry for drive 5 goes. The surviving drive keeps number 6, which the file list
    // below relies on.
    d.parts.erase(d.parts.begin() + 1);
  }
  for (const Partition& p : d.parts) {
    if (!ok || !p.fat) continue;
    // The cluster count decides the FAT type. One sector per cluster keeps the 69552-sector
    // partition above the 65525 clusters FAT32 needs; two per cluster put 12033 sectors at about
    // 6000, within FAT16's range. The size argument counts 1024-byte blocks, hence the halving.
    std::string kind = p.type == 0x0C ? "-F 32 -s 1" : "-F 16 -s 2";
    ok = Must("mkfs.fat " + kind + " -h " + std::to_string(p.start) + " --offset " + std::to_string(p.start) + " " +
              img + " " + std::to_string(p.size / 2) + " >/dev/null", d.error);
  }
  // Files of random bytes, one in a folder, a short one, and a file that
  // was copied and deleted again (its clusters free, not at the end).
  struct F {
    int part;
    const char* dos;
    const char* host;
    size_t size;
  };
  std::vector<F> want;
  if (layout == Layout::kFull)
    want = {{1, "::/SUB/ALPHA.BIN", "alpha.bin", 150000}, {1, "::/NOTE.TXT", "note.txt", 700},
            {5, "::/GAMMA.BIN", "gamma.bin", 60000}, {5, "::/DELTA.BIN", "delta.bin", 9000}};
  else if (layout == Layout::kLogical)
    want = {{6, "::/ALPHA.BIN", "alpha.bin", 40000}, {6, "::/NOTE.TXT", "note.txt", 700}};
  else
    want = {{1, "::/ALPHA.BIN", "alpha.bin", 40000}, {1, "::/NOTE.TXT", "note.txt", 700}};
  // Each file takes the next seed, so no two share their contents: seed 1 gives 100, 101 and so
  // on, the scratch files following.
  uint32_t k = seed * 100;
  for (const F& f : want) {
    std::string host = files + "/" + f.host;
    WriteRandom(host, f.size, k++);
    d.files.push_back({f.part, f.dos, host});
  }
  for (const Partition& p : d.parts) {
    if (!ok || !p.fat) continue;
    std::string at = At(d.path, p.start);
    std::string scratch = files + "/scratch.bin";
    WriteRandom(scratch, 30000, k++);
    // The scratch file must go in before the others and be deleted after them, or its free
    // clusters would not lie in front of theirs.
    ok = Must("mcopy -i " + at + " '" + scratch + "' ::/SCRATCH.BIN", d.error);
    for (const HostFile& f : d.files) {
      if (!ok || f.partition != p.number) continue;
      // This step cannot fail by itself; a folder that is missing shows up when mcopy writes into
      // it.
      if (f.dos_path.find("/SUB/") != std::string::npos) ok = Must("mmd -D s -i " + at + " ::/SUB || true", d.error);
      if (ok) ok = Must("mcopy -i " + at + " '" + f.host_path + "' " + f.dos_path, d.error);
    }
    if (ok) ok = Must("mdel -i " + at + " ::/SCRATCH.BIN && rm -f '" + scratch + "'", d.error);
  }
  if (!ok) d.path.clear();
  return d;
}

void PatternSector(uint64_t lba, uint8_t* out) {
  // Every 16 bytes: "PAT", the LBA (32 bits), the byte offset, filler.
  for (unsigned i = 0; i < 512; i += 16) {
    // Sector 1, second group (i = 16): byte 7 is 1, and byte 8 is A5h ^ (31 + 16 + 8) = 92h.
    uint8_t* p = out + i;
    std::memcpy(p, "PAT", 3);
    uint32_t l = uint32_t(lba);
    std::memcpy(p + 3, &l, 4);
    p[7] = uint8_t(i >> 4);
    for (unsigned j = 8; j < 16; j++) p[j] = uint8_t(0xA5 ^ (lba * 31 + i + j));
  }
}

bool MakePatternDisk(const std::string& path, uint64_t sectors) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> chunk(512 * 256);
  for (uint64_t lba = 0; lba < sectors; lba += 256) {
    // The last chunk may be short: 300 sectors are written as 256 and 44.
    uint64_t n = std::min<uint64_t>(256, sectors - lba);
    for (uint64_t i = 0; i < n; i++) PatternSector(lba + i, &chunk[i * 512]);
    f.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(n * 512));
  }
  f.flush();
  return f.good();
}

// A disk of `mb` megabytes of random bytes in one partition of type 83h
// at sector 63, on a disk one cylinder larger.
std::string MakeRandomDisk(const std::string& dir, unsigned mb, uint32_t& sectors, vpc::Geometry& g) {
  uint32_t part = mb * 2048;
  // Rounds up to whole cylinders of 16 * 63 = 1008 sectors and adds one. For 4 MB, 63 + 8192 =
  // 8255 sectors need 9 cylinders, so the disk gets 10.
  g = Chs((63 + part + 1007) / 1008 + 1);
  sectors = uint32_t(g.capacity());
  std::string path = dir + "/sender.img";
  std::vector<uint8_t> img(size_t(sectors) * 512, 0);
  std::mt19937 rng(7);
  for (size_t i = 63 * 512; i < size_t(63 + part) * 512; i++) img[i] = uint8_t(rng());
  // The first entry of the MBR's partition table. Only type, start and length are set; the CHS
  // fields stay zero.
  uint8_t* e = &img[446];
  std::memset(e, 0, 16);
  e[4] = 0x83;
  uint32_t start = 63;
  std::memcpy(e + 8, &start, 4);
  std::memcpy(e + 12, &part, 4);
  img[510] = 0x55;
  img[511] = 0xAA;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
  return path;
}

}  // namespace e2e
