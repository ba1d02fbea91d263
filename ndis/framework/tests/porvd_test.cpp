// PORVD's framework and NE2000-type chip layer against a fake DP8390 card
// and a recording protocol.
#include <gtest/gtest.h>

#include <memory>

#include "fake_ne2000.h"
#include "fake_port.h"
#include "framework/chip.h"
#include "framework/fw.h"
#include "framework/ne2000_layer.h"

namespace {

using namespace common;
// Runs the chip layer through its protocol, interrupt and timer entries while the fake card
// answers the ports at kIo. A typical test binds, sets a packet filter, gives the card a frame or
// the driver a request, and then calls interrupt or TimerTick by hand, because nothing here raises
// an interrupt by itself. The results show in three places: the upcalls recorded in fake::g, the
// registers and sent frames of the card, and the statistics in fw::t. Received frames and
// completed transmissions reach the protocol only after one of those calls.
constexpr uint16_t kIo = 0xC000;
const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

std::vector<uint8_t> frame(uint16_t n, uint8_t seed) {
  std::vector<uint8_t> f(n);
  // Neighbouring bytes differ by 7 modulo 256, so a lost, doubled or shifted byte shows up in a
  // comparison. The length must be at least 1, because the first byte is overwritten below.
  for (uint16_t i = 0; i < n; ++i) f[i] = uint8_t(seed + i * 7);
  f[0] = 0xFF;  // broadcast
  return f;
}

class Porvd : public ::testing::Test {
 protected:
  void SetUp() override { make(false); }
  // The hooks refer to the card, so they go before the fixture destroys it.
  void TearDown() override { rt::set_port_hooks(nullptr, nullptr, nullptr); }
  // A test may call this again to change the width. Recorder, card, port hooks and framework start
  // over in this order, so the framework is set up with the new card already behind the ports.
  void make(bool word) {
    fake::reset();
    card = std::make_unique<FakeNe>(word, kMac);
    fake::hook_ports(*card, kIo, 0x20);
    fw::reset();
    fw::g.ioBase = kIo;
    fw::g.irq = 11;
    fw::ne::card.resetWait = 1;
    fw::ne::card.overrideGiven = 0;
    fw::ne::SetupTransmitRecords();
  }
  void interrupt() {
    // True would mean that the interrupt belongs to someone else. Call this with an isr bit
    // pending on the card, as after a receive or a finished transmission.
    bool pass = fw::chip::AdapterIsr();
    EXPECT_FALSE(pass);
  }
  std::unique_ptr<FakeNe> card;
};

TEST_F(Porvd, BindReadsThePromOfByteAndWordWideCards) {
  for (bool word : {false, true}) {
    SCOPED_TRACE(word ? "word-wide" : "byte-wide");
    make(word);
    ASSERT_EQ(fake::bind(), SUCCESS);
    EXPECT_EQ(0, memcmp(fw::t.msc.MscPermStnAdr, kMac, 6));
    EXPECT_EQ(0, memcmp(fw::t.msc.MscCurrStnAdr, kMac, 6));
    EXPECT_EQ(0, memcmp(card->par, kMac, 6));
    // Card memory starts at page 0x40, so the ring ends after 8 KB on the byte-wide card and after
    // 16 KB on the word-wide one.
    EXPECT_EQ(card->pstop, word ? 0x80 : 0x60);
    // The two values differ in bit 0, which selects word transfers on the DP8390.
    EXPECT_EQ(card->dcr, word ? 0x49 : 0x48);
    // Bit 0x40 is not enabled, so the end of a remote DMA sets isr without asking for an
    // interrupt.
    EXPECT_EQ(card->imr, 0x3B);
    EXPECT_EQ(fake::g.hooks, 1u);
    EXPECT_EQ(fake::bind(), INVALID_FUNCTION);
  }
}

TEST_F(Porvd, ABadRamCellFailsBindAndALaterBindSucceeds) {
  // This is address 0x44D2, below the first ring page 0x4C, so the memory test has to cover the
  // transmit area as well as the ring.
  card->badCell = 0x4000 + 1234;
  EXPECT_EQ(fake::bind(), HARDWARE_FAILURE);
  EXPECT_NE(fake::g.printed.find("bad cells"), std::string::npos);
  EXPECT_FALSE(fw::bound());
  // A failed bind must not leave the interrupt hooked, or the later bind would hook it a second
  // time.
  EXPECT_EQ(fake::g.hooks, 0u);
  card->badCell = -1;
  EXPECT_EQ(fake::bind(), SUCCESS);
  EXPECT_TRUE(fw::bound());
}

TEST_F(Porvd, NothingIsIndicatedBeforeTheFirstPacketFilter) {
  ASSERT_EQ(fake::bind(), SUCCESS);
  card->receive(frame(100, 1));
  interrupt();
  EXPECT_TRUE(fake::calls(fake::kLookahead).empty());
  ASSERT_EQ(fake::request(GeneralRequestOp::SetPacketFilter, 3), SUCCESS);
  auto f = frame(200, 2);
  card->receive(f);
  interrupt();
  auto la = fake::calls(fake::kLookahead);
  ASSERT_EQ(la.size(), 1u);
  EXPECT_EQ(la[0].as<ReceiveLookaheadArgs>().FrameSize, 200);
  EXPECT_EQ(fake::calls(fake::kIndComplete).size(), 1u);
  // Two frames arrived but the one before the filter is not counted.
  EXPECT_EQ(fw::t.mss.MssFR, 1u);
}

TEST_F(Porvd, FramesThatWrapPastTheRingStopArriveWhole) {
  ASSERT_EQ(fake::bind(), SUCCESS);
  ASSERT_EQ(fake::request(GeneralRequestOp::SetPacketFilter, 3), SUCCESS);
  // The frames are all longer than 256 bytes, so their tails can be had through TransferData
  // alone.
  ASSERT_EQ(fake::request(GeneralRequestOp::SetLookAhead, 256), SUCCESS);
  std::vector<std::vector<uint8_t>> sent;
  // Lengths run from 600 to 1303 bytes, three to six pages each, in a ring of 20 pages, so the
  // wrap falls at different places within the frames.
  for (int i = 0; i < 20; ++i) {
    sent.push_back(frame(uint16_t(600 + i * 37), uint8_t(i)));
    card->receive(sent.back());
    fake::g.calls.clear();
    std::vector<uint8_t> whole;
    fake::g.during = [&](const fake::Upcall& u) {
      if (u.which != fake::kLookahead) return;
      std::vector<uint8_t> buf(2000);
      std::memcpy(fake::rt_host(0x3000, 0x10), buf.data(), 0);
      TDBufDesc d{};
      d.TDDataCount = 1;
      // The block is larger than the longest frame, so the length has to come from BytesCopied,
      // and the comparison below checks it along with the contents.
      d.TDDataBlk[0].TDDataLen = 2000;
      d.TDDataBlk[0].TDDataPtr = FarAddr::of(0x3000, 0x100);
      std::memcpy(fake::rt_host(0x3000, 0), &d, sizeof d);
      TransferDataArgs a{};
      a.TDBufDescPtr = FarAddr::of(0x3000, 0);
      a.FrameOffset = 0;
      a.BytesCopied = FarAddr::of(0x3000, 0x90);
      EXPECT_EQ(fw::chip::TransferData(a), SUCCESS);
      uint16_t n;
      std::memcpy(&n, fake::rt_host(0x3000, 0x90), 2);
      whole.assign(fake::rt_host(0x3000, 0x100), fake::rt_host(0x3000, 0x100) + n);
    };
    interrupt();
    // The hook refers to locals of this loop pass and must be gone before they are.
    fake::g.during = nullptr;
    EXPECT_EQ(whole, sent.back()) << "frame " << i;
  }
  EXPECT_EQ(fw::t.mss.MssFR, 20u);
}

TEST_F(Porvd, ACorruptReceiveHeaderRecoversTheRing) {
  ASSERT_EQ(fake::bind(), SUCCESS);
  ASSERT_EQ(fake::request(GeneralRequestOp::SetPacketFilter, 3), SUCCESS);
  // The ring runs from 0x4C to 0x5F, so following this link would leave it. The card's own curr
  // still moves on normally.
  card->receive(frame(100, 1), 0x20);  // next page outside the ring
  interrupt();
  EXPECT_TRUE(fake::calls(fake::kLookahead).empty());
  // After the recovery bnry stands one page behind curr; before the first page 0x4C comes the last
  // one, 0x5F.
  EXPECT_EQ(card->bnry, card->curr == 0x4C ? 0x5F : card->curr - 1);
  auto f = frame(300, 9);
  card->receive(f);
  interrupt();
  auto la = fake::calls(fake::kLookahead);
  ASSERT_EQ(la.size(), 1u);
  EXPECT_EQ(la[0].as<ReceiveLookaheadArgs>().FrameSize, 300);
}

TEST_F(Porvd, WithFilterZeroReceivedFramesAreDropped) {
  ASSERT_EQ(fake::bind(), SUCCESS);
  ASSERT_EQ(fake::request(GeneralRequestOp::SetPacketFilter, 0), SUCCESS);
  card->receive(frame(100, 1));
  interrupt();
  EXPECT_TRUE(fake::calls(fake::kLookahead).empty());
  // Dropped frames must still be passed over in the ring, or they would go on taking up its pages.
  EXPECT_EQ(fw::ne::card.nextPage, card->curr);
}

TEST_F(Porvd, ShortFramesArePaddedWithZeroesAndConfirmed) {
  ASSERT_EQ(fake::bind(), SUCCESS);
  // Filling the transmit page with 0xEE shows that the padding is written as zeroes and not just
  // left over from memory.
  std::memset(card->mem + 0x4000, 0xEE, 256);
  auto f = frame(42, 3);
  EXPECT_EQ(fake::transmit(f, 5), REQUEST_QUEUED);
  ASSERT_EQ(card->sent.size(), 1u);
  ASSERT_EQ(card->sent[0].size(), 60u);
  EXPECT_TRUE(std::equal(f.begin(), f.end(), card->sent[0].begin()));
  for (size_t i = 42; i < 60; ++i) EXPECT_EQ(card->sent[0][i], 0) << i;
  // The confirm comes from the interrupt, with the handle that was given to the transmit call.
  interrupt();
  auto tc = fake::calls(fake::kXmitConfirm);
  ASSERT_EQ(tc.size(), 1u);
  EXPECT_EQ(tc[0].as<TransmitConfirmArgs>().ReqHandle, 5);
  EXPECT_EQ(tc[0].as<TransmitConfirmArgs>().Status, SUCCESS);
  EXPECT_EQ(fw::t.mss.MssFS, 1u);
}

// The frame goes from the protocol's pieces straight to the card: pieces of
// odd length on a word-wide card (a byte carried into the next piece's
// word), an empty block, immediate data, and the zero padding of a short
// frame behind them, on both widths.
TEST_F(Porvd, AFrameInPiecesOfOddLengthReachesTheCardWhole) {
  struct Case {
    uint16_t immed;
    std::vector<uint16_t> blocks;
  };
  // The first row adds up to 61 bytes and needs no padding, the next two to 42 and 28, which are
  // padded to 60. The last two send one odd block and one of 1514 bytes.
  const Case cases[] = {{5, {3, 0, 1, 52}}, {0, {7, 35}}, {14, {13, 1}}, {0, {61}}, {0, {1514}}};
  for (bool word : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (word ? "word-wide" : "byte-wide") << " immediate " << c.immed);
      // A new card for each case keeps sent down to the one frame checked below.
      make(word);
      ASSERT_EQ(fake::bind(), SUCCESS);
      uint16_t total = c.immed;
      for (uint16_t n : c.blocks) total = uint16_t(total + n);
      auto f = frame(total, 9);
      std::memcpy(fake::rt_host(0x2000, 0x100), f.data(), f.size());
      TxBufDesc d{};
      d.TxImmedLen = c.immed;
      d.TxImmedPtr = FarAddr::of(0x2000, 0x100);
      d.TxDataCount = uint16_t(c.blocks.size());
      // The pieces lie one behind the other in the caller's memory. In the first row the blocks
      // start at 0x105, 0x108, 0x108 and 0x109, the empty one sharing its address with its
      // successor.
      uint16_t at = c.immed;
      for (size_t i = 0; i < c.blocks.size(); ++i) {
        d.TxDataBlk[i].TxDataLen = c.blocks[i];
        d.TxDataBlk[i].TxDataPtr = FarAddr::of(0x2000, uint16_t(0x100 + at));
        at = uint16_t(at + c.blocks[i]);
      }
      std::memcpy(fake::rt_host(0x2000, 0), &d, sizeof d);
      TransmitChainArgs a{};
      a.TxBufDescPtr = FarAddr::of(0x2000, 0);
      a.ReqHandle = 3;
      a.ProtID = 1;
      EXPECT_EQ(fw::chip::TransmitChain(a), REQUEST_QUEUED);
      ASSERT_EQ(card->sent.size(), 1u);
      auto want = f;
      if (want.size() < 60) want.resize(60, 0);
      EXPECT_EQ(card->sent[0], want);
    }
}

TEST_F(Porvd, AStuckTransmitterIsConfirmedWithItsErrorAfterTheWatchdog) {
  ASSERT_EQ(fake::bind(), SUCCESS);
  card->stuck = true;
  EXPECT_EQ(fake::transmit(frame(100, 1), 9), REQUEST_QUEUED);
  for (int i = 0; i < 10; ++i) fw::chip::TimerTick();
  EXPECT_TRUE(fake::calls(fake::kXmitConfirm).empty());
  // A tick while the card is in a remote DMA or on another page is skipped.
  fw::ne::card.busy = 1;
  fw::chip::TimerTick();
  EXPECT_TRUE(fake::calls(fake::kXmitConfirm).empty());
  fw::ne::card.busy = 0;
  // With busy clear the next tick gives up on the transmission; the handle comes back with an
  // error and both failure counters go up.
  fw::chip::TimerTick();
  auto tc = fake::calls(fake::kXmitConfirm);
  ASSERT_EQ(tc.size(), 1u);
  EXPECT_EQ(tc[0].as<TransmitConfirmArgs>().ReqHandle, 9);
  EXPECT_EQ(tc[0].as<TransmitConfirmArgs>().Status, HARDWARE_ERROR);
  EXPECT_EQ(fw::t.mss.MssSFTime, 1u);
  EXPECT_EQ(fw::t.mss.MssSFHW, 1u);
  card->stuck = false;
  EXPECT_EQ(fake::transmit(frame(100, 2), 10), REQUEST_QUEUED);
  // The stuck transmission never reached sent, so this one frame is the second, which proves that
  // the transmitter was freed.
  EXPECT_EQ(card->sent.size(), 1u);
}

TEST_F(Porvd, AnAbortedTransmitIsCountedAsExcessiveCollisions) {
  ASSERT_EQ(fake::bind(), SUCCESS);
  // The card then raises isr bit 0x08 in place of 0x02, so the completion comes through the error
  // path.
  card->aborts = true;
  fake::transmit(frame(100, 1), 3);
  interrupt();
  auto tc = fake::calls(fake::kXmitConfirm);
  ASSERT_EQ(tc.size(), 1u);
  EXPECT_EQ(tc[0].as<TransmitConfirmArgs>().Status, HARDWARE_ERROR);
  EXPECT_EQ(fw::t.m8.Counter[M8023::ExcessiveCollisions], 1u);
  EXPECT_EQ(fw::t.m8.Counter[13], 1u);
  EXPECT_EQ(fw::t.mss.MssFS, 0u);
}

TEST_F(Porvd, TheInterruptRequestSendsNothingAndIsIndicatedAtTheNextTick) {
  ASSERT_EQ(fake::bind(), SUCCESS);
  EXPECT_EQ(fake::request(GeneralRequestOp::Interrupt), REQUEST_QUEUED);
  EXPECT_TRUE(card->sent.empty());
  fw::chip::TimerTick();
  auto st = fake::calls(fake::kStatus);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].as<StatusIndicationArgs>().Opcode, StatusIndicationOp::Interrupt);
  // The second tick shows that the request is used up by its one indication.
  fw::chip::TimerTick();
  EXPECT_EQ(fake::calls(fake::kStatus).size(), 1u);
}

TEST_F(Porvd, GeneralRequestsAndTheTables) {
  // These tables must be filled in before any bind, so they are checked first.
  EXPECT_EQ(fw::t.msc.MscSize, 90);
  EXPECT_EQ(fw::t.m8.Size, 60);
  EXPECT_EQ(fw::t.cc.CcMjrVer, 2);
  EXPECT_EQ(fw::t.msc.MscTBlkSz, 1536);
  EXPECT_EQ(fw::t.mss.MssRFErr, NOT_KEPT);
  ASSERT_EQ(fake::bind(), SUCCESS);
  // Opcodes outside the range are invalid functions, while ResetMAC is a known one that the driver
  // does not support.
  EXPECT_EQ(fake::request(0), INVALID_FUNCTION);
  EXPECT_EQ(fake::request(15), INVALID_FUNCTION);
  EXPECT_EQ(fake::request(GeneralRequestOp::ResetMAC), NOT_SUPPORTED);
  EXPECT_EQ(fake::request(GeneralRequestOp::SetLookAhead, 257), INVALID_PARAMETER);
  EXPECT_EQ(fake::request(GeneralRequestOp::SetLookAhead, 256), SUCCESS);
  EXPECT_EQ(fake::request(GeneralRequestOp::SetLookAhead, 10), SUCCESS);
  // The smaller request succeeds but does not lower the value, which stays at the 256 set before
  // it.
  EXPECT_EQ(fw::g.lookahead, 256);
  EXPECT_EQ(fake::request(GeneralRequestOp::SetPacketFilter, 8), INVALID_PARAMETER);
  EXPECT_EQ(fw::receive_release(), INVALID_PARAMETER);
  // Multicast: five at most; deleting the first moves the last into its place.
  uint8_t* m = fake::rt_host(0x2800, 0);
  // Each call writes over the same six bytes and returns the same far address, so the driver has
  // to copy the address during the request.
  auto addr = [&](uint8_t k) {
    const uint8_t a[6] = {0x01, 0x00, 0x5E, 0, 0, k};
    std::memcpy(m, a, 6);
    return FarAddr::of(0x2800, 0);
  };
  for (uint8_t k = 1; k <= 5; ++k) EXPECT_EQ(fake::request(GeneralRequestOp::AddMulticastAddress, 0, addr(k)), SUCCESS);
  EXPECT_EQ(fake::request(GeneralRequestOp::AddMulticastAddress, 0, addr(6)), INVALID_FUNCTION);
  EXPECT_EQ(fake::request(GeneralRequestOp::DeleteMulticastAddress, 0, addr(1)), SUCCESS);
  // The list is now 5, 2, 3, 4.
  EXPECT_EQ(fw::t.mcb.McbAddrs[0].Addr[5], 5);
  EXPECT_EQ(fake::request(GeneralRequestOp::DeleteMulticastAddress, 0, addr(1)), INVALID_PARAMETER);
  uint8_t bits = 0;
  for (uint8_t b : card->mar) bits = uint8_t(bits | b);
  EXPECT_NE(bits, 0);
  // Promiscuous opens the whole hash; leaving it programs the list again.
  EXPECT_EQ(fake::request(GeneralRequestOp::SetPacketFilter, 4), SUCCESS);
  for (uint8_t b : card->mar) EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(card->rcr, 0x1C);
  EXPECT_EQ(fake::request(GeneralRequestOp::SetPacketFilter, 1), SUCCESS);
  int ones = 0;
  for (uint8_t b : card->mar) ones += __builtin_popcount(b);
  EXPECT_GE(ones, 1);
  // Four addresses remain and each sets one hash bit; some may share a bit, so the count can be
  // anything from one to four.
  EXPECT_LE(ones, 4);
}

}  // namespace
