// iso2hs IN.ISO OUT.ISO
//
// Rewrites an ISO 9660 image as a High Sierra image with the same files:
//   - the primary volume descriptor becomes a High Sierra standard volume
//     descriptor (its own logical block number first, "CDROM" at byte 9, the
//     fields moved to their High Sierra places; copyright and abstract file
//     names cut to 32 bytes; no bibliographic field);
//   - the descriptor set ends right after it (supplementary descriptors are
//     dropped, their blocks become terminators);
//   - every directory record reachable from the root loses the time-zone
//     byte of its recording date: the file flags move from byte 25 to 24
//     and byte 25 is cleared.
// File data and path tables are left as they are.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 2048;

uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void wr_both32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = uint8_t(v >> (8 * i));
    p[7 - i] = uint8_t(v >> (8 * i));
  }
}

int fail(const std::string& why) {
  std::fprintf(stderr, "iso2hs: %s\n", why.c_str());
  return 1;
}

// Rewrites the records of one directory, then of its subdirectories.
bool convert_dir(std::vector<uint8_t>& img, uint32_t extent, uint32_t length, std::set<uint32_t>& seen) {
  if (!seen.insert(extent).second) return true;
  std::vector<std::pair<uint32_t, uint32_t>> subdirs;
  for (uint32_t off = 0; off < length; off += kBlock) {
    size_t base = (size_t(extent) * kBlock) + off;
    if (base + kBlock > img.size()) return false;
    uint8_t* b = img.data() + base;
    for (size_t pos = 0; pos < kBlock && b[pos] != 0;) {
      uint8_t* r = b + pos;
      size_t len = r[0];
      if (len < 34 || pos + len > kBlock) return false;
      uint8_t flags = r[25];
      bool self_or_parent = r[32] == 1 && (r[33] == 0 || r[33] == 1);
      if ((flags & 2) && !self_or_parent) subdirs.push_back({rd32(r + 2), rd32(r + 10)});
      r[24] = flags;
      r[25] = 0;
      pos += len;
    }
  }
  for (auto [e, l] : subdirs)
    if (!convert_dir(img, e, l, seen)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: iso2hs IN.ISO OUT.ISO");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail(std::string("cannot read ") + argv[1]);
  std::vector<uint8_t> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (img.size() < 18 * kBlock) return fail("image too small");
  uint8_t* pvd = img.data() + 16 * kBlock;
  if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return fail("no ISO 9660 primary volume descriptor at block 16");
  if ((pvd[128] | pvd[129] << 8) != kBlock) return fail("only 2,048-byte blocks are supported");

  uint8_t iso[kBlock];
  std::memcpy(iso, pvd, kBlock);
  uint8_t hs[kBlock] = {};
  wr_both32(hs + 0, 16);
  hs[8] = 1;
  std::memcpy(hs + 9, "CDROM", 5);
  hs[14] = 1;
  std::memcpy(hs + 16, iso + 8, 32);     // system identifier
  std::memcpy(hs + 48, iso + 40, 32);    // volume identifier
  std::memcpy(hs + 88, iso + 80, 8);     // volume space size
  std::memcpy(hs + 128, iso + 120, 4);   // volume set size
  std::memcpy(hs + 132, iso + 124, 4);   // volume sequence number
  std::memcpy(hs + 136, iso + 128, 4);   // logical block size
  std::memcpy(hs + 140, iso + 132, 8);   // path table size
  std::memcpy(hs + 148, iso + 140, 4);   // type L path table
  std::memcpy(hs + 164, iso + 148, 4);   // type M path table
  std::memcpy(hs + 180, iso + 156, 34);  // root directory record
  hs[180 + 24] = iso[156 + 25];
  hs[180 + 25] = 0;
  std::memcpy(hs + 214, iso + 190, 128 * 4);  // volume set, publisher, preparer, application
  std::memcpy(hs + 726, iso + 702, 32);  // copyright file
  std::memcpy(hs + 758, iso + 739, 32);  // abstract file
  std::memcpy(hs + 790, iso + 813, 16);  // creation date (without time zone)
  std::memcpy(hs + 806, iso + 830, 16);  // modification
  std::memcpy(hs + 822, iso + 847, 16);  // expiration
  std::memcpy(hs + 838, iso + 864, 16);  // effective
  hs[854] = 1;                           // file structure version
  std::memcpy(pvd, hs, kBlock);

  // The rest of the descriptor set: terminators up to and including the old one.
  for (size_t b = 17; (b + 1) * kBlock <= img.size(); ++b) {
    uint8_t* d = img.data() + b * kBlock;
    if (std::memcmp(d + 1, "CD001", 5) != 0) break;
    bool last = d[0] == 255;
    std::memset(d, 0, kBlock);
    wr_both32(d, uint32_t(b));
    d[8] = 255;
    std::memcpy(d + 9, "CDROM", 5);
    d[14] = 1;
    if (last) break;
  }

  std::set<uint32_t> seen;
  if (!convert_dir(img, rd32(iso + 156 + 2), rd32(iso + 156 + 10), seen)) return fail("a directory lies outside the image or has a broken record");
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
  if (!out) return fail(std::string("cannot write ") + argv[2]);
  return 0;
}
