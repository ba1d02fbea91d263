// The kit's upper edge and KELGN2's chip layer against a fake ZR4400: a
// register file with the behaviour the chip layer relies on, an MII PHY
// decoded from the bit-banged lines, descriptor processing on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <common/ndis.h>
#include <rt/io.h>

#include "chiprig.h"
#include "fake_mii.h"
#include "fake_port.h"
#include "kit/chip.h"
#include "kit/chipkit.h"
#include "kit/kit.h"

namespace {

using namespace common;
using kit::g;
using kit::t;

using kittest::kIo;

// Runs the driver's request, receive, transmit and interrupt paths against a register file in host
// memory. The driver reaches the fake through rd and wr; a test plays the wire with receive() and
// transmit(), which walk the driver's own descriptors from the pointers it wrote, and then raises
// an interrupt so that the driver notices. What the driver tells the protocol ends up in
// fake::g.calls, where the tests look for it. Nothing moves by itself: a frame stays in its
// descriptor until the test calls the next step.
struct Chip {
  std::map<uint16_t, uint32_t> r;
  fake::Phy phy;
  bool asicStuck = false;
  uint16_t status = 0;
  // The top two bits give the speed (40h is 10 Mb/s, 80h 100, C0h 1000) and 10h full duplex; 0 is
  // no link.
  uint8_t linkBits = 0x80 | 0x10;  // 100 Mb/s full duplex
  // Moves on with each received frame, while r[0x1C] keeps the address the driver last wrote; a
  // test compares the two to see that the pointer was written again.
  uint32_t rxPtr = 0;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<uint32_t> writes16ToReg;

  uint32_t rd(uint16_t off, unsigned size) {
    switch (off) {
      // Bit 26 reads as 0 whatever was written, so a reset looks finished at once; asicStuck holds
      // it at 1 and makes the reset fail.
      case 0x30: return (r[0x30] & ~(1u << 26)) | (asicStuck ? 1u << 26 : 0);
      case 0x38: return 0;
      case 0x4A: return r[0x4A] & 0x7FFF;
      // A write to 5Ah goes to r and does not acknowledge anything here; the fixture's interrupt()
      // sets status and clears it again.
      case 0x5A: return status;
      // The low three bits are the PHY's management lines, the rest the link state, so one
      // register serves both the bit-banging and the link check.
      case 0x76: return (phy.read() & 0x07) | linkBits;
    }
    if (off >= 0xA8 && off <= 0xFE) {
      uint32_t v = r[off];
      r[off] = 0;  // counters clear on reading
      return v;
    }
    uint32_t v = r[off];
    return size == 4 ? v : size == 2 ? (v & 0xFFFF) : (v & 0xFF);
  }
  void wr(uint16_t off, unsigned, uint32_t v) {
    r[off] = v;
    if (off == 0x76) phy.write(uint8_t(v));
    if (off == 0x1C) rxPtr = v;
    if (off == 0x48) r[0x48] = 0xA5A5;  // the EEPROM answers every word the same
  }
  // A frame off the wire into the descriptor the chip is at; false when
  // the driver owns it (no buffer).
  bool receive(const std::vector<uint8_t>& f, uint32_t extra = 0, uint32_t parts = 0x60000000u) {
    // Layout used here: link to the next descriptor at byte 0, status at 8, buffer address at 16.
    // Status bit 31 clear means the chip may fill the buffer.
    uint8_t* d = fake::phys_host(rxPtr);
    uint32_t st;
    std::memcpy(&st, d + 8, 4);
    if (st & 0x80000000u) return false;
    uint32_t buf;
    std::memcpy(&buf, d + 16, 4);
    std::memcpy(fake::phys_host(buf), f.data(), f.size());
    // Bits 30 and 29 mark the first and last part of a frame, both set for a whole one: 60 bytes
    // without errors give E000003Ch.
    st = 0x80000000u | parts | uint32_t(f.size()) | extra;
    std::memcpy(d + 8, &st, 4);
    std::memcpy(&rxPtr, d, 4);
    return true;
  }
  // Every descriptor handed over is sent.
  void transmit() {
    // Starts where 10h points and stores the place it stopped at, so the next call goes on from
    // there. It stops at the first descriptor with bit 31 set, or after one turn of the six.
    uint32_t p = r[0x10];
    for (int i = 0; i < 6; ++i) {
      uint8_t* d = fake::phys_host(p);
      uint32_t ctl, buf;
      uint16_t len;
      std::memcpy(&ctl, d + 8, 4);
      if (ctl & 0x80000000u) break;
      std::memcpy(&buf, d + 16, 4);
      // The length is the 16-bit word at byte 22, not part of the control word at byte 8.
      std::memcpy(&len, d + 22, 2);
      uint8_t* b = fake::phys_host(buf);
      sent.emplace_back(b, b + len);
      ctl |= 0x80000000u;
      std::memcpy(d + 8, &ctl, 4);
      std::memcpy(&p, d, 4);
    }
    r[0x10] = p;
  }
};

// The fill shifts the whole pattern so that frames can be told apart, except in byte 0, which
// first overwrites. Byte 1 is 7 + fill: 7 for fill 0, 8 for fill 1.
std::vector<uint8_t> frame(size_t len, uint8_t first = 0x02, uint8_t fill = 0) {
  std::vector<uint8_t> f(len);
  for (size_t i = 0; i < len; ++i) f[i] = uint8_t(i * 7 + fill);
  f[0] = first;
  return f;
}

// Each test starts with the adapter bound but not open, on a 100 Mb/s full duplex link, and with
// the upcalls of binding forgotten, so counts of calls start at zero.
class Kelgn2 : public kittest::ChipTest<Chip, 0x100> {
 protected:
  void SetUp() override {
    ChipTest::SetUp();
    kit::reset(kit::chip::kIdentity);
    // Set after kit::reset and before the start, which needs the I/O base to reach the fake and
    // the revision to choose the PHY writes.
    g.ioBase = kIo;
    g.irq = 11;
    g.chipRevision = 0x41;
    kittest::start_and_bind(false);
    fake::g.calls.clear();
  }

  uint16_t req(uint16_t op, uint16_t p1 = 0, FarAddr p2 = {}) {
    GeneralRequestsArgs a{};
    a.Opcode = op;
    a.Param1 = p1;
    a.Param2 = p2;
    return kit::general_requests(a);
  }
  // There is one slot at 2000:0100, so the returned address is good only until the next call
  // overwrites it.
  FarAddr addr(const uint8_t (&a)[6]) {
    std::memcpy(fake::rt_host(0x2000, 0x100), a, 6);
    return FarAddr::of(0x2000, 0x100);
  }
  // The chip raises an interrupt with these status bits.
  bool interrupt(uint16_t bits) {
    chip.status = bits;
    // A handler is entered with interrupts off. The fake upcall expects them on, so the driver has
    // to enable them before it calls the protocol.
    rt::host_interrupt_flag() = false;
    // True means the interrupt is to be passed on to the line's next owner, false that it ends
    // here.
    bool chain = kit::adapter_isr();
    chip.status = 0;
    return chain;
  }
  // The pointers go into fake::g.calls, so they are good only until the next upcall is recorded or
  // the list is cleared.
  std::vector<const fake::Upcall*> calls(uint16_t which) {
    std::vector<const fake::Upcall*> v;
    for (auto& c : fake::g.calls)
      if (c.which == which) v.push_back(&c);
    return v;
  }
  // TransmitChain of a frame cut into immediate data and blocks.
  uint16_t send(const std::vector<uint8_t>& f, uint16_t immed, std::vector<uint16_t> blocks) {
    return kittest::transmit(f, immed, blocks);
  }
};

TEST_F(Kelgn2, GeneralRequestCodes) {
  EXPECT_EQ(req(15), INVALID_FUNCTION);
  EXPECT_EQ(req(0), INVALID_FUNCTION);
  EXPECT_EQ(req(GeneralRequestOp::SetFunctionalAddress), NOT_SUPPORTED);
  EXPECT_EQ(req(GeneralRequestOp::InitiateDiagnostics), NOT_SUPPORTED);
  EXPECT_EQ(req(GeneralRequestOp::SetLookAhead, 200), SUCCESS);
  // A smaller request succeeds but does not lower the value: 200 stays.
  EXPECT_EQ(req(GeneralRequestOp::SetLookAhead, 100), SUCCESS);
  EXPECT_EQ(g.lookahead, 200);
  EXPECT_EQ(req(GeneralRequestOp::SetLookAhead, 257), INVALID_PARAMETER);
  EXPECT_EQ(req(GeneralRequestOp::CloseAdapter), INVALID_FUNCTION);  // not open
  EXPECT_EQ(req(GeneralRequestOp::OpenAdapter), SUCCESS);
  EXPECT_EQ(req(GeneralRequestOp::OpenAdapter), INVALID_FUNCTION);
  EXPECT_EQ(t.mss.MssStatus, 7u | MssStatusBit::Bound | MssStatusBit::Open);
}

TEST_F(Kelgn2, MulticastListAndHash) {
  EXPECT_EQ(req(GeneralRequestOp::OpenAdapter), SUCCESS);
  const uint8_t pause[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x01};
  // Hash bit 57 is bit 25 of the upper word at 90h (57 - 32), the bit the link test looks at.
  EXPECT_EQ(kit::chipkit::hash_multicast(pause) & 63, 57u);
  // The lowest bit of the first byte is 0, so this is no group address and the list refuses it.
  const uint8_t unicast[6] = {0x02, 0, 0, 0, 0, 1};
  EXPECT_EQ(req(GeneralRequestOp::AddMulticastAddress, 0, addr(unicast)), INVALID_PARAMETER);
  uint8_t a[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  EXPECT_EQ(req(GeneralRequestOp::AddMulticastAddress, 0, addr(a)), SUCCESS);
  EXPECT_EQ(req(GeneralRequestOp::AddMulticastAddress, 0, addr(a)), INVALID_PARAMETER);
  unsigned h = kit::chipkit::hash_multicast(a) & 63;
  uint64_t hash = chip.r[0x8C] | uint64_t(chip.r[0x90]) << 32;
  EXPECT_TRUE(hash >> h & 1);
  EXPECT_TRUE(hash >> 57 & 1);  // full duplex: the PAUSE bit
  // With the one added above this makes 16 entries, a full list. The 17th gets INVALID_FUNCTION,
  // unlike a duplicate, which gets INVALID_PARAMETER.
  for (uint8_t i = 2; i <= 16; ++i) {
    a[5] = i;
    EXPECT_EQ(req(GeneralRequestOp::AddMulticastAddress, 0, addr(a)), SUCCESS);
  }
  a[5] = 17;
  EXPECT_EQ(req(GeneralRequestOp::AddMulticastAddress, 0, addr(a)), INVALID_FUNCTION);
  a[5] = 5;
  EXPECT_EQ(req(GeneralRequestOp::DeleteMulticastAddress, 0, addr(a)), SUCCESS);
  EXPECT_EQ(req(GeneralRequestOp::DeleteMulticastAddress, 0, addr(a)), INVALID_PARAMETER);
  EXPECT_EQ(t.mcb.McbCnt, 15);
  // Slot 4 held the address ending in 5; after its deletion the entries behind it move down, so
  // the one ending in 6 is there.
  EXPECT_EQ(t.mcb.McbAddrs[4].Addr[5], 6);  // packed without a gap
  EXPECT_EQ(req(GeneralRequestOp::CloseAdapter), SUCCESS);
  EXPECT_EQ(t.mcb.McbCnt, 0);
  EXPECT_EQ(req(GeneralRequestOp::OpenAdapter), SUCCESS);
  EXPECT_EQ(t.mcb.McbCnt, 0);
}

TEST_F(Kelgn2, PacketFilterGivesTheReceiveMode) {
  // Filter 1 gives 11h and filter 2 gives 05h, together 15h; bit 2 of the filter adds 08h, so 7
  // gives 1Dh.
  const std::pair<uint16_t, uint32_t> cases[] = {{1, 0x11}, {2, 0x05}, {7, 0x1D}, {0, 0x00}};
  for (auto [f, mode] : cases) {
    EXPECT_EQ(req(GeneralRequestOp::SetPacketFilter, f), SUCCESS);
    EXPECT_EQ(chip.r[0x88], mode) << f;
  }
  EXPECT_EQ(req(GeneralRequestOp::SetPacketFilter, 8), GENERAL_FAILURE);
}

TEST_F(Kelgn2, ReceiveChainLendingAndFallbackToLookahead) {
  EXPECT_EQ(req(GeneralRequestOp::OpenAdapter), SUCCESS);
  // WAIT_FOR_RELEASE keeps the lent buffer with the protocol until receive_release, so each
  // ReceiveChain takes one buffer out of the ring.
  fake::g.answer = [](const fake::Upcall& u) { return u.which == fake::kChain ? WAIT_FOR_RELEASE : SUCCESS; };
  std::vector<uint16_t> handles;
  std::set<uint16_t> seen;
  for (int i = 0; i < 16; ++i) {
    auto f = frame(60 + i, 0x02, uint8_t(i));
    ASSERT_TRUE(chip.receive(f));
    interrupt(0x0400);
  }
  auto chains = calls(fake::kChain);
  ASSERT_EQ(chains.size(), 13u);  // 13 lent, then ReceiveLookahead with the frame examined and six more armed
  EXPECT_EQ(calls(fake::kLookahead).size(), 3u);
  for (auto* c : chains) {
    auto a = c->as<ReceiveChainArgs>();
    EXPECT_TRUE(seen.insert(a.ReqHandle).second) << "a buffer lent twice";
    RxBufDesc rd;
    std::memcpy(&rd, fake::host(a.RxBufDescPtr), sizeof rd);
    EXPECT_EQ(rd.RxDataCount, 1);
    EXPECT_EQ(rd.RxDataBlk[0].RxDataLen, a.FrameSize);
    // Frame i is 60 + i bytes long with fill i, so the length alone tells which contents to
    // expect.
    auto want = frame(a.FrameSize, 0x02, uint8_t(a.FrameSize - 60));
    EXPECT_EQ(0, std::memcmp(fake::host(rd.RxDataBlk[0].RxDataPtr), want.data(), want.size()));
    handles.push_back(a.ReqHandle);
  }
  auto la = calls(fake::kLookahead)[0]->as<ReceiveLookaheadArgs>();
  // Frames 0 to 12 were lent, so the first lookahead is for frame 13, 60 + 13 = 73 bytes.
  EXPECT_EQ(la.FrameSize, 73);
  EXPECT_EQ(la.BytesAvail, 73);  // the whole frame, never past it
  // 20 buffers less the 13 lent. The three lookahead frames cost none, as their buffers went back
  // to the chip after the upcall.
  EXPECT_EQ(g.rx.armed, 7);
  // Shuffled releases; a second release of one buffer changes nothing.
  std::mt19937 rng(3);
  std::shuffle(handles.begin(), handles.end(), rng);
  for (uint16_t h : handles) {
    EXPECT_EQ(kit::receive_release(h), SUCCESS);
    EXPECT_EQ(kit::receive_release(h), SUCCESS);
  }
  // A handle that was never lent is also answered with SUCCESS and must not change the armed
  // count.
  EXPECT_EQ(kit::receive_release(0x1234), SUCCESS);
  EXPECT_EQ(g.rx.armed, 20);
  // Every descriptor is the chip's again: 20 more frames fit.
  fake::g.answer = nullptr;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(chip.receive(frame(64)));
  EXPECT_FALSE(chip.receive(frame(64)));
  interrupt(0x0400);
  EXPECT_TRUE(chip.receive(frame(64)));
}

TEST_F(Kelgn2, BadFramesAreCountedAndNeverIndicated) {
  EXPECT_EQ(req(GeneralRequestOp::OpenAdapter), SUCCESS);
  ASSERT_TRUE(chip.receive(frame(64), 1u << 17));                  // runt
  ASSERT_TRUE(chip.receive(frame(64), 1u << 18));                  // alignment
  // Neither half of a split frame may reach the protocol: one lacks the last-part bit, the other
  // the first-part bit.
  ASSERT_TRUE(chip.receive(frame(1500), 0, 0x40000000u));          // first part of a larger frame
  ASSERT_TRUE(chip.receive(frame(100), 0, 0x20000000u));           // its last part
  ASSERT_TRUE(chip.receive(frame(60)));
  // One interrupt has to work through all five descriptors, and the four dropped ones must go back
  // to the chip, as the armed count of 20 shows.
  interrupt(0x0400);
  EXPECT_EQ(t.mss.MssRFMin, 1u);
  EXPECT_EQ(t.m8.Counter[M8023::AlignmentErrors], 1u);
  auto c = calls(fake::kChain);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->as<ReceiveChainArgs>().FrameSize, 60);
  EXPECT_EQ(g.rx.armed, 20);
}

TEST_F(Kelgn2, TenMegabitsSendOneFrameAtATime) {
  EXPECT_EQ(req(GeneralRequestOp::OpenAdapter), SUCCESS);
  chip.linkBits = 0x40;  // 10 Mb/s half duplex
  // The driver takes up the new speed only when the link interrupt makes it read the link bits
  // again.
  interrupt(0x0100);
  EXPECT_EQ(g.lineSpeed, 10);
  EXPECT_EQ(send(frame(60), 60, {}), SUCCESS);
  // At this speed the second frame is refused while the first is in flight, though five
  // descriptors are still free; the completion opens the way again.
  EXPECT_EQ(send(frame(60), 60, {}), OUT_OF_RESOURCE);
  chip.transmit();
  interrupt(0x0004);
  EXPECT_EQ(send(frame(60), 60, {}), SUCCESS);
}

TEST_F(Kelgn2, TransferDataInsideALookahead) {
  EXPECT_EQ(req(GeneralRequestOp::OpenAdapter), SUCCESS);
  // Fill the ring down to lookahead.
  fake::g.answer = [](const fake::Upcall& u) { return u.which == fake::kChain ? WAIT_FOR_RELEASE : SUCCESS; };
  // Thirteen lent buffers bring the ring to the point where the next frame comes as a
  // ReceiveLookahead, the upcall in which TransferData is tried.
  for (int i = 0; i < 13; ++i) {
    chip.receive(frame(100));
    interrupt(0x0400);
  }
  uint16_t copied = 0xFFFF;
  std::vector<uint8_t> got;
  fake::g.during = [&](const fake::Upcall& u) {
    if (u.which != fake::kLookahead) return;
    TDBufDesc d{};
    d.TDDataCount = 3;
    d.TDDataBlk[0] = {0, 0, 5, FarAddr::of(0x2000, 0x3000)};
    d.TDDataBlk[1] = {0, 0, 0, FarAddr::of(0x2000, 0x3100)};
    // Starts right behind the first block's 5 bytes, so the pieces join into one run at 3000h; the
    // empty block between them must be skipped.
    d.TDDataBlk[2] = {0, 0, 900, FarAddr::of(0x2000, 0x3005)};
    std::memcpy(fake::rt_host(0x2000, 0x2000), &d, sizeof d);
    TransferDataArgs a{};
    a.TDBufDescPtr = FarAddr::of(0x2000, 0x2000);
    a.FrameOffset = 14;
    a.BytesCopied = FarAddr::of(0x2000, 0x2800);
    EXPECT_EQ(kit::transfer_data(a), SUCCESS);
    std::memcpy(&copied, fake::rt_host(0x2000, 0x2800), 2);
    got.assign(fake::rt_host(0x2000, 0x3000), fake::rt_host(0x2000, 0x3000) + copied);
    // An offset past the end is no error: the request succeeds and reports 0 bytes copied.
    a.FrameOffset = 2000;  // beyond the frame
    EXPECT_EQ(kit::transfer_data(a), SUCCESS);
    uint16_t none;
    std::memcpy(&none, fake::rt_host(0x2000, 0x2800), 2);
    EXPECT_EQ(none, 0);
  };
  auto f = frame(1514, 0x02, 9);
  chip.receive(f);
  interrupt(0x0400);
  // From offset 14 the frame has 1,500 bytes left, but the blocks take only 5 + 0 + 900.
  ASSERT_EQ(copied, 905);  // the blocks end before the frame
  EXPECT_TRUE(std::equal(got.begin(), got.end(), f.begin() + 14));
}

TEST_F(Kelgn2, TransmitFramesByteForByte) {
  EXPECT_EQ(send(frame(60), 14, {46}), INVALID_FUNCTION);  // not open
  EXPECT_EQ(req(GeneralRequestOp::OpenAdapter), SUCCESS);
  struct Case {
    size_t len;
    uint16_t immed;
    std::vector<uint16_t> blocks;
    uint8_t first;
  };
  // The cases cover all-immediate and no immediate data, odd lengths, empty blocks in between, the
  // longest frame (14 + 7 * 200 + 100 = 1,514) and individual, group and broadcast first bytes.
  const Case cases[] = {{60, 60, {}, 0x02},          {61, 0, {61}, 0x01},
                        {64, 14, {0, 25, 0, 25}, 0xFF}, {1514, 64, {450, 500, 500}, 0x02},
                        {1514, 0, {1000, 0, 514}, 0x01}, {100, 10, {30, 30, 30}, 0x02},
                        {1514, 14, {200, 200, 200, 200, 200, 200, 200, 100}, 0x02}};  // eight blocks
  for (const Case& c : cases) {
    auto f = frame(c.len, c.first, uint8_t(c.len));
    ASSERT_EQ(send(f, c.immed, c.blocks), SUCCESS) << c.len;
    chip.transmit();
    interrupt(0x0004);
    ASSERT_FALSE(chip.sent.empty());
    EXPECT_EQ(chip.sent.back(), f) << c.len;
  }
  EXPECT_EQ(send(frame(1515), 15, {1500}), INVALID_PARAMETER);  // longer than a buffer may take
  // The total of 100 is fine; it is the immediate part that is too long, as 64 passes above and 65
  // does not.
  EXPECT_EQ(send(frame(100), 65, {35}), INVALID_PARAMETER);
  // Lays out a good descriptor at 2000:0800, whose block count is then raised to nine, one more
  // than the eight that pass above.
  send(frame(60), 60, {});
  uint16_t nine = 9;
  std::memcpy(fake::rt_host(0x2000, 0x806), &nine, 2);  // TxDataCount of the descriptor just sent
  TransmitChainArgs a{};
  a.TxBufDescPtr = FarAddr::of(0x2000, 0x800);
  EXPECT_EQ(kit::transmit_chain(a), INVALID_PARAMETER);
  // The good frame is still in flight; without this completion only five of the six descriptors
  // below would be free.
  chip.transmit();
  interrupt(0x0004);
  // Six descriptors: the seventh frame without a completion is refused.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(send(frame(60), 60, {}), SUCCESS);
  EXPECT_EQ(send(frame(60), 60, {}), OUT_OF_RESOURCE);
  chip.transmit();
  interrupt(0x0200);
  EXPECT_EQ(send(frame(60), 60, {}), SUCCESS);
}

TEST_F(Kelgn2, TransmitErrorDropsTheOldestFrame) {
  EXPECT_EQ(req(GeneralRequestOp::OpenAdapter), SUCCESS);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(send(frame(60, 2, uint8_t(i)), 60, {}), SUCCESS);
  // Nothing has been transmitted yet, so the one descriptor that becomes free is that of the frame
  // given up.
  chip.r[0x60] = 0x03;  // valid, an error
  interrupt(0x0004);
  EXPECT_EQ(g.txInFlight, 5);
  EXPECT_EQ(g.txFree, 1);
  // The fake does not clear this register, and the next interrupt would find the same error again.
  chip.r[0x60] = 0;
  chip.transmit();
  interrupt(0x0004);
  EXPECT_EQ(chip.sent.size(), 5u);
  // Byte 0 is the same in all six frames, so byte 1 tells them apart: 8 for frame 1, where the
  // dropped frame 0 had 7.
  EXPECT_EQ(chip.sent.front()[1], frame(60, 2, 1)[1]);
}

TEST_F(Kelgn2, StatisticsReadAndCleared) {
  chip.r[0xB4] = 10;
  chip.r[0xBE] = 2;
  chip.r[0xE8] = 3;
  chip.r[0xCE] = 4;
  EXPECT_EQ(req(GeneralRequestOp::UpdateStatistics), SUCCESS);
  // The sum of two chip counters, 10 from B4h and 2 from BEh.
  EXPECT_EQ(t.mss.MssFR, 12u);
  EXPECT_EQ(t.m8.Counter[M8023::LateCollisions], 3u);
  EXPECT_EQ(t.m8.Counter[M8023::MacReceiveErrors], 4u);
  t.m8.Counter[M8023::AlignmentErrors] = 5;
  // A multiple of 86,400, so a midnight, to which the seconds since midnight can simply be added.
  g.loadTime = 951868800;
  fake::g.ticks = 18206 * 10;  // about 10,000 s after midnight
  EXPECT_EQ(req(GeneralRequestOp::ClearStatistics), SUCCESS);
  EXPECT_EQ(t.mss.MssFR, 0u);
  EXPECT_EQ(t.m8.Counter[M8023::AlignmentErrors], 0u);
  EXPECT_EQ(t.m8.Size, 64);
  EXPECT_EQ(t.m8.Version, 1);
  // One tick is 1080/19663 s. 182,060 ticks make 9,999 whole seconds, the fraction being cut off.
  EXPECT_EQ(t.mss.MssClearDT, 951868800u + 18206u * 10 * 1080 / 19663);
  // Past midnight the tick count starts again: the date moved on a day.
  fake::g.ticks = 100;
  EXPECT_EQ(req(GeneralRequestOp::ClearStatistics), SUCCESS);
  // The count fell from 182,060 to 100, which is taken as a new day: 86,400 seconds more, plus 5
  // for the 100 ticks.
  EXPECT_EQ(t.mss.MssClearDT, 951868800u + 86400 + 100 * 1080 / 19663);
}

TEST_F(Kelgn2, ResetMacIndicatesAndAnswersHardwareError) {
  EXPECT_EQ(req(GeneralRequestOp::OpenAdapter), SUCCESS);
  EXPECT_EQ(req(GeneralRequestOp::ResetMAC), SUCCESS);
  auto st = calls(fake::kStatus);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0]->as<StatusIndicationArgs>().Opcode, StatusIndicationOp::StartReset);
  EXPECT_EQ(st[1]->as<StatusIndicationArgs>().Opcode, StatusIndicationOp::EndReset);
  EXPECT_EQ(calls(fake::kIndComplete).size(), 1u);
  EXPECT_TRUE(t.mss.MssStatus & MssStatusBit::Open);
  chip.asicStuck = true;
  fake::g.calls.clear();
  EXPECT_EQ(req(GeneralRequestOp::ResetMAC), HARDWARE_ERROR);
  // The EndReset indication comes even when the reset fails, and carries the error in Param1.
  EXPECT_EQ(calls(fake::kStatus)[1]->as<StatusIndicationArgs>().Param1, HARDWARE_ERROR);
  // The low three bits fall from 7 to 3 and the Open bit goes, so the protocol can see that the
  // adapter is out of use.
  EXPECT_EQ(t.mss.MssStatus & 7, 3u);
  EXPECT_FALSE(t.mss.MssStatus & MssStatusBit::Open);
  // Bind too answers the failed reset.
  EXPECT_EQ(fake::bind(), HARDWARE_ERROR);
  EXPECT_EQ(fake::g.hooks, 1u);  // hooked once, at the first Bind
}

TEST_F(Kelgn2, ResetMacKeepsLentBuffersLent) {
  EXPECT_EQ(req(GeneralRequestOp::OpenAdapter), SUCCESS);
  fake::g.answer = [](const fake::Upcall& u) { return u.which == fake::kChain ? WAIT_FOR_RELEASE : SUCCESS; };
  for (int i = 0; i < 3; ++i) {
    chip.receive(frame(80));
    interrupt(0x0400);
  }
  std::vector<uint16_t> held;
  for (auto* c : calls(fake::kChain)) held.push_back(c->as<ReceiveChainArgs>().ReqHandle);
  uint8_t cur = g.rx.current;
  // From here frames are no longer lent, so only the three held buffers are missing from the ring.
  fake::g.answer = nullptr;
  EXPECT_EQ(req(GeneralRequestOp::ResetMAC), SUCCESS);
  EXPECT_EQ(g.rx.armed, 17);
  EXPECT_EQ(g.rx.current, cur);
  // Three frames had moved rxPtr away from the address written at the start; they agree again only
  // because the reset wrote 1Ch anew.
  EXPECT_EQ(chip.rxPtr, chip.r[0x1C]);
  EXPECT_TRUE(t.mss.MssStatus & MssStatusBit::Open);
  // Traffic goes on into the armed descriptors, and the lent buffers come back.
  for (int i = 0; i < 17; ++i) EXPECT_TRUE(chip.receive(frame(90))) << i;
  EXPECT_FALSE(chip.receive(frame(90)));
  interrupt(0x0400);
  for (uint16_t h : held) kit::receive_release(h);
  EXPECT_EQ(g.rx.armed, 20);
}

TEST_F(Kelgn2, SharedLinePassesOnAfterService) {
  kit_adapter_hook.shared = 1;
  EXPECT_TRUE(interrupt(0x0080));   // served, then on to the line's other owner
  g.iretFlag = 1;
  EXPECT_FALSE(interrupt(0x0080));  // the chip asks for IRET
  // Stands for an interrupt that arrives while the handler is already running.
  g.nesting = 1;
  EXPECT_TRUE(interrupt(0x0080));   // the handler is busy: passed on, the chip left alone
  g.nesting = 0;
  // kit_adapter_hook lies outside g, so the test puts it back itself.
  kit_adapter_hook.shared = 0;
}

TEST_F(Kelgn2, InterruptRequestIsAnsweredByTheNextAdapterInterrupt) {
  EXPECT_EQ(req(GeneralRequestOp::Interrupt), SUCCESS);
  EXPECT_TRUE(calls(fake::kStatus).empty());
  // With no status bits the interrupt belongs to another device: no EOI is sent, and the request
  // stays pending for the next one of our own.
  EXPECT_TRUE(interrupt(0));  // not ours: passed on
  EXPECT_TRUE(calls(fake::kStatus).empty());
  EXPECT_EQ(fake::g.eois, 0u);
  EXPECT_FALSE(interrupt(0x0080));
  ASSERT_EQ(calls(fake::kStatus).size(), 1u);
  EXPECT_EQ(calls(fake::kStatus)[0]->as<StatusIndicationArgs>().Opcode, StatusIndicationOp::Interrupt);
  EXPECT_EQ(fake::g.eois, 1u);
  EXPECT_FALSE(interrupt(0x0080));
  // The request was used up by the first interrupt; a second one must not indicate it again.
  EXPECT_EQ(calls(fake::kStatus).size(), 1u);
  EXPECT_EQ(chip.r[0x5C], 0x0786u);  // re-enabled on the way out
}

TEST_F(Kelgn2, LinkChangesSwitchFullDuplexBits) {
  EXPECT_EQ(g.duplex, 2);
  EXPECT_EQ(chip.r[0x6C] & 0x01A0, 0x01A0u);
  chip.linkBits = 0x80;  // 100 Mb/s half duplex
  interrupt(0x0100);
  EXPECT_EQ(g.duplex, 1);
  EXPECT_EQ(chip.r[0x6C] & 0x01A0, 0u);
  // Hash bit 57, the PAUSE address, is wanted only in full duplex, so it goes and comes with the
  // duplex bits in 6Ch.
  EXPECT_FALSE(chip.r[0x90] >> 25 & 1);
  chip.linkBits = 0xC0 | 0x10;
  interrupt(0x0100);
  EXPECT_EQ(g.lineSpeed, 1000);
  EXPECT_EQ(t.msc.MscLinkSpd, 1000000000u);
  EXPECT_EQ(chip.r[0x6C] & 0x01A0, 0x01A0u);
  EXPECT_TRUE(chip.r[0x90] >> 25 & 1);
  chip.linkBits = 0;
  interrupt(0x0100);
  EXPECT_EQ(g.linkSeen, 0);
}

TEST_F(Kelgn2, PhyFoundAtAddressOneAndTuned) {
  EXPECT_EQ(kit::chipkit::g_mii.phy, 1);
  EXPECT_TRUE(kit::chipkit::g_mii.found);
  // Revision 41h with a 0243h PHY gets the tuning writes; 4Fh none.
  for (uint8_t rev : {uint8_t(0x41), uint8_t(0x4F)}) {
    chip.phy.regs[2] = 0x0243;
    // The start in SetUp has already written to the PHY; cleared so that writes[0] is the first
    // write of this start.
    chip.phy.writes.clear();
    kit::reset(kit::chip::kIdentity);
    g.ioBase = kIo;
    g.chipRevision = rev;
    kit::chip::StartAdapter();
    bool tuned = !chip.phy.writes.empty() && chip.phy.writes[0] == std::pair<uint8_t, uint16_t>{0x1F, 0x0001};
    EXPECT_EQ(tuned, rev == 0x41) << int(rev);
  }
  EXPECT_NE(fake::g.said.find("     Check connecting....................Connected\r\n"), std::string::npos);
}

}  // namespace
