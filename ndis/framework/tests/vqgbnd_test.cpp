// VQGBND's framework and Velquar chip layer against a fake controller and
// a recording protocol.
#include <gtest/gtest.h>

#include <memory>

#include "fake_port.h"
#include "fake_velquar.h"
#include "framework/chip.h"
#include "framework/fw.h"
#include "framework/port.h"
#include "framework/velquar_layer.h"

namespace {
// The DMA area here is fw::vq::hw itself, given a made-up physical base. lock_dma turns a host
// pointer into base plus its offset in hw, and fake_dma_host turns it back: an area 0x40 bytes
// into hw becomes 0x00200040. The driver's structures and what is reached by physical address are
// therefore the same memory.
constexpr uint32_t kPhysBase = 0x00200000;
}

uint8_t* fake_dma_host(uint32_t phys) { return reinterpret_cast<uint8_t*>(&fw::vq::hw) + (phys - kPhysBase); }

namespace fw::port {
// The area must lie inside fw::vq::hw, since the address is only an offset from its start. The
// length is ignored and locking succeeds for every caller.
bool lock_dma(const void* area, uint16_t, uint32_t& phys) {
  phys = kPhysBase + uint32_t(static_cast<const uint8_t*>(area) - reinterpret_cast<const uint8_t*>(&fw::vq::hw));
  return true;
}
void unlock_dma() {}
}  // namespace fw::port

namespace {

using namespace common;
namespace vq = fw::vq;
constexpr uint16_t kIo = 0xD000;

// Byte i is seed + 3 * i modulo 256, so frames with different seeds differ and can be told apart.
// Byte 0 is then forced to 0xFF, which makes the destination a group address; n must be at least
// 1.
std::vector<uint8_t> frame(uint16_t n, uint8_t seed) {
  std::vector<uint8_t> f(n);
  for (uint16_t i = 0; i < n; ++i) f[i] = uint8_t(seed + i * 3);
  f[0] = 0xFF;
  return f;
}

// Each test starts with a fresh controller and a driver already bound, but with no packet filter
// set.
class Vqgbnd : public ::testing::Test {
 protected:
  void SetUp() override { make(0); }
  // The port hooks refer to nic, so they go before the fixture destroys it.
  void TearDown() override { rt::set_port_hooks(nullptr, nullptr, nullptr); }
  void make(uint32_t tcr) {
    fake::reset();
    nic = std::make_unique<FakeVq>(tcr);
    fake::hook_ports(*nic, kIo, 0x100);
    // reset() replaces all of fw::g, so the I/O base and IRQ have to be set after it; for the same
    // reason tcr follows the new Chip.
    fw::reset();
    fw::g.ioBase = kIo;
    fw::g.irq = 10;
    vq::hw = vq::Chip{};
    vq::hw.tcr = tcr;
    vq::hw.txWaitPolls = 10;
    ASSERT_TRUE(vq::ChipResources());
    ASSERT_EQ(fake::bind(), SUCCESS);
  }
  // Calls the handler directly, so a test decides how many frames or finished sends one interrupt
  // covers.
  void interrupt() { EXPECT_FALSE(fw::chip::AdapterIsr()); }
  std::unique_ptr<FakeVq> nic;
};

TEST_F(Vqgbnd, EveryRequestIsConfirmedOnceAndInOrderAndTransmitReturnsWithTheLinkDown) {
  EXPECT_EQ(0, memcmp(fw::t.msc.MscPermStnAdr, nic->idr, 6));
  nic->link = false;
  for (uint16_t h = 1; h <= 8; ++h) EXPECT_EQ(fake::transmit(frame(100, uint8_t(h)), h), REQUEST_QUEUED);
  // With the link down nothing drains, so eight requests fill the transmitter and the ninth is
  // refused. A refused request gets no confirm, which is why handle 9 is missing from the counts
  // below.
  EXPECT_EQ(fake::transmit(frame(100, 9), 9), OUT_OF_RESOURCE);
  EXPECT_TRUE(fake::calls(fake::kXmitConfirm).empty());
  nic->link = true;
  nic->poll();
  interrupt();
  auto tc = fake::calls(fake::kXmitConfirm);
  ASSERT_EQ(tc.size(), 8u);
  for (uint16_t i = 0; i < 8; ++i) EXPECT_EQ(tc[i].as<TransmitConfirmArgs>().ReqHandle, i + 1);
  ASSERT_EQ(nic->sent.size(), 8u);
  EXPECT_EQ(nic->sent[3], frame(100, 4));
  // The ring goes on past its end.
  for (uint16_t h = 10; h < 20; ++h) {
    // One interrupt after each send frees its place before the next. Handles 10 to 19 add ten
    // confirms to the first eight, giving 18.
    EXPECT_EQ(fake::transmit(frame(80, uint8_t(h)), h), REQUEST_QUEUED);
    interrupt();
  }
  tc = fake::calls(fake::kXmitConfirm);
  ASSERT_EQ(tc.size(), 18u);
  EXPECT_EQ(tc.back().as<TransmitConfirmArgs>().ReqHandle, 19);
  EXPECT_EQ(fw::t.mss.MssFS, 18u);
}

TEST_F(Vqgbnd, ShortFramesArePaddedWithZeroes) {
  // Stale 0xEE bytes in the buffer would show up in positions 42 to 59 if the driver only raised
  // the length without clearing the padding.
  std::memset(vq::hw.txBuf[0], 0xEE, sizeof vq::hw.txBuf[0]);
  auto f = frame(42, 1);
  EXPECT_EQ(fake::transmit(f, 1), REQUEST_QUEUED);
  ASSERT_EQ(nic->sent.size(), 1u);
  ASSERT_EQ(nic->sent[0].size(), 60u);
  EXPECT_TRUE(std::equal(f.begin(), f.end(), nic->sent[0].begin()));
  for (size_t i = 42; i < 60; ++i) EXPECT_EQ(nic->sent[0][i], 0) << i;
}

TEST_F(Vqgbnd, AnErroredFrameThenGoodOnes) {
  ASSERT_EQ(fake::request(GeneralRequestOp::SetPacketFilter, 3), SUCCESS);
  // The starting lookahead of 64 bytes would cut these frames short; 1600 lets the whole frame be
  // compared.
  ASSERT_EQ(fake::request(GeneralRequestOp::SetLookAhead, 1600), SUCCESS);
  for (int round = 0; round < 3; ++round) {
    fake::g.calls.clear();
    ASSERT_TRUE(nic->receive(frame(200, 1), true));
    ASSERT_TRUE(nic->receive(frame(300, 2)));
    ASSERT_TRUE(nic->receive(frame(400, 3)));
    interrupt();
    auto la = fake::calls(fake::kLookahead);
    ASSERT_EQ(la.size(), 2u) << round;
    EXPECT_EQ(la[0].as<ReceiveLookaheadArgs>().FrameSize, 300);
    EXPECT_EQ(la[0].lookahead, frame(300, 2));
    EXPECT_EQ(la[1].as<ReceiveLookaheadArgs>().FrameSize, 400);
    // Both good frames are handled in one interrupt and share a single completion.
    EXPECT_EQ(fake::calls(fake::kIndComplete).size(), 1u);
  }
  // The errored frame's descriptor must be handed back to the controller too, or the ring would
  // lose a place each round.
  for (uint8_t i = 0; i < vq::kRing; ++i) EXPECT_TRUE(vq::hw.rxRing[i].opts & vq::DESC_OWN) << int(i);
}

// The fixture leaves the filter at zero. Interrupts come after frames 4, 8 and 12, and the handler
// must free descriptors even though it indicates nothing.
TEST_F(Vqgbnd, WithFilterZeroFramesAreRecycledUnindicated) {
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(nic->receive(frame(100, uint8_t(i))));
    if (i % 4 == 3) interrupt();
  }
  EXPECT_TRUE(fake::calls(fake::kLookahead).empty());
}

TEST_F(Vqgbnd, SetStationAddressReachesTheLockedRegisters) {
  const uint8_t a[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The request passes the far address 2800:0, so the bytes are placed in the host memory that
  // stands behind it.
  std::memcpy(fake::rt_host(0x2800, 0), a, 6);
  EXPECT_EQ(fake::request(GeneralRequestOp::SetStationAddress, 0, FarAddr::of(0x2800, 0)), SUCCESS);
  EXPECT_EQ(0, memcmp(nic->idr, a, 6));
  EXPECT_EQ(0, memcmp(fw::t.msc.MscCurrStnAdr, a, 6));
  EXPECT_EQ(nic->lock, 0);
}

// Does its own setup instead of using the fixture, because each round needs a controller and
// driver state built for its tcr value.
TEST(VqgbndHash, MulticastUnderBothHashByteOrders) {
  const uint8_t addr[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  uint8_t idx = fw::hash_index(addr);
  for (uint32_t tcr : {0u, fw::vq::TCR_NEW_CHIP}) {
    SCOPED_TRACE(tcr);
    fake::reset();
    FakeVq nic(tcr);
    fake::hook_ports(nic, kIo, 0x100);
    fw::reset();
    fw::g.ioBase = kIo;
    fw::vq::hw = fw::vq::Chip{};
    fw::vq::hw.tcr = tcr;
    ASSERT_TRUE(fw::vq::ChipResources());
    ASSERT_EQ(fake::bind(), SUCCESS);
    std::memcpy(fake::rt_host(0x2800, 0), addr, 6);
    ASSERT_EQ(fake::request(GeneralRequestOp::AddMulticastAddress, 0, FarAddr::of(0x2800, 0)), SUCCESS);
    uint8_t byte = uint8_t(idx >> 3);
    // The newer family takes the eight hash bytes in reverse order: index 31 is byte 3, bit 7 on
    // the older one and byte 4, bit 7 here. The bit within the byte does not change.
    if (tcr) byte = uint8_t(7 - byte);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(nic.mar[i], i == byte ? uint8_t(1u << (idx & 7)) : 0) << i;
    rt::set_port_hooks(nullptr, nullptr, nullptr);
  }
}

TEST_F(Vqgbnd, TheFrameworkTablesOfVqgbnd) {
  EXPECT_EQ(fw::t.msc.MscSize, 90);
  EXPECT_EQ(fw::t.m8.Size, 60);
  EXPECT_EQ(fw::t.msc.MscTBlkSz, 2048);
  EXPECT_EQ(fake::request(GeneralRequestOp::SetLookAhead, 1601), INVALID_PARAMETER);
  EXPECT_EQ(fake::request(GeneralRequestOp::SetLookAhead, 1600), SUCCESS);
  // SetUp has already bound the driver, so a second Bind is refused.
  EXPECT_EQ(fake::bind(), INVALID_FUNCTION);
  SystemRequestArgs a{};
  a.Opcode = 4;
  EXPECT_EQ(fw::system_request(a), INVALID_FUNCTION);
}

}  // namespace
