// What the chip layers' host tests share: the fixture that puts a fake chip
// on the I/O ports behind a fresh port stand-in, and the load's chip steps
// in the order INIT runs them, followed by the protocol's Bind.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace kittest
