// The QENLAN upper edge and frame path on the host: Bind against the fake
// 21x4x (serial ROM, PHY), the test as the chip on the rings and as the
// protocol behind the upcalls; the pool and the protocol's memory in
// rt::host_memory().
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <vector>

#include <ndis/irq.h>
#include <ndis/timer.h>
#include <rt/far.h>

#include "core/qenlan.h"
#include "fake_x4x.h"
#include "x4x_host.h"

ndis::irq::Hook qn_adapter_hook;
ndis::timer::Hook qn_timer_hook;
namespace ndis::irq {
void eoi(uint8_t) {}
}  // namespace ndis::irq

namespace {

using namespace qn;
using common::FarAddr;

constexpr uint32_t kPool = 0x30000;
constexpr uint16_t kProtSeg = 0x5000;
constexpr FarAddr kIndicate = FarAddr::of(0xF000, 0);

std::vector<uint16_t> g_sizes;
std::function<void()> g_during;  // runs inside ReceiveLookahead
unsigned g_irqHooks, g_unhooks;

using x4xtest::at;
using x4xtest::lin;
uint8_t next_tx_of(uint8_t i) { return uint8_t((i + 1) % kTxCount); }

}  // namespace

namespace qn {
FarAddr FarOf(const void* p) {
  return p == &g.indicate ? kIndicate : x4xtest::far_in_host(p);
}
uint16_t Upcall(FarAddr target, const void* args, uint16_t) {
  if (target.off == 0x18) {
    g_sizes.push_back(static_cast<const common::ReceiveLookaheadArgs*>(args)->FrameSize);
    if (g_during) g_during();
  }
  return 0;
}
void HookAdapterIrq() { ++g_irqHooks, g.irqHooked = 1; }
void UnhookAdapterIrq() { ++g_unhooks, g.irqHooked = 0; }
void UnmaskIrq() {}
void HookTimerTick() { g.timerHooked = 1; }
void Say(const char*) {}
}  // namespace qn

namespace {

class QnUpper : public ::testing::Test {
 protected:
  fake::X4x chip;
  uint8_t rxNext = 0;
  bool chipSends = true;
  unsigned sent = 0;

  void SetUp() override {
    fake::g_delays = {};
    g_sizes.clear();
    g_during = nullptr;
    g_irqHooks = g_unhooks = 0;
    g = State{};
    t = Tables{};
    g_chip = Chip{};
    g_chip.device = 0x9100;
    chip.window = 0x80;
    chip.install();
    x4x::g_io.base = chip.base;
    x4x::g_io.window = 0x80;
    uint8_t img[128] = {0x34, 0x12};
    img[20] = 0x00, img[21] = 0xE0, img[25] = 0x07;
    uint16_t crc = uint16_t(x4x::Crc32(img, 126));
    img[126] = uint8_t(crc), img[127] = uint8_t(crc >> 8);
    for (int w = 0; w < 64; ++w) chip.rom[w] = uint16_t(img[2 * w] | img[2 * w + 1] << 8);
    chip.phys[1].reg[1] = 0x782D;
    chip.phys[1].reg[3] = 0x0C54;
    g.pool = lin(kPool);
    g.poolPhys = 0x00400000;
    g.lookahead = 64;
    t.mss.MssStatus = 7;
    // The chip takes an owned transmit descriptor at each poll demand.
    chip.onPoll = [this] {
      if (!chipSends) return;
      for (uint8_t i = 0; i < kTxCount; ++i)
        if (g.tx[i].d.status & x4x::DES0_OWN) {
          if (!(g.tx[i].d.control & x4x::TDES1_SET)) ++sent;
          g.tx[i].d.status = 0;
        }
    };
  }
  void TearDown() override { fake::g_delays = {}; }

  uint16_t bind() {
    // The protocol's CommChar at 5000:0000 names its lower dispatch at 5000:0100.
    common::CommChar cc{};
    cc.CcLDp = FarAddr::of(kProtSeg, 0x100);
    cc.CcDataSeg = 0x1234;
    std::memcpy(at(FarAddr::of(kProtSeg, 0)), &cc, sizeof cc);
    common::ProtLwrDisp low{};
    low.PldRcvLkAhead = FarAddr::of(0x1000, 0x18);
    low.PldIndComplete = FarAddr::of(0x1000, 0x1C);
    std::memcpy(at(cc.CcLDp), &low, sizeof low);
    common::SystemRequestArgs a{};
    a.Opcode = common::SystemRequestOp::Bind;
    a.Param1 = FarAddr::of(kProtSeg, 0);
    a.Param2 = FarAddr::of(kProtSeg, 0x80);
    return SystemRequest(a);
  }
  uint16_t general(uint16_t op, uint16_t p1 = 0) {
    common::GeneralRequestsArgs a{};
    a.Opcode = op;
    a.Param1 = p1;
    return GeneralRequests(a);
  }
  void open() {
    ASSERT_EQ(bind(), common::SUCCESS);
    ASSERT_EQ(general(common::GeneralRequestOp::SetPacketFilter, 1), common::SUCCESS);
    ASSERT_EQ(general(common::GeneralRequestOp::OpenAdapter), common::SUCCESS);
    rxNext = 0;
  }
  void receive(uint16_t len, bool goodFcs = true) {
    uint8_t* b = g.rxBuf[rxNext];
    for (uint16_t i = 0; i < len; ++i) b[i] = uint8_t(i + len);
    b[0] = 0x00;
    uint32_t fcs = x4x::Crc32(b, len) ^ (goodFcs ? 0 : 1);
    for (int i = 0; i < 4; ++i) b[len + i] = uint8_t(fcs >> (8 * i));
    g.rx[rxNext].d.status = uint32_t(len + 4) << 16 | x4x::RDES0_FS | x4x::RDES0_LS;
    rxNext = uint8_t((rxNext + 1) % kRxCount);
  }
  bool interrupt(uint32_t st) {
    chip.csr[5] = st;
    return AdapterIsr();
  }
  uint16_t send(uint16_t len) {
    common::TxBufDesc d{};
    d.TxImmedLen = 14;
    d.TxImmedPtr = FarAddr::of(kProtSeg, 0x200);
    d.TxDataCount = 1;
    d.TxDataBlk[0].TxDataLen = uint16_t(len - 14);
    d.TxDataBlk[0].TxDataPtr = FarAddr::of(kProtSeg, 0x300);
    std::memcpy(at(FarAddr::of(kProtSeg, 0x180)), &d, sizeof d);
    common::TransmitChainArgs a{};
    a.TxBufDescPtr = FarAddr::of(kProtSeg, 0x180);
    return TransmitChain(a);
  }
};

TEST_F(QnUpper, ABadRomCheckWordFailsTheBindAndLeavesNothingHooked) {
  chip.rom[3] ^= 0x0100;
  EXPECT_EQ(bind(), common::INITIALIZATION_FAILED);
  EXPECT_EQ(g_unhooks, 1u);
  EXPECT_FALSE(t.mss.MssStatus & common::MssStatusBit::Bound);
}

TEST_F(QnUpper, AFrameWithABadFcsIsCountedButNotIndicated) {
  open();
  receive(60, false);
  receive(61);
  EXPECT_FALSE(interrupt(x4x::CSR5_RI | x4x::CSR5_NIS));
  EXPECT_EQ(g_sizes, (std::vector<uint16_t>{61}));
  EXPECT_EQ(t.mss.MssFR, 2u);
}

TEST_F(QnUpper, ABurstDuringIndicationOffIsDeliveredInOrderWhenItEnds) {
  open();
  IndicationOff();
  for (uint16_t n = 60; n < 66; ++n) receive(n);
  interrupt(x4x::CSR5_RI | x4x::CSR5_NIS);
  for (int i = 0; i < 30; ++i) TimerWork();  // the watchdogs discard nothing
  EXPECT_TRUE(g_sizes.empty());
  IndicationOn();
  TimerWork();
  EXPECT_EQ(g_sizes, (std::vector<uint16_t>{60, 61, 62, 63, 64, 65}));
}

TEST_F(QnUpper, AStalledTransmitIsRestartedByTheWatchdog) {
  open();
  chipSends = false;
  ASSERT_EQ(send(100), common::SUCCESS);
  ASSERT_EQ(send(100), common::SUCCESS);
  EXPECT_EQ(send(100), common::OUT_OF_RESOURCE);
  size_t setups = chip.writes_to(3).size();
  chipSends = true;
  for (int i = 0; i < 19; ++i) TimerWork();
  EXPECT_EQ(chip.writes_to(3).size(), setups);
  for (int i = 0; i < 3; ++i) TimerWork();
  EXPECT_GT(chip.writes_to(3).size(), setups);  // stopped, set up and started again
  EXPECT_EQ(g.inFlight, 0);
  EXPECT_EQ(send(100), common::SUCCESS);
  EXPECT_EQ(sent, 1u);
}

// The chip holds one frame at a time. A lone frame raises no interrupt (the
// next TransmitChain retires it); a frame that waits behind the one in
// flight turns the transmit interrupt on, and that one's completion hands
// it over. A completion nobody waited for does not claim a shared line.
TEST_F(QnUpper, OnlyAFrameWaitingBehindTheOneInFlightAsksForTheTransmitInterrupt) {
  open();
  chipSends = false;
  ASSERT_EQ(send(100), common::SUCCESS);
  EXPECT_EQ(chip.csr[7] & x4x::CSR5_TI, 0u);
  ASSERT_EQ(send(200), common::SUCCESS);
  EXPECT_EQ(chip.csr[7] & x4x::CSR5_TI, x4x::CSR5_TI);
  const uint8_t second = next_tx_of(g.txOldest);
  EXPECT_FALSE(g.tx[second].d.status & x4x::DES0_OWN);
  g.tx[g.txOldest].d.status = 0;  // the first has gone
  EXPECT_FALSE(interrupt(x4x::CSR5_TI));
  EXPECT_TRUE(g.tx[second].d.status & x4x::DES0_OWN);  // handed over
  EXPECT_EQ(g.inFlight, 1);
  EXPECT_EQ(chip.csr[7] & x4x::CSR5_TI, 0u);
  g.tx[second].d.status = 0;  // the second has gone: its status says so, no more
  g.resetPending = 0;
  EXPECT_TRUE(interrupt(x4x::CSR5_TI));  // another device on a shared line: passed on
  ASSERT_EQ(send(300), common::SUCCESS);  // retires the second, hands this one over
  EXPECT_EQ(g.inFlight, 1);
  EXPECT_EQ(chip.csr[7] & x4x::CSR5_TI, 0u);
  EXPECT_EQ(t.mss.MssFS, 3u);
}

// Frames sent from a ReceiveLookahead of frames the tick delivers (held
// back by IndicationOff): the second waits, and the tick turns the
// transmit interrupt on for it.
TEST_F(QnUpper, AFrameQueuedFromTheTicksDeliveryGetsTheTransmitInterrupt) {
  open();
  chipSends = false;
  IndicationOff();
  receive(60);
  interrupt(x4x::CSR5_RI | x4x::CSR5_NIS);
  EXPECT_TRUE(g_sizes.empty());
  IndicationOn();
  g_during = [this] {
    g_during = nullptr;
    EXPECT_EQ(send(100), common::SUCCESS);
    EXPECT_EQ(send(100), common::SUCCESS);
  };
  TimerWork();
  EXPECT_EQ(g_sizes, (std::vector<uint16_t>{60}));
  EXPECT_EQ(g.inFlight, 2);
  EXPECT_EQ(chip.csr[7] & x4x::CSR5_TI, x4x::CSR5_TI);
}

TEST_F(QnUpper, TransmitLengthsAndAnUnclaimedInterrupt) {
  open();
  EXPECT_EQ(send(1515), common::INVALID_PARAMETER);
  EXPECT_EQ(send(1514), common::SUCCESS);
  g.resetPending = 0;
  EXPECT_TRUE(interrupt(0));  // another device on a shared line: passed on
  // While closed the watchdogs leave the chip alone.
  ASSERT_EQ(general(common::GeneralRequestOp::CloseAdapter), common::SUCCESS);
  size_t writes = chip.log.size();
  g.txWatch = 5;
  for (int i = 0; i < 30; ++i) TimerWork();
  size_t csr6 = 0;
  for (size_t i = writes; i < chip.log.size(); ++i) csr6 += chip.log[i].write && chip.log[i].off == 0x30;
  EXPECT_EQ(csr6, 0u);
}

// A length field the chip reports beyond the receive buffer: the frame is
// dropped without a read past the buffer (on DOS a read past the pool runs
// off the end of the segment). The pool here ends where readable memory
// does; the buffer goes back to the chip and the next frame goes up.
TEST_F(QnUpper, ALengthFieldBeyondTheBufferIsDroppedWithoutReadingPastIt) {
  const size_t page = 4096, poolPages = (kPoolSize + page - 1) / page * page, guard = 0x10000;
  uint8_t* map = static_cast<uint8_t*>(mmap(nullptr, poolPages + guard, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map + poolPages, guard, PROT_NONE), 0);
  g.pool = map + poolPages - kPoolSize;
  open();
  const uint8_t last = kRxCount - 1;
  for (uint16_t field : {uint16_t(0x7FFE), uint16_t(0x0800), uint16_t(1519)}) {
    SCOPED_TRACE(field);
    g_sizes.clear();
    g.rxCur = rxNext = last;
    g.rx[last].d.status = uint32_t(field) << 16 | x4x::RDES0_FS | x4x::RDES0_LS;
    rxNext = 0;
    receive(60);
    EXPECT_FALSE(interrupt(x4x::CSR5_RI | x4x::CSR5_NIS));
    EXPECT_EQ(g_sizes, (std::vector<uint16_t>{60}));
    EXPECT_TRUE(g.rx[last].d.status & x4x::DES0_OWN);
    EXPECT_EQ(g.indOff, 0);
  }
  munmap(map, poolPages + guard);
}

}  // namespace
