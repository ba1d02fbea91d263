// The receive ring on its own, driven as the packet driver's two-phase
// upcall drives it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cloner/net/ring.h"

namespace {

using cloner::ReceiveRing;

// A frame of the cloning type: kind, index, wDataLength, sequence, `length`
// bytes in all.
std::vector<uint8_t> frame(uint16_t kind, uint16_t index, uint16_t dlen, uint32_t seq, uint16_t length) {
  std::vector<uint8_t> f(length, 0);
  cloner::PACKET_HEADER h{};
  std::memset(h.DestAddress, 0xFF, 6);
  h.wEtherType[0] = h.wProtocolTag[0] = 0x42;
  h.wEtherType[1] = h.wProtocolTag[1] = 0x58;
  h.wDataLength = dlen;
  h.wPacketType = kind;
  h.wPacketIndex = index;
  h.dwSequence = seq;
  std::memcpy(f.data(), &h, std::min<size_t>(length, sizeof h));
  for (size_t i = sizeof h; i < length; i++) f[i] = uint8_t(seq + i);
  return f;
}
std::vector<uint8_t> data(uint32_t seq) { return frame(cloner::PKT_DATA, uint16_t(1 + seq % 63), 1024, seq, 1065); }

// Both calls of the upcall; true when the driver got a buffer.
bool deliver(ReceiveRing& r, const std::vector<uint8_t>& f) {
  rt::FarPtr slot = r.Offer(uint16_t(f.size()));
  if (slot.is_null()) return false;
  rt::far_copy_out(slot, f.data(), f.size());
  r.Commit(slot, uint16_t(f.size()));
  return true;
}

uint32_t seq_of(const uint8_t* f) {
  cloner::PACKET_HEADER h;
  std::memcpy(&h, f, sizeof h);
  return h.dwSequence;
}

constexpr uint32_t kN = ReceiveRing::kSlots;

struct Ring : ::testing::Test {
  Ring() { r->Attach(rt::far_of(slots.data())); }
  std::unique_ptr<ReceiveRing> r = std::make_unique<ReceiveRing>();
  std::vector<uint8_t> slots = std::vector<uint8_t>(ReceiveRing::kParagraphs * 16u, 0xCC);
  uint8_t buf[ReceiveRing::kSlotSize];
};

// More frames than slots before the program reads any (a whole block and
// more fits): the one beyond is refused, the others come out in arrival
// order, and the ring then keeps going around its slots.
TEST_F(Ring, FrameBeyondTheSlotsIsRefusedAndOrderIsKept) {
  EXPECT_GE(kN, 64u);
  for (uint32_t s = 1; s <= kN; s++) ASSERT_TRUE(deliver(*r, data(s))) << s;
  EXPECT_EQ(r->Count(), kN);
  EXPECT_FALSE(deliver(*r, data(kN + 1)));
  EXPECT_EQ(r->drops().full, 1);
  for (uint32_t s = 1; s <= 10; s++) {
    ASSERT_EQ(r->Take(buf, sizeof buf), 1065u);
    EXPECT_EQ(seq_of(buf), s);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 1065), data(s));
  }
  for (uint32_t s = kN + 2; s <= kN + 11; s++) ASSERT_TRUE(deliver(*r, data(s))) << s;
  EXPECT_FALSE(deliver(*r, data(kN + 12)));
  std::vector<uint32_t> got;
  while (r->Take(buf, sizeof buf)) got.push_back(seq_of(buf));
  std::vector<uint32_t> want;
  for (uint32_t s = 11; s <= kN; s++) want.push_back(s);
  for (uint32_t s = kN + 2; s <= kN + 11; s++) want.push_back(s);
  EXPECT_EQ(got, want);
  EXPECT_EQ(r->Count(), 0);
  EXPECT_EQ(r->Take(buf, sizeof buf), 0u);
}

// What the upcall must not keep: a frame longer than a slot gets no buffer;
// another EtherType, a second call without a first, or for a buffer that is
// not the one offered leaves the slot free, and the same slot is offered
// again.
TEST_F(Ring, OnlyTheOfferedSlotWithTheCloningTypeIsKept) {
  EXPECT_TRUE(r->Offer(1066).is_null());
  EXPECT_EQ(r->drops().too_long, 1);
  rt::FarPtr slot = r->Offer(100);
  ASSERT_FALSE(slot.is_null());
  std::vector<uint8_t> ip = frame(cloner::PKT_POLL, 0, 0, 1, 100);
  ip[12] = 0x08, ip[13] = 0x00;
  rt::far_copy_out(slot, ip.data(), ip.size());
  r->Commit(slot, 100);
  EXPECT_EQ(r->Count(), 0);
  EXPECT_EQ(r->drops().type, 1);

  std::vector<uint8_t> ok = frame(cloner::PKT_POLL, 0, 0, 2, 60);
  rt::far_copy_out(slot, ok.data(), ok.size());
  r->Commit(slot, 60);  // no first call before it
  EXPECT_EQ(r->Count(), 0);
  ASSERT_TRUE(r->Offer(60) == slot) << "the free slot is offered again";
  uint8_t other[60];
  std::memcpy(other, ok.data(), 60);
  r->Commit(rt::far_of(other), 60);  // not our buffer
  EXPECT_EQ(r->Count(), 0);
  ASSERT_TRUE(r->Offer(60) == slot);
  r->Commit(slot, 1066);  // longer than what the slot holds
  EXPECT_EQ(r->Count(), 0);
  ASSERT_TRUE(deliver(*r, ok));
  EXPECT_EQ(r->Take(buf, sizeof buf), 60u);
  EXPECT_EQ(seq_of(buf), 2u);
}

// Frames the frame check refuses are dropped when taken out, and the next
// good frame comes out in their place; a frame with no payload comes out
// at the length the driver delivered.
TEST_F(Ring, MalformedFramesAreDroppedWhenTakenOut) {
  struct Case {
    const char* what;
    std::vector<uint8_t> f;
    bool kept;
  } cases[] = {
      {"full data packet", data(1), true},
      {"index 0", frame(cloner::PKT_DATA, 0, 1024, 2, 1065), false},
      {"index 64", frame(cloner::PKT_RESEND, 64, 0, 3, 60), false},
      {"shorter than header plus wDataLength", frame(cloner::PKT_DATA, 3, 1024, 4, 500), false},
      {"wDataLength beyond a packet", frame(cloner::PKT_DATA, 3, 1025, 5, 1065), false},
      {"shorter than the header", frame(cloner::PKT_POLL, 0, 0, 6, 30), false},
      {"no payload", frame(cloner::PKT_DATA, 63, 0, 7, 60), true},
      {"unknown kind", frame(3, 0, 0, 8, 60), false},
      {"agreement", frame(cloner::PKT_AGREE, 0, 193, 9, 234), true},
  };
  for (const Case& k : cases) ASSERT_TRUE(deliver(*r, k.f)) << k.what;
  uint16_t bad = 0;
  for (const Case& k : cases) {
    if (!k.kept) {
      bad++;
      continue;
    }
    SCOPED_TRACE(k.what);
    ASSERT_EQ(r->Take(buf, sizeof buf), k.f.size());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + k.f.size()), k.f);
  }
  EXPECT_EQ(r->Take(buf, sizeof buf), 0u);
  EXPECT_EQ(r->drops().bad, bad);
}

// Clearing discards what is queued and starts again at the first slot.
TEST_F(Ring, ClearDiscardsQueuedFrames) {
  for (uint32_t s = 1; s <= 5; s++) ASSERT_TRUE(deliver(*r, data(s)));
  ASSERT_EQ(r->Take(buf, sizeof buf), 1065u);
  r->Clear();
  EXPECT_EQ(r->Count(), 0);
  EXPECT_EQ(r->Take(buf, sizeof buf), 0u);
  EXPECT_TRUE(r->Offer(60) == r->Slot(0));
  // Without memory of its own the ring refuses every frame.
  r->Attach(rt::FarPtr());
  EXPECT_FALSE(deliver(*r, data(1)));
}

}  // namespace

namespace {

// An acknowledgement from client `id` at `mac_last` (the last address byte).
std::vector<uint8_t> ack(uint8_t id, uint8_t mac_last, uint32_t seq, uint32_t end) {
  std::vector<uint8_t> f = frame(cloner::PKT_ACK, 0, 0, seq, 60);
  cloner::PACKET_HEADER h;
  std::memcpy(&h, f.data(), sizeof h);
  const uint8_t src[6] = {0x02, 0, 0, 0, 0, mac_last};
  std::memcpy(h.SourceAddress, src, 6);
  h.bClientID = id;
  h.dwEndSector = end;
  std::memcpy(f.data(), &h, sizeof h);
  return f;
}

// While a block's acknowledgements are watched, the upcall counts them
// itself: they take no slot, are counted once per client, only when they
// name the watched block and come from the client's own address, and are
// still taken when the ring is full. Other frames queue as before.
TEST_F(Ring, WatchedAcknowledgementsAreCountedAtTheUpcall) {
  cloner::CLIENT_INFO clients[3] = {};
  for (uint8_t i = 0; i < 3; i++) {
    clients[i].bID = uint8_t(i + 1);
    const uint8_t a[6] = {0x02, 0, 0, 0, 0, uint8_t(0x10 + i)};
    std::memcpy(clients[i].pAddress, a, 6);
  }
  r->WatchAcks(clients, 3, 63, 379);
  for (uint32_t s = 1; s <= kN; s++) ASSERT_TRUE(deliver(*r, data(s)));  // the ring is full
  EXPECT_TRUE(deliver(*r, ack(2, 0x11, 63, 379)));
  EXPECT_TRUE(deliver(*r, ack(2, 0x11, 63, 379)));  // again: counted once
  EXPECT_TRUE(deliver(*r, ack(1, 0x10, 62, 379)));  // another block
  EXPECT_TRUE(deliver(*r, ack(1, 0x10, 63, 505)));  // another range
  EXPECT_TRUE(deliver(*r, ack(3, 0x10, 63, 379)));  // ID 3 from 1's address
  EXPECT_TRUE(deliver(*r, ack(4, 0x13, 63, 379)));  // an ID not given out
  EXPECT_FALSE(deliver(*r, data(17)));              // a full ring still refuses data
  EXPECT_EQ(r->Count(), kN);
  EXPECT_TRUE(r->AckPending());
  EXPECT_EQ(r->TakeAck(), 2);
  EXPECT_EQ(r->TakeAck(), 0);
  for (uint32_t s = 1; s <= kN; s++) ASSERT_EQ(r->Take(buf, sizeof buf), 1065u);
  EXPECT_TRUE(deliver(*r, ack(1, 0x10, 63, 379)));
  EXPECT_TRUE(deliver(*r, ack(3, 0x12, 63, 379)));
  EXPECT_EQ(r->Count(), 0);  // no slot taken
  EXPECT_EQ(r->TakeAck(), 1);
  EXPECT_EQ(r->TakeAck(), 3);
  // Without a watch, acknowledgements queue like any frame.
  r->WatchAcks(nullptr, 0, 0, 0);
  EXPECT_TRUE(deliver(*r, ack(1, 0x10, 63, 379)));
  EXPECT_EQ(r->Count(), 1);
  EXPECT_EQ(r->TakeAck(), 0);
}

// The next block's acknowledgements are counted apart while the watched
// block's still come in; once that block is done, the next one's count
// becomes the first with what it already holds, and a client counted for
// the earlier block is counted for it afresh.
TEST_F(Ring, TheNextBlocksAcknowledgementsAreCountedApart) {
  cloner::CLIENT_INFO clients[2] = {};
  for (uint8_t i = 0; i < 2; i++) {
    clients[i].bID = uint8_t(i + 1);
    const uint8_t a[6] = {0x02, 0, 0, 0, 0, uint8_t(0x10 + i)};
    std::memcpy(clients[i].pAddress, a, 6);
  }
  r->WatchAcks(clients, 2, 63, 379);
  EXPECT_TRUE(deliver(*r, ack(1, 0x10, 63, 379)));
  r->WatchNextAcks(126);
  EXPECT_TRUE(deliver(*r, ack(2, 0x11, 126, 379)));
  EXPECT_TRUE(deliver(*r, ack(1, 0x10, 126, 379)));
  EXPECT_TRUE(deliver(*r, ack(2, 0x11, 189, 379)));  // neither block
  EXPECT_EQ(r->Count(), 0);
  EXPECT_EQ(r->TakeAck(), 1);
  EXPECT_EQ(r->TakeAck(), 0);
  EXPECT_EQ(r->TakeNextAck(), 2);
  r->AdvanceAcks();
  EXPECT_TRUE(r->AckPending());
  EXPECT_EQ(r->TakeAck(), 1);  // counted for block 2 before the advance
  EXPECT_EQ(r->TakeAck(), 0);
  EXPECT_EQ(r->TakeNextAck(), 0);
  EXPECT_TRUE(deliver(*r, ack(2, 0x11, 126, 379)));  // already counted for block 2
  EXPECT_TRUE(deliver(*r, ack(2, 0x11, 63, 379)));   // the block done
  EXPECT_EQ(r->TakeAck(), 0);
  EXPECT_FALSE(r->AckPending());
}

}  // namespace
