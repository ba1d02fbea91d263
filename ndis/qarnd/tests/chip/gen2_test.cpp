// The second generation's list-element queues and status list, against a
// small fake of the adapter's list interface (the register sequences of
// GEN2.md) placed in front of the bench's controller model: the fake
// answers the list, index, queue-control and status-list registers of
// port 0 and the status source bit; everything else (PCI, PHY, MAC, timers)
// is the model's, which the chip id B6h makes a second-generation chip.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include <rt/io.h>

#include "tap.h"

namespace {

using namespace qarnd::chip;
using chiptest::Bytes;
using chiptest::frame;
using chiptest::kPeer;
using chiptest::Rig;
using chiptest::g_rig;
using vpc::GigNic;

class ListFake : public chiptest::Tap {
 public:
  explicit ListFake(uint16_t io) : Tap(io) {}

  struct Posted {
    uint32_t addr;
    uint16_t length;
  };
  std::vector<Posted> rx, tx;        // buffers and frames taken from the list areas, in order
  unsigned refused = 0;              // receive posts that were not the pair C1h, C0h
  unsigned acks = 0;                 // writes of 10h to 0E80h
  bool running[2] = {false, false};  // receive, transmit queue

  // A frame into the oldest posted receive buffer, with its status entry.
  bool deliver(const Bytes& f, uint16_t status = 0) {
    if (rx.empty()) return false;
    Posted b = rx.front();
    rx.erase(rx.begin());
    uint16_t n = uint16_t(std::min<size_t>(f.size(), b.length));
    std::memcpy(g_rig->m->host_ptr(b.addr), f.data(), n);
    if (f.size() > b.length) status |= 0x08;
    rxGetReported_ = uint16_t(rxGetReported_ + 2);
    return entry(n, status, rxGetReported_, 0x60);
  }
  // The oldest frame has left.
  bool sent() {
    if (tx.empty()) return false;
    tx.erase(tx.begin());
    txDone_ = uint16_t((txDone_ + 1) % 200);
    return entry(0, 0, txDone_, 0x68);
  }
  uint16_t put(unsigned q) const { return reg(qbase(q) + 0x44C) & 0xFFFF; }

 private:
  static uint32_t qbase(unsigned q) { return q ? 0x280 : 0x000; }

  std::map<uint32_t, uint32_t> regs_;
  uint16_t get_[2] = {0, 0};
  uint16_t rxGetReported_ = 0, txDone_ = 0;
  unsigned pos_ = 0;
  bool source30_ = false, slRun_ = false;

  uint32_t reg(uint32_t off) const {
    auto it = regs_.find(off);
    return it == regs_.end() ? 0 : it->second;
  }
  uint8_t* page(uint32_t units) { return g_rig->m->host_ptr((reg(0xE84) & ~0xFFFu) + 8 * units); }

  bool entry(uint16_t len, uint16_t status, uint16_t index, uint8_t op) {
    uint8_t* e = page((reg(0xE88) & 0xFFFF) + pos_);
    if (!slRun_ || (e[7] & 0x80)) return false;
    std::memcpy(e, &len, 2);
    std::memcpy(e + 2, &status, 2);
    std::memcpy(e + 4, &index, 2);
    e[6] = 0;
    e[7] = uint8_t(0x80 | op);
    pos_ = (pos_ + 1) % 4;
    source30_ = true;
    return true;
  }
  // The elements between get and put, taken when the queue runs.
  void take(unsigned q) {
    if (!running[q]) return;
    uint16_t put = uint16_t(reg(qbase(q) + 0x44C));
    uint8_t* a = page(reg(qbase(q) + 0x420) & 0xFFFF);
    while (get_[q] != put) {
      Posted p;
      std::memcpy(&p.addr, a, 4);
      std::memcpy(&p.length, a + 4, 2);
      if (q == 0) {
        bool pair = a[7] == 0xC1 && a[15] == 0xC0 && a[6] == 0 && std::memcmp(a, a + 8, 7) == 0;
        if (pair) rx.push_back(p);
        else ++refused;
        get_[0] = uint16_t(get_[0] + 2);
      } else {
        if (a[6] == 0x80 && a[7] == 0xC1) tx.push_back(p);
        get_[1] = uint16_t((get_[1] + 1) % 200);
      }
    }
  }
  static bool mine(uint32_t off) {
    for (unsigned q = 0; q < 2; ++q)
      for (uint32_t r : {0x420u, 0x434u, 0x44Cu, 0x450u, 0x460u})
        if (off == qbase(q) + r) return true;
    return off == 0xE80 || off == 0xE84 || off == 0xE88;
  }
  bool read(uint32_t off, unsigned, uint32_t& v) override {
    if (!mine(off)) return false;
    v = reg(off);
    for (unsigned q = 0; q < 2; ++q) {
      if (off == qbase(q) + 0x460) v = get_[q];
      if (off == qbase(q) + 0x434) v = running[q] ? 0x10 : 0x20;
    }
    return true;
  }
  uint32_t model_read(uint32_t off, unsigned size, uint32_t v) override {
    if (off == 0x008 && size == 4 && v != 0xFFFFFFFFu && source30_) v |= 1u << 30;
    return v;
  }
  bool write(uint32_t off, unsigned, uint32_t v) override {
    if (!mine(off)) return false;
    regs_[off] = v;
    for (unsigned q = 0; q < 2; ++q) {
      uint32_t b = qbase(q);
      if (off == b + 0x434) {
        if (v == 0x11) running[q] = false, (q ? tx : rx).clear();
        if (v == 0x10) running[q] = true, take(q);
        if (v == 0x200) running[q] = false;
      }
      if (off == b + 0x450 && v == 1) get_[q] = 0, regs_[b + 0x44C] = 0;
      if (off == b + 0x44C) take(q);
    }
    if (off == 0xE80) {
      if (v == 0x01) pos_ = 0, source30_ = false, slRun_ = false;
      if (v == 0x02) slRun_ = true;
      if (v == 0x10) source30_ = false, ++acks;
    }
    return true;
  }
};

GigNic::Options gen2() {
  GigNic::Options o;
  o.chip_id = 0xB6;
  o.revision = 1;
  return o;
}

void start(Rig& rig, qarnd::Settings s = {}) {
  ASSERT_EQ(SelectAdapter(s, 0), nullptr) << rig.console;
  for (uint16_t i = s.rx_bufs; i < frame_count(); ++i) rig.free_list.push_back(&frames()[i]);
  ASSERT_EQ(StartAdapter(s), nullptr) << rig.console;
}

TEST(ChipGen2, PostsBuffersAsElementPairsInOnePage) {
  Rig rig({gen2()});
  ListFake fake(rig.io());
  start(rig);
  ASSERT_EQ(g_ctx.gen2, 1);
  EXPECT_TRUE(fake.running[0] && fake.running[1]);
  ASSERT_EQ(fake.rx.size(), 2u) << "both receive buffers posted";
  EXPECT_EQ(fake.refused, 0u);
  EXPECT_EQ(fake.put(0), 4) << "two elements per buffer";
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(fake.rx[i].addr, frames()[i].phys);
    EXPECT_EQ(fake.rx[i].length, qarnd::kFrameArea);
  }
  // Receive area, transmit area and status list in one 4 KB page.
  uint32_t a = g_ctx.listsPhys;
  EXPECT_EQ(a / 4096, (a + sizeof(ListBlock) - 1) / 4096);
  EXPECT_EQ(rig.nic().reg_read(0x00C, 4), 0xEF000000u) << "the served sources only";
}

TEST(ChipGen2, FramesGoAndComeThroughTheStatusList) {
  Rig rig({gen2()});
  ListFake fake(rig.io());
  start(rig);
  vpc::MacAddr me;
  std::memcpy(me.data(), g_adapter.current, 6);
  // Transmit: one element per frame, the put index modulo 200; the buffer
  // comes back when its status entry arrives.
  for (unsigned k = 0; k < 205; ++k) {
    SCOPED_TRACE(k);
    Bytes f = frame(kPeer, me, 60 + k, 0x4258, uint8_t(k));
    qarnd::FrameDesc* d = rig.frame_with(f);
    SendFrame(d);
    ASSERT_EQ(fake.tx.size(), 1u);
    EXPECT_EQ(fake.tx[0].length, f.size());
    EXPECT_EQ(std::memcmp(g_rig->m->host_ptr(fake.tx[0].addr), f.data(), f.size()), 0);
    EXPECT_EQ(fake.put(1), (k + 1) % 200);
    ASSERT_TRUE(fake.sent());
    EXPECT_EQ(Poll(), 0);
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0], d);
    rig.free_list.push_back(d);
    rig.sent.clear();
  }
  // Receive: frames in order, each buffer posted again.
  for (unsigned k = 0; k < 6; ++k) {
    Bytes f = frame(me, kPeer, 100 + k, 0x4258, uint8_t(k));
    ASSERT_TRUE(fake.deliver(f)) << k;
    EXPECT_EQ(Poll(), 0);
    ASSERT_EQ(rig.received.size(), k + 1);
    EXPECT_EQ(rig.received[k].bytes, f);
    EXPECT_EQ(rig.received[k].flags, 0);
  }
  EXPECT_EQ(fake.rx.size(), 2u) << "every buffer went back to the adapter";
  EXPECT_GT(fake.acks, 0u);
  // A frame longer than the buffer fills it and is flagged.
  ASSERT_TRUE(fake.deliver(frame(me, kPeer, 1600)));
  Poll();
  ASSERT_EQ(rig.received.size(), 7u);
  EXPECT_NE(rig.received.back().flags & qarnd::RXF_ERROR, 0);
}

TEST(ChipGen2, ARestartPostsWhatTheRingsStillHold) {
  Rig rig({gen2()});
  ListFake fake(rig.io());
  start(rig);
  vpc::MacAddr me;
  std::memcpy(me.data(), g_adapter.current, 6);
  qarnd::FrameDesc* d = rig.frame_with(frame(kPeer, me, 80));
  SendFrame(d);
  ASSERT_EQ(fake.tx.size(), 1u);
  // The queues start again (a queue restart event): the list interface is
  // reset, and the two receive buffers and the pending frame are posted anew.
  StartQueues(0);
  EXPECT_EQ(fake.rx.size(), 2u);
  ASSERT_EQ(fake.tx.size(), 1u);
  EXPECT_EQ(fake.tx[0].addr, d->phys);
  EXPECT_EQ(fake.put(0), 4);
  EXPECT_EQ(fake.put(1), 1);
  ASSERT_TRUE(fake.sent());
  Poll();
  ASSERT_EQ(rig.sent.size(), 1u);
}

}  // namespace
