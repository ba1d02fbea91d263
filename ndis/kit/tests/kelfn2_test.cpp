// KELFN2's chip layer against a fake ZR440: its EEPROM list, MEDIA, the
// receive counters, the linked transmit list, station address changes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include <common/ndis.h>
#include <rt/io.h>

#include "chiprig.h"
#include "fake_mii.h"
#include "fake_port.h"
#include "ini_image.h"
#include "kit/chip.h"
#include "kit/chipkit.h"
#include "kit/kit.h"
#include "kit/load.h"

namespace {

using namespace common;
using kit::g;
using kit::t;

using kittest::kIo;

struct Chip {
  std::map<uint16_t, uint32_t> r;
  fake::Phy phy;
  uint16_t eeprom[64] = {};
  uint16_t status = 0;
  uint8_t link = 0x80 | 0x40 | 0x20;  // link, 100 Mb/s, full duplex
  uint32_t rxPtr = 0, txPtr = 0;
  std::vector<std::vector<uint8_t>> sent;

  uint32_t rd(uint16_t off, unsigned size) {
    switch (off) {
      case 0x30: return r[0x30] & ~(1u << 26);
      case 0x36: return r[0x36] & 0x7FFF;
      case 0x3A: return 0;
      case 0x4E: return status;
      case 0x5E: return (phy.read() & 0x07) | link;
    }
    uint32_t v = r[off];
    return size == 4 ? v : size == 2 ? (v & 0xFFFF) : (v & 0xFF);
  }
  void wr(uint16_t off, unsigned size, uint32_t v) {
    if (off == 0x4E) {
      status = uint16_t(status & ~v);
      return;
    }
    if (size == 1 && off == 0x45) r[off] = v;
    r[off] = v;
    if (off == 0x5E) phy.write(uint8_t(v));
    if (off == 0x36) r[0x34] = eeprom[v & 63];
    if (off == 0x10) rxPtr = v;
    if (off == 0x04) txPtr = v;
  }
  bool receive(const std::vector<uint8_t>& f) {
    uint8_t* d = fake::phys_host(rxPtr);
    uint32_t st, buf;
    std::memcpy(&st, d + 4, 4);
    if (st & 0x8000) return false;
    std::memcpy(&buf, d + 8, 4);
    std::memcpy(fake::phys_host(buf), f.data(), f.size());
    st = 0x8000u | uint32_t(f.size());
    std::memcpy(d + 4, &st, 4);
    std::memcpy(&rxPtr, d, 4);
    return true;
  }
  // Follows the linked list from 04h, sends each frame and marks it done.
  void transmit() {
    for (int i = 0; i < 6 && txPtr; ++i) {
      uint8_t* d = fake::phys_host(txPtr);
      uint32_t ctl, buf, len, next;
      std::memcpy(&ctl, d + 4, 4);
      if (ctl & 0x00010000u) break;
      std::memcpy(&buf, d + 8, 4);
      std::memcpy(&len, d + 12, 4);
      uint8_t* b = fake::phys_host(buf);
      sent.emplace_back(b, b + (len & 0x1FFF));
      ctl = 0x00010000u;
      std::memcpy(d + 4, &ctl, 4);
      std::memcpy(&next, d, 4);
      if (!next) break;
      txPtr = next;
    }
  }
};

class Kelfn2 : public kittest::ChipTest<Chip, 0x80> {
 protected:
  void SetUp() override {
    ChipTest::SetUp();
    chip.eeprom[1] = 0x0012;
    chip.eeprom[24] = 0x0403;  // type 3 (option byte 20h), next entry at byte 4
    chip.eeprom[25] = 0x0020;
    chip.eeprom[2] = 0x0001;   // byte 4: type 1, the end
  }
  void start(const char* media = nullptr) {
    kit::reset(kit::chip::kIdentity);
    if (media) {
      fake::IniImage img;
      img.module("NIC").str("DRIVERNAME", "KELFN2$").str("MEDIA", media);
      ASSERT_EQ(kit::load::process_protocol_ini(img.first(), "KELFN2$"), nullptr);
    }
    g.ioBase = kIo;
    g.irq = 10;
    kittest::start_and_bind(true);
  }
  void interrupt(uint16_t bits) {
    chip.status = bits;
    rt::host_interrupt_flag() = false;
    kit::adapter_isr();
  }
  uint16_t send(const std::vector<uint8_t>& f) { return kittest::transmit(f, 0, {uint16_t(f.size())}); }
};

TEST_F(Kelfn2, EepromListAndOptionByte) {
  start();
  EXPECT_EQ(chip.r[0x45] & 0x20, 0x20u);
  EXPECT_EQ(fake::g.said.find("WARNING: Parsing SROM FAIL"), std::string::npos);
  // A list that starts with 0000h fails: the warning, option byte 0.
  chip.eeprom[24] = 0;
  chip.r[0x45] = 0;
  start();
  EXPECT_NE(fake::g.said.find("WARNING: Parsing SROM FAIL, Check SROM content.\r\n"), std::string::npos);
  EXPECT_EQ(chip.r[0x45] & 0x20, 0u);
  // A list that points back at itself fails too, and the load goes on.
  fake::g.said.clear();
  chip.eeprom[24] = 0x3000;  // type 0, next entry at byte 48: itself
  start();
  EXPECT_NE(fake::g.said.find("WARNING: Parsing SROM FAIL"), std::string::npos);
}

TEST_F(Kelfn2, MediaForcesTheControlRegister) {
  start("S100FD");
  bool forced = false, negotiated = false;
  for (auto [reg, v] : chip.phy.writes) {
    if (reg == 0 && v == 0x2100) forced = true;
    if (reg == 0 && (v & 0x1200) == 0x1200) negotiated = true;
  }
  EXPECT_TRUE(forced);
  EXPECT_FALSE(negotiated);
  fake::IniImage img;
  img.module("NIC").str("DRIVERNAME", "KELFN2$").str("MEDIA", "S1000FD");
  EXPECT_STREQ(kit::load::process_protocol_ini(img.first(), "KELFN2$"),
               "!! SYNTAX ERROR: MEDIA = 'AutoSense'|'S10HD'|'S10FD'|'S100HD'|'S100FD'\r\n");
}

TEST_F(Kelfn2, ReceivedGroupBytesAreCounted) {
  start();
  std::vector<uint8_t> bc(60, 0xFF), mc(100, 0x11);
  mc[0] = 0x01;
  ASSERT_TRUE(chip.receive(bc));
  ASSERT_TRUE(chip.receive(mc));
  interrupt(0x0400);
  EXPECT_EQ(t.mss.MssFRBCByt, 60u);
  EXPECT_EQ(t.mss.MssFRMCByt, 100u);
  ASSERT_EQ(fake::g.calls.size(), 3u);  // two ReceiveChain, then one IndicationComplete
  EXPECT_EQ(fake::g.calls[0].which, fake::kChain);
  EXPECT_EQ(fake::g.calls[1].which, fake::kChain);
  EXPECT_EQ(fake::g.calls[2].which, fake::kIndComplete);
}

TEST_F(Kelfn2, TransmitListIsLinkedAndErrorsCounted) {
  start();
  std::vector<uint8_t> f(60, 0x22);
  for (int i = 0; i < 3; ++i) {
    f[0] = uint8_t(0x02 + 2 * i);
    ASSERT_EQ(send(f), SUCCESS);
  }
  chip.transmit();
  ASSERT_EQ(chip.sent.size(), 3u);  // the second and third were linked behind the first
  EXPECT_EQ(chip.sent[2][0], 0x06);
  interrupt(0x0200);
  EXPECT_EQ(g.txInFlight, 0);
  EXPECT_EQ(g.txFree, 6);
  ASSERT_EQ(send(f), SUCCESS);
  chip.r[0x46] = 0x0010;  // bit 4, frame id 0
  chip.transmit();
  interrupt(0x0200);
  EXPECT_EQ(t.m8.Counter[14], 1u);
  EXPECT_EQ(g.txInFlight, 0);
}

// Hand-overs are at least ten short delays (20 counts of counter 0)
// apart: a frame right behind another waits for the rest of them, one
// after a pause reads the counter and goes on.
TEST_F(Kelfn2, HandOversAreSpacedByTheShortDelays) {
  start();
  std::vector<uint8_t> f(60, 0x22);
  ASSERT_EQ(send(f), SUCCESS);
  const uint16_t first = fake::g.pit;  // read just after the hand-over
  ASSERT_EQ(send(f), SUCCESS);
  EXPECT_GE(uint16_t(first - fake::g.pit), 20 + 3);  // 20 counts before, one read after
  fake::g.pit = uint16_t(fake::g.pit - 1000);          // a pause
  const uint16_t before = fake::g.pit;
  ASSERT_EQ(send(f), SUCCESS);
  EXPECT_EQ(uint16_t(before - fake::g.pit), 2 * 3);  // one read to check, one after
  chip.transmit();
  EXPECT_EQ(chip.sent.size(), 3u);
}

TEST_F(Kelfn2, StationAddressWhileOpenKeepsReceiving) {
  start();
  const uint8_t a[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(fake::rt_host(0x2000, 0x100), a, 6);
  GeneralRequestsArgs r{};
  r.Opcode = GeneralRequestOp::SetStationAddress;
  r.Param2 = FarAddr::of(0x2000, 0x100);
  EXPECT_EQ(kit::general_requests(r), SUCCESS);
  EXPECT_EQ(chip.r[0x54], 0x1102u);
  EXPECT_EQ(chip.r[0x58], 0x5544u);
  EXPECT_EQ(chip.r[0x52], 0x0920u);  // running again
}

}  // namespace
