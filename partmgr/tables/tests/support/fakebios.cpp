/*
 * Serves the disk BIOS calls of the kv code from image files. kv::DiskInt13 picks a disk from DL,
 * turns a cylinder/head/sector or packet address into an LBA, and leaves the sector loop to
 * Transfer. The disk list, the counters and the old sector contents are shared by both and by the
 * test helpers. Disks must be added before a call can reach them. ReadSectors and WriteSectors go
 * straight to the image, so they change no counter, save no old content and ignore the bad-sector
 * sets.
 */
#include "fakebios.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/disk.h"
#include "kv/disk.h"

namespace fakebios {

namespace {

std::vector<Disk> g_disks;
Counts g_counts;
std::map<std::pair<int, uint64_t>, std::vector<uint8_t>> g_before;

void Fail(kv::IntRegs* r, uint8_t status) {
  r->ah = status;
  r->carry = 1;
}
void Ok(kv::IntRegs* r) {
  r->ah = 0;
  r->carry = 0;
}

// One transfer of count sectors at lba; AH status.
uint8_t Transfer(Disk& d, uint8_t fn, uint64_t lba, uint32_t count, uint8_t* buf) {
  // Sectors go one at a time, so those before a failing one stay transferred and counted: two
  // sectors starting at the disk's last one move one, then return 04h.
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t s = lba + i;
    if (s >= d.sectors()) return 0x04;
    off_t off = off_t(s * 512);
    if (fn == 0x02) {
      if (d.badReads.count(uint32_t(s))) return 0x10;
      // A short read gives a whole sector of zeros, never stale buffer bytes.
      if (pread(d.fd, buf + 512 * i, 512, off) != 512) std::memset(buf + 512 * i, 0, 512);
      ++g_counts.sectorsRead;
    } else if (fn == 0x03) {
      if (d.badWrites.count(uint32_t(s))) return 0x03;
      // The index comes from the element's address, so d must refer into g_disks and not to a
      // copy.
      auto key = std::make_pair(int(&d - g_disks.data()), s);
      // Only the first write saves the old content; a second write to the sector must not replace
      // it.
      if (!g_before.count(key)) {
        std::vector<uint8_t> old(512);
        if (pread(d.fd, old.data(), 512, off) != 512) std::fill(old.begin(), old.end(), 0);
        g_before[key] = old;
      }
      if (pwrite(d.fd, buf + 512 * i, 512, off) != 512) return 0x03;
      ++g_counts.sectorsWritten;
    }
  }
  return 0;
}

}  // namespace

void Reset() {
  for (auto& d : g_disks)
    if (d.fd >= 0) close(d.fd);
  g_disks.clear();
  g_counts = {};
  g_before.clear();
}

int AddDisk(const Disk& in) {
  Disk d = in;
  d.fd = open(d.path.c_str(), O_RDWR | O_CREAT, 0644);
  if (d.fd < 0) throw std::runtime_error("cannot open " + d.path);
  off_t size = lseek(d.fd, 0, SEEK_END);
  // The file only grows: a longer image keeps its length and existing data stays. 1100 x 16 x 63
  // sectors need 567,705,600 bytes.
  if (uint64_t(size) < d.sectors() * 512 && ftruncate(d.fd, off_t(d.sectors() * 512)))
    throw std::runtime_error("cannot size " + d.path);
  g_disks.push_back(d);
  return int(g_disks.size() - 1);
}

// Throws on a bad index. A later AddDisk may move the vector's elements, so don't hold the
// reference across one.
Disk& DiskAt(int i) { return g_disks.at(size_t(i)); }
Counts& Stats() { return g_counts; }
void ClearStats() {
  g_counts = {};
  g_before.clear();
}
std::map<std::pair<int, uint64_t>, std::vector<uint8_t>>& Before() { return g_before; }
void Detect() { kv::DetectDisks(); }

std::vector<uint8_t> ReadSectors(int disk, uint64_t lba, uint32_t count) {
  std::vector<uint8_t> v(size_t(count) * 512);
  // Bytes past the file's end stay zero from the vector's construction; only a failing read
  // throws.
  if (pread(DiskAt(disk).fd, v.data(), v.size(), off_t(lba * 512)) < 0) throw std::runtime_error("read");
  return v;
}
void WriteSectors(int disk, uint64_t lba, const std::vector<uint8_t>& data) {
  if (pwrite(DiskAt(disk).fd, data.data(), data.size(), off_t(lba * 512)) != ssize_t(data.size()))
    throw std::runtime_error("write");
}

}  // namespace fakebios

namespace kv {

void DiskInt13(IntRegs* r, void* esBx, void* dsSi) {
  using fakebios::g_disks;
  ++fakebios::g_counts.calls;
  uint8_t fn = r->ah;
  uint8_t dl = r->dl;
  if (fn == 0x08 && !(dl & 0x80)) return fakebios::Fail(r, 0x01);
  size_t idx = size_t(dl & 0x7F);
  if (!(dl & 0x80) || idx >= g_disks.size()) return fakebios::Fail(r, 0x01);
  fakebios::Disk& d = g_disks[idx];
  switch (fn) {
    case 0x00:
      ++fakebios::g_counts.resets;
      return fakebios::Ok(r);
    case 0x08: {
      // The cylinder has ten bits, so it is capped at 1023. For 600 cylinders the last is 599
      // (257h): CH is 57h and CL, with 63 sectors, BFh.
      uint32_t lastCyl = d.cylinders - 1 > 1023 ? 1023 : d.cylinders - 1;
      r->ch = uint8_t(lastCyl);
      r->cl = uint8_t(d.sectorsPerTrack | (lastCyl >> 8) << 6);
      r->dh = uint8_t(d.heads - 1);
      r->dl = uint8_t(g_disks.size());
      return fakebios::Ok(r);
    }
    case 0x41:
      if (!d.extensions) return fakebios::Fail(r, 0x01);
      r->bx = 0xAA55;
      r->cx = 1;
      return fakebios::Ok(r);
    case 0x48: {
      if (!d.extensions) return fakebios::Fail(r, 0x01);
      auto* p = static_cast<common::DISK_SIZE_TYPE*>(dsSi);
      p->dwCyln = d.cylinders;
      p->dwHead = d.heads;
      p->dwSectorPerTrack = d.sectorsPerTrack;
      p->dwSectorLow = uint32_t(d.sectors());
      p->dwSectorHigh = uint32_t(d.sectors() >> 32);
      p->wSector_Size = 512;
      return fakebios::Ok(r);
    }
    case 0x02:
    case 0x03:
    case 0x04: {
      uint32_t cyl = r->ch | uint32_t(r->cl & 0xC0) << 2, sec = r->cl & 0x3F, head = r->dh;
      if (sec == 0 || sec > d.sectorsPerTrack || head >= d.heads) return fakebios::Fail(r, 0x04);
      // Sectors count from 1, cylinders and heads from 0. With 16 heads and 63 sectors, 100/1/1
      // gives (100 * 16 + 1) * 63 = 100863. Transfer checks the result against the disk's end.
      uint64_t lba = (uint64_t(cyl) * d.heads + head) * d.sectorsPerTrack + sec - 1;
      (fn == 0x03 ? fakebios::g_counts.writeCalls : fakebios::g_counts.readCalls)++;
      uint8_t st = fakebios::Transfer(d, fn, lba, r->al, static_cast<uint8_t*>(esBx));
      if (st) return fakebios::Fail(r, st);
      return fakebios::Ok(r);
    }
    case 0x42:
    case 0x43:
    case 0x44: {
      if (!d.extensions) return fakebios::Fail(r, 0x01);
      auto* p = static_cast<common::DISK_ADDRESS_PACKET*>(dsSi);
      (fn == 0x43 ? fakebios::g_counts.writeCalls : fakebios::g_counts.readCalls)++;
      // Clearing bit 6 maps 42h-44h to 02h-04h, the numbers Transfer knows. The data buffer is
      // esBx, as in the older calls.
      uint8_t st = fakebios::Transfer(d, uint8_t(fn & ~0x40), p->dwLbaLow, p->wBlockCount, static_cast<uint8_t*>(esBx));
      if (st) return fakebios::Fail(r, st);
      return fakebios::Ok(r);
    }
  }
  return fakebios::Fail(r, 0x01);
}

}  // namespace kv
