// The TRM881X upper edge on the host: the receive filter with promiscuous
// mode, the TCP checksum fix-up, TransferData at and past the frame's
// end, the indication gate after a status indication answered with
// Indicate = 0, and the statistics clock. The protocol is the test: its
// memory and the frames lie in rt::host_memory().
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <rt/far.h>
#include <rt/io.h>

#include "core/trm.h"
#include "fake_trm.h"

namespace {
using namespace trm;
using common::FarAddr;

constexpr FarAddr kIndicate = FarAddr::of(0xF000, 0);
std::vector<uint16_t> g_indicated;
std::vector<uint16_t> g_status;
uint8_t g_answerIndicate = 0xFF;
int g_masked = 0;

uint8_t* lin(uint32_t l) { return rt::host_memory() + l; }
FarAddr far_at(uint32_t l) { return FarAddr::of(uint16_t(l >> 4), uint16_t(l & 15)); }
}  // namespace

namespace trm {
FarAddr FarOf(const void* p) {
  if (p == &g.indicate) return kIndicate;
  uint32_t l = uint32_t(static_cast<const uint8_t*>(p) - rt::host_memory());
  return far_at(l);
}
uint16_t Upcall(FarAddr target, const void* args, uint16_t) {
  if (target.off == 0x10) g_indicated.push_back(static_cast<const common::ReceiveLookaheadArgs*>(args)->FrameSize);
  if (target.off == 0x1C) g_status.push_back(static_cast<const common::StatusIndicationArgs*>(args)->Opcode);
  if (target.off == 0x10 || target.off == 0x1C) g.indicate = g_answerIndicate;
  return 0;
}
void HookAdapterIrq() {}
void MaskAdapterIrq() { ++g_masked, g.flags |= 4; }
void UnmaskAdapterIrq() { g_masked = 0, g.flags &= ~4; }
void EndOfInterrupt() {}
}  // namespace trm

namespace {

class TrmUpper : public ::testing::Test {
 protected:
  fake::Trm chip;
  void SetUp() override {
    chip.install();
    g = State{};
    t = Tables{};
    g_dev = Device{};
    g_dev.cfgAddress = chip.cfgAddress;
    InitUpper();
    g.fixChecksum = 1;
    // The protocol's lower dispatch: slots named by their offsets.
    for (int i = 0; i < 8; ++i) reinterpret_cast<FarAddr*>(&g.lower)[i] = FarAddr::of(0x7000, uint16_t(4 * i));
    const uint8_t me[6] = {0x02, 0, 0, 0, 0, 1};
    memcpy(t.msc.MscCurrStnAdr, me, 6);
    g_indicated.clear(), g_status.clear();
    g_answerIndicate = 0xFF;
    g_masked = 0;
  }
  uint8_t* frame(uint32_t at, const std::vector<uint8_t>& dst, uint16_t len) {
    uint8_t* f = lin(at);
    memset(f, 0x5A, len);
    memcpy(f, dst.data(), 6);
    return f;
  }
  unsigned offer(const std::vector<uint8_t>& dst) {
    g_indicated.clear();
    IndicateReceive(frame(0x40000, dst, 64), 64);
    return unsigned(g_indicated.size());
  }
};

TEST_F(TrmUpper, TheReceiveFilter) {
  const std::vector<uint8_t> me = {0x02, 0, 0, 0, 0, 1}, other = {0x02, 0, 0, 0, 0, 2},
                             bc = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, joined = {0x01, 0, 0x5E, 1, 2, 3},
                             unjoined = {0x01, 0, 0x5E, 7, 8, 9};
  t.mss.MssFilter = 1;
  EXPECT_EQ(offer(me), 1u);
  EXPECT_EQ(offer(other), 0u);
  EXPECT_EQ(offer(bc), 0u);
  EXPECT_EQ(offer(unjoined), 1u);  // an empty list takes every group
  t.mcb.McbCnt = 1;
  memcpy(t.mcb.McbAddrs[0].Addr, joined.data(), 6);
  EXPECT_EQ(offer(joined), 1u);
  EXPECT_EQ(offer(unjoined), 0u);
  t.mss.MssFilter = 3;
  EXPECT_EQ(offer(bc), 1u);
  // Promiscuous: everything, whatever the list holds.
  t.mss.MssFilter = 4;
  EXPECT_EQ(offer(other), 1u);
  EXPECT_EQ(offer(unjoined), 1u);
  EXPECT_EQ(offer(bc), 1u);
}

// IPv4 TCP: an FFFFh checksum becomes 0 in a first fragment only, and a
// header that would lie past the frame is not touched.
TEST_F(TrmUpper, TheTcpChecksumFixUp) {
  auto tcp = [](uint16_t len, uint8_t ihl, uint16_t fragment) {
    std::vector<uint8_t> f(len, 0x11);
    f[12] = 0x08, f[13] = 0x00, f[14] = uint8_t(0x40 | ihl), f[23] = 6;
    f[20] = uint8_t(fragment >> 8), f[21] = uint8_t(fragment);
    unsigned at = 14 + 4 * ihl + 16;
    if (at + 1 < len) f[at] = f[at + 1] = 0xFF;
    return f;
  };
  auto sum_at = [](const std::vector<uint8_t>& f, uint8_t ihl) {
    unsigned at = 14 + 4 * ihl + 16;
    return unsigned(f[at] << 8 | f[at + 1]);
  };
  std::vector<uint8_t> first = tcp(80, 5, 0x4000);  // DF, offset 0
  FixTcpChecksum(first.data(), 80);
  EXPECT_EQ(sum_at(first, 5), 0u);
  std::vector<uint8_t> later = tcp(80, 5, 0x00B9);  // offset 185 x 8
  FixTcpChecksum(later.data(), 80);
  EXPECT_EQ(sum_at(later, 5), 0xFFFFu);
  std::vector<uint8_t> more = tcp(80, 5, 0x2000);  // MF set, offset 0: still the first
  FixTcpChecksum(more.data(), 80);
  EXPECT_EQ(sum_at(more, 5), 0u);
  // IHL 15: the field would be at 14 + 60 + 16 = 90, past a 64-byte frame.
  std::vector<uint8_t> shortf = tcp(96, 15, 0), copy;
  copy = shortf;
  FixTcpChecksum(shortf.data(), 64);
  EXPECT_EQ(shortf, copy);
}

TEST_F(TrmUpper, TransferDataCopiesWhatIsLeftAndNothingPastTheEnd) {
  uint8_t* f = frame(0x40000, {0x02, 0, 0, 0, 0, 1}, 64);
  for (int i = 0; i < 64; ++i) f[i] = uint8_t(i);
  g.frame = f;
  g.frameLen = 64;
  g.lookahead = 256;
  struct Case {
    uint16_t offset, copied;
  };
  for (Case c : {Case{0, 40}, Case{30, 34}, Case{64, 0}, Case{200, 0}}) {
    SCOPED_TRACE(c.offset);
    memset(lin(0x50000), 0xEE, 64);
    auto* desc = reinterpret_cast<common::TDBufDesc*>(lin(0x51000));
    desc->TDDataCount = 1;
    desc->TDDataBlk[0].TDDataLen = 40;
    desc->TDDataBlk[0].TDDataPtr = far_at(0x50000);
    common::TransferDataArgs a{};
    a.TDBufDescPtr = far_at(0x51000);
    a.FrameOffset = c.offset;
    a.BytesCopied = far_at(0x52000);
    EXPECT_EQ(DoTransferData(a), common::SUCCESS);
    EXPECT_EQ(rt::far_read16(rt::FarPtr(a.BytesCopied.seg, a.BytesCopied.off)), c.copied);
    for (int i = 0; i < 64; ++i)
      EXPECT_EQ(lin(0x50000)[i], i < c.copied ? uint8_t(c.offset + i) : 0xEE) << i;
  }
  g.lookahead = 100;
  common::TransferDataArgs a{};
  a.TDBufDescPtr = far_at(0x51000);
  a.FrameOffset = 150;
  a.BytesCopied = far_at(0x52000);
  EXPECT_EQ(DoTransferData(a), common::INVALID_PARAMETER);
}

// An Interrupt request's status indication answered with Indicate = 0
// keeps the line masked only until IndicationOn.
TEST_F(TrmUpper, IndicationOnOpensTheLineAStatusIndicationClosed) {
  g_dev.statusBlock = new uint16_t[40]();
  g_dev.started = 1;
  common::GeneralRequestsArgs r{};
  r.Opcode = common::GeneralRequestOp::Interrupt;
  EXPECT_EQ(DoGeneralRequests(r), common::SUCCESS);
  EXPECT_NE(chip.regs[REG_COALESCE_MODE] & COALESCE_NOW, 0u);
  g_answerIndicate = 0;
  g_dev.statusBlock[0] = STATUS_UPDATED;
  EXPECT_EQ(InterruptBody(), 0);
  EXPECT_EQ(g_status, std::vector<uint16_t>{common::StatusIndicationOp::Interrupt});
  EXPECT_TRUE(g.flags & 4);
  EXPECT_EQ(g.indOff, 1);
  EXPECT_EQ(DoIndicationOn(), common::SUCCESS);
  EXPECT_FALSE(g.flags & 4);
  EXPECT_EQ(g.indOff, 0);
  delete[] g_dev.statusBlock;
  g_dev.statusBlock = nullptr;
}

TEST_F(TrmUpper, ClearStatisticsTurnsTicksIntoSecondsWithoutOverflow) {
  for (uint32_t ticks : {0u, 18u, 36413u, 2147483u, 3000000u, 0xFFFFFFFFu}) {
    uint64_t want = uint64_t(ticks) * 2000 / 36413;
    EXPECT_EQ(TicksToSeconds(ticks), uint32_t(want)) << ticks;
  }
}

}  // namespace
