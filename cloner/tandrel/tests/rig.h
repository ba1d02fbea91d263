// Virtual PCs that run TANDREL.EXE on one wire: each node is a PC with DOS
// booted, a packet-driver stand-in and its own first hard disk.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vpc/pc.h"
#include "vpc/pktdrv.h"
#include "vpc/wire.h"

namespace rig {

using Ivt = std::array<uint8_t, 1024>;
inline Ivt ivt(vpc::Pc& pc) {
  Ivt t;
  pc.machine().read(0, t.data(), t.size());
  return t;
}

inline vpc::MacAddr mac(uint8_t n) { return {0x02, 0x00, 0x00, 0x00, 0x00, n}; }

// A disk image: a partition table with the given entries (type, start,
// count) and every other byte from a pattern of its sector number.
struct Part {
  uint8_t type;
  uint32_t start, count;
};
inline std::string Disk(uint32_t sectors, std::vector<Part> parts, uint8_t salt) {
  std::string d(size_t(sectors) * 512, '\0');
  for (size_t i = 0; i < d.size(); i++) d[i] = char(uint8_t((i / 512) * 7 + i * 13 + salt));
  std::memset(&d[0], 0, 512);
  for (size_t k = 0; k < parts.size(); k++) {
    uint8_t* e = reinterpret_cast<uint8_t*>(&d[446 + 16 * k]);
    e[4] = parts[k].type;
    std::memcpy(e + 8, &parts[k].start, 4);
    std::memcpy(e + 12, &parts[k].count, 4);
  }
  d[510] = char(0x55);
  d[511] = char(0xAA);
  return d;
}

// Frames of the cloning EtherType of one packet kind.
inline bool IsKind(const std::vector<uint8_t>& f, uint16_t kind) {
  return f.size() >= 41 && f[12] == 0x42 && f[13] == 0x58 && (f[18] | f[19] << 8) == kind;
}

struct Node {
  std::unique_ptr<vpc::Pc> pc;
  std::unique_ptr<vpc::PacketDriver> pd;
  Ivt before{};
  // wire null: no packet driver.
  Node(const vpc::Pc::Options& o, vpc::Wire* wire, uint8_t n) : pc(std::make_unique<vpc::Pc>(o)) {
    pc->dos();  // boot now, so that `before` holds DOS's own vector table
    if (wire) {
      vpc::PacketDriver::Options p;
      p.mac = mac(n);
      p.seed = n;
      pd = std::make_unique<vpc::PacketDriver>(pc->machine(), *wire, p);
    }
    before = ivt(*pc);
  }
  ~Node() {
    pd.reset();
    pc.reset();
  }
  std::vector<uint8_t> Sectors(uint64_t lba, uint32_t n) { return pc->disks().read_sectors(0x80, lba, n); }
};

}  // namespace rig
