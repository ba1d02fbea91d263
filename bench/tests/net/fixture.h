// Virtual PCs on a wire for the network tests: each node is a Machine with
// the BIOS and a packet driver, and may run asm/pktclient.S at 1000:0000.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "benchtest/blob.h"
#include "vpc/bios.h"
#include "vpc/machine.h"
#include "vpc/pktdrv.h"
#include "vpc/wire.h"

namespace nettest {

using vpc::MacAddr;
constexpr uint16_t SEG = 0x1000, RXSEG = 0x2000, SLOT = 0x600;
// The client's parameter and result offsets (see asm/pktclient.S).
constexpr uint32_t P_MODE = 0xE000, P_EXPECT = 0xE002, P_SEND = 0xE004, P_TLEN = 0xE006, P_TEMPLATE = 0xE008,
                   HANDLE = 0xE024, FIRSTS = 0xE026, DONE = 0xE028, SENDERR = 0xE02E, INFO = 0xE100,
                   MAC = 0xE110, LOG = 0xE200, FRAMES = 0x1000;

inline MacAddr mac(uint8_t n) { return {0x02, 0x00, 0x00, 0x00, 0x00, n}; }

// A frame: destination, source, type, then `len - 14` bytes counting up from `fill`.
inline std::vector<uint8_t> frame(const MacAddr& dst, const MacAddr& src, uint16_t type, size_t len,
                                  uint8_t fill = 0) {
  std::vector<uint8_t> f(dst.begin(), dst.end());
  f.insert(f.end(), src.begin(), src.end());
  f.push_back(uint8_t(type >> 8));
  f.push_back(uint8_t(type));
  for (size_t i = 14; i < len; ++i) f.push_back(uint8_t(fill + i));
  f.resize(len);
  return f;
}

using benchtest::read_blob;

struct Upcall {
  uint16_t ax, bx, cx, ds, ss, flags, si, sp;
};

struct Node {
  std::unique_ptr<vpc::Machine> m;
  std::unique_ptr<vpc::Bios> bios;
  std::unique_ptr<vpc::PacketDriver> pd;

  Node(vpc::Wire& w, uint8_t n, vpc::PacketDriver::Options o = {}) {
    m = std::make_unique<vpc::Machine>();
    bios = std::make_unique<vpc::Bios>(*m);
    o.mac = mac(n);
    o.seed = n;
    pd = std::make_unique<vpc::PacketDriver>(*m, w, o);
    for (vpc::Reg r : {vpc::Reg::DS, vpc::Reg::ES, vpc::Reg::SS}) m->set(r, SEG);
    m->set(vpc::Reg::ESP, 0xFFFE);
  }
  // Loads the client; it sends `tx` and waits for `expect` frames (type template 42h 58h).
  void client(const std::vector<std::vector<uint8_t>>& tx, uint16_t expect, bool drop = false,
              std::vector<uint8_t> type = {0x42, 0x58}) {
    auto code = read_blob(BLOB_PKTCLIENT);
    ASSERT_FALSE(code.empty());
    m->write(vpc::linear(SEG, 0), code.data(), code.size());
    m->wr16(vpc::linear(SEG, P_MODE), drop ? 1 : 0);
    m->wr16(vpc::linear(SEG, P_EXPECT), expect);
    m->wr16(vpc::linear(SEG, P_SEND), uint16_t(tx.size()));
    m->wr16(vpc::linear(SEG, P_TLEN), uint16_t(type.size()));
    m->write(vpc::linear(SEG, P_TEMPLATE), type.data(), type.size());
    uint32_t at = vpc::linear(SEG, FRAMES);
    for (auto& f : tx) {
      m->wr16(at, uint16_t(f.size()));
      m->write(at + 2, f.data(), f.size());
      at += 2 + uint32_t(f.size());
    }
    ASSERT_LE(at, vpc::linear(SEG, 0xE000));
    m->jump({SEG, 0});
  }
  uint16_t r16(uint32_t off) const { return m->rd16(vpc::linear(SEG, off)); }
  std::vector<Upcall> log() const {
    std::vector<Upcall> v;
    uint16_t n = std::min<uint16_t>(r16(0xE02C), 200);
    for (uint16_t i = 0; i < n; ++i) {
      uint16_t w[8];
      m->read(vpc::linear(SEG, LOG + 16u * i), w, sizeof w);
      v.push_back({w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]});
    }
    return v;
  }
  std::vector<uint8_t> slot(unsigned k, size_t len) const {
    std::vector<uint8_t> b(len);
    m->read(vpc::linear(RXSEG, uint16_t(k * SLOT)), b.data(), len);
    return b;
  }
};

inline std::vector<uint8_t> padded(std::vector<uint8_t> f) {
  if (f.size() < 60) f.resize(60, 0);
  return f;
}

// Runs the cluster until every node's client has exited; expects exit code 0.
inline void run_all(vpc::Cluster& c, uint64_t limit_ns = 2'000'000'000ull) {
  ASSERT_TRUE(c.run(limit_ns)) << "virtual time ran out";
  for (size_t i = 0; i < c.size(); ++i) {
    ASSERT_EQ(c.stop(int(i)), vpc::Stop::Exited) << "member " << i << ": " << c.machine(int(i)).fault_report();
    EXPECT_EQ(c.machine(int(i)).debug_exit_code(), 0) << "member " << i;
  }
}

}  // namespace nettest
