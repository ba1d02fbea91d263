// The VLNODE upper edge and frame path on the host: the test plays the
// chip on the rings (takes owned transmit descriptors, fills receive
// descriptors) and the protocol behind the upcalls. Rings, buffers and
// the protocol's memory lie in rt::host_memory(), so far addresses are
// real segment:offset pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <ndis/irq.h>
#include <rt/far.h>

#include "core/vlnode.h"
#include "fake_x4x.h"
#include "x4x_host.h"

// These two definitions, and those in namespace vl below, replace the parts of the driver that
// touch the machine. They stand outside the unnamed namespace because the driver code must link to
// them.
ndis::irq::Hook vl_adapter_hook;
namespace ndis::irq {
void eoi(uint8_t) {}
}  // namespace ndis::irq

namespace {

using namespace vl;
using common::FarAddr;

// Segment 2000h is linear 20000h and 5000h is linear 50000h. The receive buffers, the highest of
// the driver's blocks, end at 20000h + 10000h + 30 * 1536 = 3B400h, so the protocol's memory does
// not overlap them.
constexpr uint16_t kRingSeg = 0x2000;  // rings and buffers
constexpr uint16_t kProtSeg = 0x5000;  // the protocol's memory
// A marker address that stands for g.indicate. Nothing in the test reads or writes through it, as
// Upcall sets the variable directly.
constexpr FarAddr kIndicate = FarAddr::of(0xF000, 0);

// look is a copy, because the driver gives the receive buffer back to the chip once the indication
// returns.
struct Indication {
  uint16_t frameSize, bytesAvail;
  std::vector<uint8_t> look;
};
std::vector<Indication> g_ind;
unsigned g_completes;
std::function<void()> g_during;  // runs inside ReceiveLookahead
// Non-zero lets the driver go on to the next frame; 0 holds further frames back until
// IndicationOn.
uint8_t g_answer = 0xFF;         // the Indicate byte the protocol leaves

using x4xtest::at;
using x4xtest::lin;

}  // namespace

namespace vl {
FarAddr FarOf(const void* p) {
  return p == &g.indicate ? kIndicate : x4xtest::far_in_host(p);
}
// The two upcalls are told apart by offset alone, 18h and 1Ch, so these must match the addresses
// that setup() puts into g.lower.
uint16_t Upcall(FarAddr target, const void* args, uint16_t) {
  if (target.off == 0x18) {
    auto a = *static_cast<const common::ReceiveLookaheadArgs*>(args);
    const uint8_t* b = at(a.Buffer);
    g_ind.push_back({a.FrameSize, a.BytesAvail, std::vector<uint8_t>(b, b + a.BytesAvail)});
    // Runs while the driver is still inside the indication, the only time at which TransferData
    // can be tried on the frame. The answer is stored afterwards, as a protocol would leave it on
    // return.
    if (g_during) g_during();
    g.indicate = g_answer;
  } else if (target.off == 0x1C) {
    ++g_completes;
  }
  return 0;
}
void HookAdapterIrq() { g.hooked = 1; }
void UnmaskIrq() {}
void Say(const char*) {}
}  // namespace vl

namespace {

// The fixture holds the chip's side of both rings. send() and receive() put work in, serve_tx()
// and interrupt() let the chip and the driver act on it, and results are read from wire, g_ind and
// the statistics. Nothing runs by itself, so the order of these calls in a test is the order of
// events.
class VlUpper : public ::testing::Test {
 protected:
  fake::X4x chip;
  std::vector<std::vector<uint8_t>> wire;  // frames the chip sent
  uint8_t rxNext = 0;                      // the chip's next receive descriptor
  uint8_t txChip = 0;                      // the chip's next transmit descriptor
  // The number of writes to CSR4 and CSR3 seen so far. A higher number later means the driver has
  // loaded a list base again, and the chip's position goes back to descriptor 0.
  size_t txBases = 0, rxBases = 0;

  void SetUp() override { setup(KIND_21140, 5, 10); }
  void TearDown() override { fake::g_delays = {}; }

  // Puts the driver's globals back to a fresh, bound and open state, so a test can call it again
  // for each case. It does not clear wire; a test that compares sent frames over several rounds
  // must do so itself.
  void setup(uint8_t kind, uint8_t txc, uint8_t rxc) {
    // The old hook holds a pointer to a fixture, so it is dropped first here and again in
    // TearDown, before the fixture goes away.
    fake::g_delays = {};
    g_ind.clear();
    g_completes = 0;
    g_during = nullptr;
    g_answer = 0xFF;
    g = State{};
    t = Tables{};
    g_chip = Chip{};
    g_chip.kind = kind;
    chip.window = WindowOf(kind);
    chip.install();
    x4x::g_io.base = chip.base;
    x4x::g_io.window = WindowOf(kind);
    // These 64 KB cover both rings and the transmit buffers. The receive buffers begin right after
    // them and keep their old bytes.
    std::memset(lin(kRingSeg << 4), 0, 0x10000);
    g.txCount = txc;
    g.rxCount = rxc;
    uint8_t* base = lin(kRingSeg << 4);
    g.tx = reinterpret_cast<Desc*>(base);
    // Each ring has room for 30 descriptors of 32 bytes: 960 bytes each, 1920 together, which
    // stays below the first transmit buffer at offset 800h (2048).
    g.rx = reinterpret_cast<Desc*>(base + 32 * 30);
    for (uint8_t i = 0; i < 30; ++i) {
      g.txBuf[i] = base + 0x800 + i * 1536;
      g.rxBuf[i] = base + 0x10000 + i * 1536;
    }
    rxNext = 0;
    txChip = 0;
    txBases = chip.writes_to(4).size();
    rxBases = chip.writes_to(3).size();
    // Only values to compare with CSR3 and CSR4 later. The test's chip reaches rings and buffers
    // through the pointers in g, not through these addresses.
    g.txPhys = 0x00120000;
    g.rxPhys = 0x00121000;
    // Comes after the counts, ring pointers, buffers and physical addresses are set, since the
    // rings are built from them.
    ResetRings();
    t.mss.MssStatus = 7 | common::MssStatusBit::Bound | common::MssStatusBit::Open;
    t.mss.MssFilter = 3;
    g.lower.PldRcvLkAhead = FarAddr::of(0x1000, 0x18);
    g.lower.PldIndComplete = FarAddr::of(0x1000, 0x1C);
    const uint8_t station[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(t.msc.MscCurrStnAdr, station, 6);
    g_chip.csr7 = kCsr7Running;
    // Driver code that waits in a short delay gets a chip that works meanwhile, so a descriptor it
    // waits for can finish.
    fake::g_delays.onShort = [this] { serve_tx(); };
  }

  // The chip: every owned transmit descriptor goes out (setup frames are
  // taken, not sent).
  // The chip walks the ring from the list base (CSR4) on, and stops at a
  // descriptor it does not own.
  void serve_tx() {
    size_t bases = chip.writes_to(4).size();
    if (bases != txBases) txChip = 0, txBases = bases;
    // Ends even on a full ring: each pass clears the OWN bit of the descriptor it took, so after
    // one lap the chip meets one it does not own.
    for (;; txChip = uint8_t((txChip + 1) % g.txCount)) {
      uint8_t i = txChip;
      Desc& d = g.tx[i];
      if (!(d.d.status & x4x::DES0_OWN)) break;
      if (!(d.d.control & x4x::TDES1_SET)) {
        // The low 11 bits hold the length, and the whole frame lies in the one buffer of its
        // descriptor.
        uint16_t n = uint16_t(d.d.control & 0x7FF);
        wire.emplace_back(g.txBuf[i], g.txBuf[i] + n);
      }
      // Clearing the whole word returns the descriptor to the driver with no error bits, so the
      // frame counts as sent.
      d.d.status = 0;
    }
  }

  // Splits the frame as a protocol would, the first immed bytes as immediate data and the rest as
  // one block. The frame must be at least immed bytes long, or the block's length would wrap.
  uint16_t send(const std::vector<uint8_t>& frame, uint16_t immed = 14) {
    // TxBufDesc at 5000:0000, immediate bytes at 5000:0100, data at 5000:0200.
    common::TxBufDesc d{};
    d.TxImmedLen = immed;
    d.TxImmedPtr = FarAddr::of(kProtSeg, 0x100);
    std::memcpy(at(d.TxImmedPtr), frame.data(), immed);
    d.TxDataCount = 1;
    d.TxDataBlk[0].TxDataLen = uint16_t(frame.size() - immed);
    d.TxDataBlk[0].TxDataPtr = FarAddr::of(kProtSeg, 0x200);
    std::memcpy(at(d.TxDataBlk[0].TxDataPtr), frame.data() + immed, frame.size() - immed);
    std::memcpy(at(FarAddr::of(kProtSeg, 0)), &d, sizeof d);
    common::TransmitChainArgs a{};
    a.TxBufDescPtr = FarAddr::of(kProtSeg, 0);
    return TransmitChain(a);
  }

  // The chip: a received frame of len bytes (FCS included) in the next
  // descriptors, with extra status bits.
  void receive(const std::vector<uint8_t>& frame, uint32_t extra = 0, bool goodFcs = true) {
    size_t bases = chip.writes_to(3).size();  // the chip starts again at the list base
    if (bases != rxBases) rxNext = 0, rxBases = bases;
    uint8_t& next = rxNext;
    std::vector<uint8_t> f = frame;
    // The FCS goes behind the frame low byte first. Flipping one bit of it is enough for a bad
    // frame.
    uint32_t fcs = x4x::Crc32(f.data(), uint16_t(f.size()));
    if (!goodFcs) fcs ^= 1;
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(fcs >> (8 * i)));
    Desc& d = g.rx[next];
    std::memcpy(g.rxBuf[next], f.data(), std::min<size_t>(f.size(), 1536));
    // Writing the status without OWN hands the descriptor to the driver. The length includes the
    // FCS, so a 60-byte frame gives 64 in the upper half. The old OWN bit is not looked at, so a
    // test must not queue more frames than the ring holds.
    d.d.status = uint32_t(f.size()) << 16 | x4x::RDES0_FS | x4x::RDES0_LS | extra;
    next = uint8_t((next + 1) % g.rxCount);
  }
  void interrupt(uint32_t st = x4x::CSR5_RI) {
    chip.csr[5] = st;
    AdapterIsr();
  }
  // Byte i is i * 7 + 3 modulo 256, so shifted or swapped data doesn't compare equal. The first
  // byte is then replaced to choose the address type: 00h unicast, 01h multicast, FFh for the
  // broadcast case.
  static std::vector<uint8_t> frame(size_t n, uint8_t first = 0x00) {
    std::vector<uint8_t> f(n);
    for (size_t i = 0; i < n; ++i) f[i] = uint8_t(i * 7 + 3);
    f[0] = first;
    return f;
  }
};

TEST_F(VlUpper, TwoHundredFramesBackToBackOnEveryRingSize) {
  for (uint8_t txc : {1, 5}) {
    SCOPED_TRACE(int(txc));
    setup(KIND_21140, txc, 10);
    wire.clear();
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 200; ++i) {
      // Lengths run from 60 to 1514 and wrap: frame 39 has 60 + 1443 = 1503 bytes, frame 40 has 60
      // + 1480 % 1455 = 85. The number in byte 1 ties each frame to its place in the order.
      auto f = frame(60 + (i * 37) % 1455);
      f[1] = uint8_t(i);
      uint16_t st = send(f);
      if (st == common::OUT_OF_RESOURCE) {  // the chip catches up, then it goes
        serve_tx();
        st = send(f);
      }
      ASSERT_EQ(st, common::SUCCESS) << i;
      sent.push_back(f);
      // The chip falls behind on purpose. With one buffer, frame 2 finds frame 1 still queued and
      // takes the path through OUT_OF_RESOURCE.
      if (i % 3 == 0) serve_tx();
    }
    serve_tx();
    ASSERT_EQ(wire.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(wire[i], sent[i]) << i;
    // The last frames are sent but not yet counted; this interrupt makes the driver reclaim them,
    // which brings the count to 200 and frees the whole ring.
    interrupt(x4x::CSR5_TI);
    EXPECT_EQ(t.mss.MssFS, 200u);
    EXPECT_EQ(g.txFree, txc);
  }
}

// Data frames ask for no completion interrupt: the frames the chip has sent
// are counted by UpdateStatistics, by a TransmitChain that finds the ring
// full and before CloseAdapter resets the ring.
TEST_F(VlUpper, SentFramesCountWithoutACompletionInterrupt) {
  setup(KIND_21140, 5, 10);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(send(frame(60 + i)), common::SUCCESS);
  for (uint8_t i = 0; i < 3; ++i) {
    // Apart from the length, just these three bits may be set. A completion interrupt bit would
    // make the comparison fail.
    EXPECT_EQ(g.tx[i].d.control & ~0x7FFu, x4x::TDES1_LS | x4x::TDES1_FS | x4x::TDES1_TCH) << int(i);
    EXPECT_EQ(g.tx[i].d.control & 0x7FFu, 60u + i);
  }
  serve_tx();
  EXPECT_EQ(t.mss.MssFS, 0u);
  common::GeneralRequestsArgs a{};
  a.Opcode = common::GeneralRequestOp::UpdateStatistics;
  ASSERT_EQ(GeneralRequests(a), common::SUCCESS);
  EXPECT_EQ(t.mss.MssFS, 3u);
  // 60 + 61 + 62 bytes; the FCS is not part of the count.
  EXPECT_EQ(t.mss.MssFSByt, 183u);
  EXPECT_EQ(g.txFree, 5);
  // A full ring: the next TransmitChain reclaims (and counts) first.
  ASSERT_EQ(send(frame(70, 0x01)), common::SUCCESS);
  // One frame of 70 and four of 80 bytes fill all five descriptors. The chip then sends them, but
  // the count stays at 3 until the next send looks at the ring.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(send(frame(80)), common::SUCCESS);
  EXPECT_EQ(g.txFree, 0);
  serve_tx();
  EXPECT_EQ(t.mss.MssFS, 3u);
  ASSERT_EQ(send(frame(90)), common::SUCCESS);
  // 3 + 5 frames: the 90-byte frame itself is only queued, which is also why 4 descriptors and not
  // 5 are free.
  EXPECT_EQ(t.mss.MssFS, 8u);
  EXPECT_EQ(t.mss.MssFSMC, 1u);
  EXPECT_EQ(g.txFree, 4);
  // CloseAdapter resets the ring: what the chip sent counts first.
  serve_tx();
  g_chip.phyKind = PHY_MII;  // a PHY that answers its reset at once
  chip.phys[1].reg[1] = MII_STAT_LINK;
  a.Opcode = common::GeneralRequestOp::CloseAdapter;
  ASSERT_EQ(GeneralRequests(a), common::SUCCESS);
  EXPECT_EQ(t.mss.MssFS, 9u);
}

TEST_F(VlUpper, AFullRingAnswersOutOfResourceUntilTheChipIsDone) {
  setup(KIND_21140, 1, 10);
  ASSERT_EQ(send(frame(60)), common::SUCCESS);
  EXPECT_EQ(send(frame(60)), common::OUT_OF_RESOURCE);
  serve_tx();
  EXPECT_EQ(send(frame(60)), common::SUCCESS);
}

// 1514 bytes is the longest frame without its FCS, and 64 the most immediate bytes, so 1515 and 65
// are the first values refused. The last call passes a descriptor with no immediate bytes and no
// data blocks.
TEST_F(VlUpper, TransmitLengthsAreChecked) {
  EXPECT_EQ(send(frame(1515)), common::INVALID_PARAMETER);
  EXPECT_EQ(send(frame(1514)), common::SUCCESS);
  EXPECT_EQ(send(frame(100), 65), common::INVALID_PARAMETER);
  common::TxBufDesc d{};
  std::memcpy(at(FarAddr::of(kProtSeg, 0)), &d, sizeof d);
  common::TransmitChainArgs a{};
  a.TxBufDescPtr = FarAddr::of(kProtSeg, 0);
  EXPECT_EQ(TransmitChain(a), common::INVALID_PARAMETER);
}

TEST_F(VlUpper, ReceiveTable) {
  auto bc = frame(64, 0xFF);
  std::memset(bc.data(), 0xFF, 6);
  struct Case {
    const char* what;
    std::vector<uint8_t> f;
    uint32_t extra;
    bool goodFcs;
    uint16_t filter;
    bool indicated;
    uint32_t crcErrors;
  };
  // The two runts carry the same status bits and differ only in their FCS bytes, so the driver has
  // to check the FCS itself to count one as a CRC error and not the other. Filter bit 1 takes
  // directed and multicast frames, 2 broadcast, 4 everything.
  const Case cases[] = {
      {"60 bytes", frame(60), 0, true, 1, true, 0},
      {"1514 bytes", frame(1514), 0, true, 1, true, 0},
      {"1515 bytes", frame(1515), 0, true, 1, false, 0},
      {"runt with a bad CRC", frame(40), x4x::RDES0_ES | x4x::RDES0_RF, false, 1, false, 1},
      {"runt with a good CRC", frame(40), x4x::RDES0_ES | x4x::RDES0_RF, true, 1, false, 0},
      {"CRC error", frame(100), x4x::RDES0_ES | x4x::RDES0_CE, false, 1, false, 1},
      {"broadcast, filter 1", bc, 0, true, 1, false, 0},
      {"broadcast, filter 2", bc, 0, true, 2, true, 0},
      {"broadcast, promiscuous", bc, 0, true, 4, true, 0},
      {"multicast", frame(80, 0x01), 0, true, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setup(KIND_21140, 5, 10);
    t.mss.MssFilter = c.filter;
    receive(c.f, c.extra, c.goodFcs);
    interrupt();
    ASSERT_EQ(g_ind.size(), c.indicated ? 1u : 0u);
    EXPECT_EQ(t.mss.MssRFCRC, c.crcErrors);
    if (c.indicated) {
      // The descriptor's length was 4 more; the protocol must see the frame without its FCS.
      EXPECT_EQ(g_ind[0].frameSize, c.f.size());
      EXPECT_EQ(g_ind[0].bytesAvail, c.f.size());
      EXPECT_TRUE(std::equal(c.f.begin(), c.f.end(), g_ind[0].look.begin()));
      EXPECT_EQ(g_completes, 1u);
    }
    EXPECT_TRUE(g.rx[0].d.status & x4x::DES0_OWN);  // given back either way
  }
  // A broadcast dropped by filter 1 counts as multicast only.
  setup(KIND_21140, 5, 10);
  t.mss.MssFilter = 1;
  receive(bc);
  interrupt();
  EXPECT_EQ(t.mss.MssFRMC, 1u);
  EXPECT_EQ(t.mss.MssFRBC, 0u);
  EXPECT_EQ(t.mss.MssFR, 0u);
}

TEST_F(VlUpper, TransferDataCopiesWhatTheBlocksHoldAndTheFrameStaysUntilTheIndicationReturns) {
  auto f = frame(200);
  // Both start with values that fail the checks below, so an indication that never runs the
  // callback can't pass.
  uint16_t copied = 0xFFFF;
  bool ownedDuring = true;
  g_during = [&] {
    common::TDBufDesc d{};
    d.TDDataCount = 2;
    d.TDDataBlk[0].TDDataLen = 50;
    d.TDDataBlk[0].TDDataPtr = FarAddr::of(kProtSeg, 0x400);
    d.TDDataBlk[1].TDDataLen = 30;
    d.TDDataBlk[1].TDDataPtr = FarAddr::of(kProtSeg, 0x500);
    std::memcpy(at(FarAddr::of(kProtSeg, 0x300)), &d, sizeof d);
    // The second pass asks for the same offset and must give the same bytes: TransferData keeps no
    // position between calls.
    for (int pass = 0; pass < 2; ++pass) {  // several TransferData per indication
      common::TransferDataArgs a{};
      a.TDBufDescPtr = FarAddr::of(kProtSeg, 0x300);
      a.FrameOffset = 14;
      a.BytesCopied = FarAddr::of(kProtSeg, 0x600);
      ASSERT_EQ(TransferData(a), common::SUCCESS);
      copied = uint16_t(at(a.BytesCopied)[0] | at(a.BytesCopied)[1] << 8);
    }
    ownedDuring = g.rx[0].d.status & x4x::DES0_OWN;
  };
  receive(f);
  interrupt();
  ASSERT_EQ(g_ind.size(), 1u);
  // The blocks hold 50 + 30 bytes, less than the 186 left after offset 14. The second block
  // therefore continues at byte 14 + 50 = 64.
  EXPECT_EQ(copied, 80);
  EXPECT_EQ(std::memcmp(at(FarAddr::of(kProtSeg, 0x400)), f.data() + 14, 50), 0);
  EXPECT_EQ(std::memcmp(at(FarAddr::of(kProtSeg, 0x500)), f.data() + 64, 30), 0);
  EXPECT_FALSE(ownedDuring);
  EXPECT_TRUE(g.rx[0].d.status & x4x::DES0_OWN);
}

TEST_F(VlUpper, FramesWaitWhileIndicationsAreOff) {
  IndicationOff();
  receive(frame(60));
  receive(frame(61));
  interrupt();
  EXPECT_TRUE(g_ind.empty());
  IndicationOn();
  // IndicationOn alone delivers nothing in this test; the waiting frames go up when the service
  // routine runs next.
  interrupt();
  ASSERT_EQ(g_ind.size(), 2u);
  EXPECT_EQ(g_ind[0].frameSize, 60);
  EXPECT_EQ(g_ind[1].frameSize, 61);
  // A protocol that answers Indicate 0 gets nothing more until IndicationOn.
  g_answer = 0;
  receive(frame(62));
  receive(frame(63));
  interrupt();
  // The 62-byte frame goes up and its answer of 0 stops the loop, so the count is 2 + 1. The
  // 63-byte frame waits in the ring and makes it 4 later.
  EXPECT_EQ(g_ind.size(), 3u);
  g_answer = 0xFF;
  IndicationOn();
  interrupt();
  EXPECT_EQ(g_ind.size(), 4u);
}

TEST_F(VlUpper, CloseThenOpenRestoresRingsFilterAndMedia) {
  g_chip.phyKind = PHY_MII;
  chip.phys[1].reg[1] = MII_STAT_LINK;
  chip.phys[1].reg[5] = 0x0101;
  SetMedia(MEDIA_100TX_FD, false);
  // One frame each way moves both rings off their first descriptor, so the checks below show a
  // real reset and not the starting state.
  ASSERT_EQ(send(frame(60)), common::SUCCESS);
  serve_tx();
  receive(frame(60));
  interrupt();
  // Includes the promiscuous bit, which lets the CSR6 check below see that the filter came back.
  t.mss.MssFilter = 7;
  common::GeneralRequestsArgs a{};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    a.Opcode = common::GeneralRequestOp::CloseAdapter;
    ASSERT_EQ(GeneralRequests(a), common::SUCCESS);
    a.Opcode = common::GeneralRequestOp::OpenAdapter;
    ASSERT_EQ(GeneralRequests(a), common::SUCCESS);
    EXPECT_EQ(chip.csr[3], g.rxPhys);
    EXPECT_EQ(chip.csr[4], g.txPhys);
    EXPECT_EQ(g.rxCur, 0);
    EXPECT_EQ(g.txFree, g.txCount - 0);
    uint32_t csr6 = chip.csr[6];
    EXPECT_EQ(csr6 & 0x03CC0200u, 0x020C0200u) << std::hex << csr6;  // media
    EXPECT_EQ(csr6 & (x4x::CSR6_SR | x4x::CSR6_ST | x4x::CSR6_PR), x4x::CSR6_SR | x4x::CSR6_ST | x4x::CSR6_PR);
    EXPECT_EQ(chip.csr[7], kCsr7Running);
    // The driver has loaded CSR3 again, so receive() starts at descriptor 0, where the driver's
    // rxCur also stands. A frame that arrives proves the two agree.
    receive(frame(70));
    interrupt();
    EXPECT_EQ(g_ind.back().frameSize, 70);
  }
}

TEST_F(VlUpper, Pvrnd2RelinksAfterALossOnTheTimer) {
  for (Build b : {Build::Vlnode, Build::Pvrnd2}) {
    SCOPED_TRACE(int(b));
    setup(KIND_21140, 5, 10);
    g_chip.build = b;
    g_chip.phyKind = PHY_MII;
    chip.phys[1].reg[1] = MII_STAT_LINK;
    chip.phys[1].reg[5] = 0x0101;
    SetMedia(MEDIA_100TX_FD, false);
    // This tick sees the link up, so that the next one is a change from up to down.
    interrupt(x4x::CSR5_GTE);
    chip.phys[1].reg[1] = 0;  // the link goes
    interrupt(x4x::CSR5_GTE);
    bool pv = b == Build::Pvrnd2;
    EXPECT_EQ(chip.csr[14], pv ? 0xFFF3FFFFu : 0u);
    EXPECT_EQ(chip.csr[13], pv ? 1u : 0u);
    chip.phys[1].reg[1] = MII_STAT_LINK;  // back, with a 10 Mb/s full-duplex partner
    // Bit 40h offers 10BASE-T full duplex, where 0101h before offered 100BASE-TX full duplex. Only
    // a build that negotiates again ends in the new medium; Vlnode keeps the one it had.
    chip.phys[1].reg[5] = 0x0041;
    interrupt(x4x::CSR5_GTE);
    EXPECT_EQ(g_chip.media, pv ? MEDIA_10T_FD : MEDIA_100TX_FD);
    EXPECT_EQ(g.linkLost, 0);
  }
}

}  // namespace
