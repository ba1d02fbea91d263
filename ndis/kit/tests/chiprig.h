// What the chip layers' host tests share: the fixture that puts a fake chip
// on the I/O ports behind a fresh port stand-in, and the load's chip steps
// in the order INIT runs them, followed by the protocol's Bind; and a
// frame sent as the protocol sends it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <common/ndis.h>
#include <rt/io.h>

#include "fake_port.h"
#include "kit/chip.h"
#include "kit/kit.h"

namespace kittest {

constexpr uint16_t kIo = 0xE000;  // the fake chip's I/O base

// A fresh port stand-in with chip on the ports kIo .. kIo + ports - 1,
// unhooked after the test.
template <class Chip, uint16_t ports>
class ChipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    fake::hook_ports(chip, kIo, ports);
  }
  void TearDown() override { rt::set_port_hooks(nullptr, nullptr, nullptr); }
  Chip chip;
};

// StartAdapter, the transmit ring, the receive ring's lock and layout, the
// protocol's Bind, then OpenAdapter when open.
inline void start_and_bind(bool open) {
  using namespace common;
  ASSERT_TRUE(kit::chip::StartAdapter());
  ASSERT_TRUE(kit::chip::BuildTransmitRing());
  ASSERT_TRUE(kit::chip::LockReceiveRing());
  kit::chip::BuildReceiveRing();
  ASSERT_EQ(fake::bind(), SUCCESS);
  if (!open) return;
  GeneralRequestsArgs a{};
  a.Opcode = GeneralRequestOp::OpenAdapter;
  ASSERT_EQ(kit::general_requests(a), SUCCESS);
}

// TransmitChain of frame f as the protocol hands it over, in the caller's
// memory: the frame at 2000:1000, its first `immed` bytes the immediate
// data, the rest in data blocks of the given lengths; the descriptor at
// 2000:0800.
inline uint16_t transmit(const std::vector<uint8_t>& f, uint16_t immed, const std::vector<uint16_t>& blocks) {
  using namespace common;
  uint8_t* m = fake::rt_host(0x2000, 0);
  std::memcpy(m + 0x1000, f.data(), f.size());
  TxBufDesc d{};
  d.TxImmedLen = immed;
  d.TxImmedPtr = FarAddr::of(0x2000, 0x1000);
  d.TxDataCount = uint16_t(blocks.size());
  uint16_t o = immed;
  for (size_t i = 0; i < blocks.size(); ++i) {
    d.TxDataBlk[i].TxDataLen = blocks[i];
    d.TxDataBlk[i].TxDataPtr = FarAddr::of(0x2000, uint16_t(0x1000 + o));
    o = uint16_t(o + blocks[i]);
  }
  std::memcpy(m + 0x800, &d, sizeof d);
  TransmitChainArgs a{};
  a.TxBufDescPtr = FarAddr::of(0x2000, 0x800);
  return kit::transmit_chain(a);
}

}  // namespace kittest
