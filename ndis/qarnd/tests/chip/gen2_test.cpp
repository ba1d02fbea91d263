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

#include "rig.h"

namespace {

using namespace qarnd::chip;
using chiptest::Bytes;
using chiptest::frame;
using chiptest::kPeer;
using chiptest::Rig;
using chiptest::g_rig;
using vpc::GigNic;

class ListFake {
 public:
  explicit ListFake(uint16_t io) : io_(io) { g_fake = this; rt::set_port_hooks(rd, wr, nullptr); }
  ~ListFake() { g_fake = nullptr; }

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
  static inline ListFake* g_fake;
  static uint32_t qbase(unsigned q) { return q ? 0x280 : 0x000; }

  uint16_t io_;
  uint8_t window_ = 0;
  std::map<uint32_t, uint32_t> regs_;
  uint16_t get_[2] = {0, 0};
  uint16_t rxGetReported_ = 0, txDone_ = 0;
  unsigned pos_ = 0;
  bool source30_ = false, slRun_ = false;
  uint64_t owed_ = 0;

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
  // Register offset of an I/O port, or -1 for the window byte itself.
  int64_t offset(uint16_t port) const {
    uint16_t at = uint16_t(port - io_);
    return at < 0x80 ? at : int64_t(window_) * 128 + (at - 0x80);
  }
  bool mine(uint32_t off) const {
    for (unsigned q = 0; q < 2; ++q)
      for (uint32_t r : {0x420u, 0x434u, 0x44Cu, 0x450u, 0x460u})
        if (off == qbase(q) + r) return true;
    return off == 0xE80 || off == 0xE84 || off == 0xE88;
  }
  void pay() {
    if ((owed_ += 1000) >= g_rig->step_ns) {
      g_rig->run_ns(owed_);
      owed_ = 0;
    }
  }
  static uint32_t rd(void*, uint16_t port, unsigned size) {
    ListFake& f = *g_fake;
    f.pay();
    int64_t off = f.offset(port);
    if (port >= f.io_ && port < f.io_ + 256 && f.mine(uint32_t(off))) {
      for (unsigned q = 0; q < 2; ++q) {
        if (off == qbase(q) + 0x460) return f.get_[q];
        if (off == qbase(q) + 0x434) return f.running[q] ? 0x10 : 0x20;
      }
      return f.reg(uint32_t(off));
    }
    uint32_t v = g_rig->m->io_read(port, size);
    if (port == f.io_ + 8 && size == 4 && v != 0xFFFFFFFFu && f.source30_) v |= 1u << 30;
    return v;
  }
  static void wr(void*, uint16_t port, unsigned size, uint32_t v) {
    ListFake& f = *g_fake;
    f.pay();
    if (port == f.io_) f.window_ = uint8_t(v);
    int64_t off = f.offset(port);
    if (!(port > f.io_ && port < f.io_ + 256 && f.mine(uint32_t(off)))) {
      g_rig->m->io_write(port, size, v);
      return;
    }
    f.regs_[uint32_t(off)] = v;
    for (unsigned q = 0; q < 2; ++q) {
      uint32_t b = qbase(q);
      if (off == b + 0x434) {
        if (v == 0x11) f.running[q] = false, (q ? f.tx : f.rx).clear();
        if (v == 0x10) f.running[q] = true, f.take(q);
        if (v == 0x200) f.running[q] = false;
      }
      if (off == b + 0x450 && v == 1) f.get_[q] = 0, f.regs_[b + 0x44C] = 0;
      if (off == b + 0x44C) f.take(q);
    }
    if (off == 0xE80) {
      if (v == 0x01) f.pos_ = 0, f.source30_ = false, f.slRun_ = false;
      if (v == 0x02) f.slRun_ = true;
      if (v == 0x10) f.source30_ = false, ++f.acks;
    }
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
