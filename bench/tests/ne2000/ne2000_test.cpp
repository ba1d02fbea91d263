// The NE2000-type card model driven from the host as its driver would:
// identity and the presence test, the PROM and card RAM through remote DMA
// in both widths, transmit from card memory with its status and the fault
// knobs, the receive ring with its headers, wrap and overflow, the filter
// and the reset port.
#include "vpc/ne2000.h"

#include "../kitnic/rig.h"

namespace {

using kittest::Bytes;
using kittest::frame;
using kittest::kPeer;
using vpc::Ne2000;
using Rig = kittest::KitRig<Ne2000>;

constexpr vpc::MacAddr kUs = {0x02, 0x00, 0x00, 0x8D, 0x80, 0x01};
constexpr uint8_t kPstart = 0x4C, kTxPage = 0x40;

Ne2000::Options width(bool word) {
  Ne2000::Options o;
  o.word_wide = word;
  return o;
}

// Remote DMA as the driver runs it: start address, count, command, then the
// data port a byte or a word at a time.
Bytes remote_read(Rig& g, uint16_t addr, uint16_t n, bool word) {
  g.wr(0x08, addr & 0xFF, 1), g.wr(0x09, addr >> 8, 1);
  g.wr(0x0A, n & 0xFF, 1), g.wr(0x0B, n >> 8, 1);
  g.wr(0x00, 0x0A, 1);
  Bytes b;
  for (unsigned i = 0; i < n; i += word ? 2 : 1) {
    uint32_t v = g.rd(0x10, word ? 2 : 1);
    b.push_back(uint8_t(v));
    if (word) b.push_back(uint8_t(v >> 8));
  }
  b.resize(n);
  return b;
}

void remote_write(Rig& g, uint16_t addr, const Bytes& data, bool word) {
  const uint16_t n = uint16_t((data.size() + (word ? 1 : 0)) & ~(word ? 1u : 0u));
  g.wr(0x08, addr & 0xFF, 1), g.wr(0x09, addr >> 8, 1);
  g.wr(0x0A, n & 0xFF, 1), g.wr(0x0B, n >> 8, 1);
  g.wr(0x00, 0x12, 1);
  for (size_t i = 0; i < n; i += word ? 2 : 1) {
    uint32_t v = i < data.size() ? data[i] : 0;
    if (word && i + 1 < data.size()) v |= uint32_t(data[i + 1]) << 8;
    g.wr(0x10, v, word ? 2 : 1);
  }
}

// The driver's start: stopped, ring 4Ch..stop, station address, receive
// configuration, started, mask 3Bh.
void start(Rig& g, bool word, uint8_t rcr = 0x04, uint8_t stop = 0) {
  if (!stop) stop = word ? 0x80 : 0x60;
  g.wr(0x00, 0x21, 1);
  g.wr(0x0E, word ? 0x49 : 0x48, 1);
  g.wr(0x0A, 0, 1), g.wr(0x0B, 0, 1);
  g.wr(0x0C, rcr, 1);
  g.wr(0x0D, 0x02, 1);
  g.wr(0x01, kPstart, 1), g.wr(0x02, stop, 1), g.wr(0x03, kPstart, 1);
  g.wr(0x07, 0xFF, 1);
  g.wr(0x0F, 0x3B, 1);
  g.wr(0x00, 0x61, 1);  // page 1, stopped
  for (int i = 0; i < 6; ++i) g.wr(0x01 + i, kUs[i], 1);
  g.wr(0x07, kPstart + 1, 1);
  g.wr(0x00, 0x22, 1);
  g.wr(0x0D, 0x00, 1);
}

uint8_t page1(Rig& g, unsigned reg) {
  g.wr(0x00, 0x62, 1);
  uint8_t v = uint8_t(g.rd(reg, 1));
  g.wr(0x00, 0x22, 1);
  return v;
}

TEST(Ne2000, IdentityPresencePromAndRamInBothWidths) {
  for (bool word : {false, true}) {
    SCOPED_TRACE(word ? "word-wide" : "byte-wide");
    Rig g(width(word));
    EXPECT_EQ(g.cfg(0x00, 4), 0x802910ECu);
    EXPECT_EQ(g.cfg(0x10, 4) & 1, 1u);
    g.wr(0x00, 0x21, 1);
    EXPECT_EQ(g.rd(0x00, 1) & 0x3F, 0x21u);  // the presence test
    g.wr(0x0E, 0x48, 1);
    Bytes prom = remote_read(g, 0, 32, false);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(prom[2 * i], kUs[i]);
      EXPECT_EQ(prom[2 * i + 1], kUs[i]);
    }
    EXPECT_EQ(prom[31], word ? 'W' : 0);
    EXPECT_TRUE(g.rd(0x07, 1) & Ne2000::ISR_RDC);  // the count ran out
    if (word) g.wr(0x0E, 0x49, 1);
    // The RAM's size: the whole of it keeps a pattern, beyond it nothing.
    const uint32_t size = word ? Ne2000::kWordWideRam : Ne2000::kByteWideRam;
    Bytes pat(size);
    for (size_t i = 0; i < size; ++i) pat[i] = uint8_t(i * 7 + (i >> 8));
    remote_write(g, 0x4000, pat, word);
    EXPECT_EQ(remote_read(g, 0x4000, uint16_t(size), word), pat);
    remote_write(g, uint16_t(0x4000 + size), Bytes(2, 0x55), word);
    EXPECT_EQ(remote_read(g, uint16_t(0x4000 + size), 2, word), Bytes(2, 0xFF));
  }
}

TEST(Ne2000, ABadCellKeepsItsBit) {
  Rig g;
  g.nic->set_bad_cell(0x4123);
  g.wr(0x0E, 0x49, 1);
  remote_write(g, 0x4120, Bytes(8, 0x55), true);
  Bytes got = remote_read(g, 0x4120, 8, true);
  EXPECT_EQ(got[3], 0x54);
  EXPECT_EQ(got[2], 0x55);
}

TEST(Ne2000, TransmitSendsFromCardMemoryWithItsStatus) {
  for (bool word : {false, true}) {
    SCOPED_TRACE(word ? "word-wide" : "byte-wide");
    Rig g(width(word));
    start(g, word);
    const Bytes f = frame(kPeer, kUs, 61, 3);
    remote_write(g, kTxPage * 256, f, word);
    g.wr(0x04, kTxPage, 1);
    g.wr(0x05, 61, 1), g.wr(0x06, 0, 1);
    g.wr(0x07, 0xFF, 1);
    g.wr(0x00, 0x26, 1);
    EXPECT_TRUE(g.rd(0x00, 1) & Ne2000::CR_TXP);
    g.run_ns(100000);
    EXPECT_FALSE(g.rd(0x00, 1) & Ne2000::CR_TXP);
    EXPECT_EQ(g.rd(0x07, 1) & 0x0A, 0x02u);
    EXPECT_EQ(g.rd(0x04, 1) & 0x09, 0x01u);
    EXPECT_TRUE(g.pic_request());
    ASSERT_EQ(g.peer->got.size(), 1u);
    Bytes on_wire = g.peer->got[0].bytes;
    on_wire.resize(61);
    EXPECT_EQ(on_wire, f);
    // An abort: no frame, TXE and ABT.
    g.nic->abort_transmits(1);
    g.wr(0x07, 0xFF, 1);
    g.wr(0x00, 0x26, 1);
    g.run_ns(100000);
    EXPECT_EQ(g.rd(0x07, 1) & 0x0A, 0x08u);
    EXPECT_EQ(g.rd(0x04, 1) & 0x09, 0x08u);
    EXPECT_EQ(g.peer->got.size(), 1u);
    // A stuck transmitter: TXP stays, no status, until a stop and start.
    g.nic->set_stuck_transmitter(true);
    g.wr(0x07, 0xFF, 1);
    g.wr(0x00, 0x26, 1);
    g.run_ns(10'000'000);
    EXPECT_TRUE(g.rd(0x00, 1) & Ne2000::CR_TXP);
    EXPECT_EQ(g.rd(0x07, 1) & 0x0A, 0u);
  }
}

TEST(Ne2000, ReceiveRingHeadersWrapAndOverflow) {
  for (bool word : {false, true}) {
    SCOPED_TRACE(word ? "word-wide" : "byte-wide");
    Rig g(width(word));
    const uint8_t stop = 0x52;  // a six-page ring
    start(g, word, 0x04, stop);
    // Three 300-byte frames (two pages each) fill pages 4Dh-52h, the third
    // wrapping past the stop page.
    std::vector<Bytes> sent;
    for (uint8_t i = 0; i < 3; ++i) {
      sent.push_back(frame(kUs, kPeer, 300 + i, i));
      if (i < 2) ASSERT_TRUE(g.peer->send(sent.back()));
      g.run_ns(100000);
    }
    EXPECT_EQ(page1(g, 0x07), 0x51);
    uint8_t bnry = kPstart, next = kPstart + 1;
    for (int i = 0; i < 2; ++i) {
      Bytes h = remote_read(g, uint16_t(next * 256), 4, word);
      EXPECT_EQ(h[0] & 1, 1);
      const unsigned count = h[2] | h[3] << 8;
      EXPECT_EQ(count, 4 + sent[size_t(i)].size() + 4);
      Bytes body = remote_read(g, uint16_t(next * 256 + 4), uint16_t(sent[size_t(i)].size()), word);
      EXPECT_EQ(body, sent[size_t(i)]);
      next = h[1];
    }
    // The third frame needs two pages; with the boundary at 4Ch only one is
    // free before it: overflow, the frame lost.
    ASSERT_TRUE(g.peer->send(sent[2]));
    g.run_ns(100000);
    EXPECT_TRUE(g.rd(0x07, 1) & Ne2000::ISR_OVW);
    EXPECT_EQ(g.nic->counters().rx_overflows, 1u);
    EXPECT_EQ(g.rd(0x0F, 1), 1u);  // CNTR2 counted it, and reading cleared it
    EXPECT_EQ(g.rd(0x0F, 1), 0u);
    // Freed up to the last frame read: the third lands across the wrap.
    bnry = uint8_t(next - 1);
    g.wr(0x03, bnry, 1);
    g.wr(0x07, 0xFF, 1);
    ASSERT_TRUE(g.peer->send(sent[2]));
    g.run_ns(100000);
    EXPECT_TRUE(g.rd(0x07, 1) & Ne2000::ISR_PRX);
    Bytes h = remote_read(g, uint16_t(next * 256), 4, word);
    EXPECT_EQ(h[1], kPstart + 1);  // 51h, 4Ch: wrapped
    const Bytes body = remote_read(g, uint16_t(next * 256 + 4), uint16_t(sent[2].size()), word);
    EXPECT_EQ(body, sent[2]);  // the remote read followed the wrap
  }
}

TEST(Ne2000, FilterAndACorruptHeader) {
  Rig g;
  start(g, true, 0x00);
  const vpc::MacAddr group = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
  const vpc::MacAddr other = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
  auto delivered = [&](const vpc::MacAddr& dst) {
    const uint64_t before = g.nic->counters().rx_frames;
    g.peer->send(frame(dst, kPeer, 64));
    g.run_ns(100000);
    return g.nic->counters().rx_frames - before;
  };
  EXPECT_EQ(delivered(kUs), 1u);
  EXPECT_EQ(delivered(vpc::kBroadcast), 0u);
  EXPECT_EQ(delivered(group), 0u);
  g.wr(0x0C, 0x0C, 1);
  EXPECT_EQ(delivered(vpc::kBroadcast), 1u);
  EXPECT_EQ(delivered(group), 0u);  // its hash bit is clear
  const uint32_t crc = vpc::KitNic::address_crc(group.data());
  g.wr(0x00, 0x62, 1);
  g.wr(0x08 + (crc >> 29), 1u << ((crc >> 26) & 7), 1);
  g.wr(0x00, 0x22, 1);
  EXPECT_EQ(delivered(group), 1u);
  EXPECT_EQ(delivered(other), 0u);
  g.wr(0x0C, 0x1C, 1);
  EXPECT_EQ(delivered(other), 1u);
  // The next frame's header says next page 00h.
  const uint8_t at = page1(g, 0x07);
  g.nic->corrupt_next_header(0x00);
  EXPECT_EQ(delivered(kUs), 1u);
  EXPECT_EQ(remote_read(g, uint16_t(at * 256), 4, true)[1], 0x00);
}

TEST(Ne2000, TheResetPortStopsTheCard) {
  Rig g;
  start(g, true);
  EXPECT_TRUE(g.nic->started());
  g.rd(0x1F, 1);
  g.wr(0x1F, 0, 1);
  EXPECT_FALSE(g.nic->started());
  EXPECT_TRUE(g.rd(0x07, 1) & Ne2000::ISR_RST);
  EXPECT_EQ(g.nic->counters().rx_frames, 0u);
  g.peer->send(frame(kUs, kPeer, 64));
  g.run_ns(100000);
  EXPECT_EQ(g.nic->counters().rx_frames, 0u);  // stopped: nothing received
}

}  // namespace
