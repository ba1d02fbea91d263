// The QENLAN chip layer against the fake 21x4x: the two PHY roads, the
// CRC-checked serial ROM and the station-address port, link resolution,
// the media monitor and the HomePNA PHY with its remote command.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chip/qnchip.h"
#include "fake_x4x.h"

namespace {

using namespace qn;

std::string g_said;
void say(const char* s) { g_said += s; }

class QnChip : public ::testing::Test {
 protected:
  fake::X4x chip;
  void SetUp() override {
    fake::g_delays = {};
    g_chip = Chip{};
    g_said.clear();
    chip.window = 0x80;
    chip.install();
    x4x::g_io.base = chip.base;
    x4x::g_io.window = 0x80;
    g_chip.device = 0x9100;
    // A good ROM: station address 00-E0-18-01-02-03, check word.
    uint8_t img[128] = {0x34, 0x12};
    const uint8_t mac[6] = {0x00, 0xE0, 0x18, 0x01, 0x02, 0x03};
    std::memcpy(img + 20, mac, 6);
    uint16_t crc = uint16_t(x4x::Crc32(img, 126));
    img[126] = uint8_t(crc), img[127] = uint8_t(crc >> 8);
    for (int w = 0; w < 64; ++w) chip.rom[w] = uint16_t(img[2 * w] | img[2 * w + 1] << 8);
    // An Ethernet PHY at 1 with its link up and negotiated.
    Phy().reg[1] = 0x782D;
    Phy().reg[3] = 0x0C54;
  }
  fake::Phy& Phy() { return chip.phys[1]; }
  std::vector<uint16_t> writes_of(uint8_t reg) {
    std::vector<uint16_t> v;
    for (auto& w : Phy().writes)
      if (w.first == reg) v.push_back(w.second);
    return v;
  }
};

TEST_F(QnChip, BothPhyRoads) {
  for (uint16_t dev : {uint16_t(0x9100), uint16_t(0x5263)}) {
    g_chip.device = dev;
    MiiWrite(1, 4, 0x05E1);
    EXPECT_EQ(MiiRead(1, 4), 0x05E1) << std::hex << dev;
    EXPECT_EQ(MiiRead(1, 3), 0x0C54) << std::hex << dev;
  }
  EXPECT_FALSE(chip.writes_to(10).empty());
}

TEST_F(QnChip, RomCheckWordStationPortAndBadRom) {
  uint8_t mac[6];
  ASSERT_EQ(StartChip(mac, say), Start::Ok);
  const uint8_t want[6] = {0x00, 0xE0, 0x18, 0x01, 0x02, 0x03};
  EXPECT_EQ(std::memcmp(mac, want, 6), 0);
  chip.rom[5] ^= 1;  // the check word no longer matches
  g_chip = Chip{};
  g_chip.device = 0x9100;
  EXPECT_EQ(StartChip(mac, say), Start::BadRom);
  chip.rom.fill(0xFFFF);  // blank: the chip's port gives the address
  chip.port = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50};
  g_chip = Chip{};
  g_chip.device = 0x9100;
  ASSERT_EQ(StartChip(mac, say), Start::Ok);
  EXPECT_EQ(mac[5], 0x50);
  EXPECT_EQ(mac[1], 0x10);
}

TEST_F(QnChip, LinkResolutionAndMonitor) {
  Phy().reg[6] = 1;
  Phy().reg[5] = 0x01E0;
  g_chip.advertise = 0x05E1;
  Phy().reg[4] = 0x05E1;
  ASSERT_TRUE(ResolveLink());
  EXPECT_EQ(g_chip.lineSpeed, 100);
  EXPECT_EQ(g_chip.media, MEDIA_FULL);
  // The monitor sees a loss, then the link back with 01E0h: 10 half.
  Phy().reg[1] = 0;
  MonitorMedia();
  EXPECT_EQ(g_chip.linkDown, 1);
  Phy().reg[1] = 0x782D;
  MonitorMedia();
  EXPECT_EQ(g_chip.lineSpeed, 10);
  EXPECT_EQ(g_chip.media, MEDIA_HALF);
  Phy().reg[1] = 0;
  MonitorMedia();
  Phy().reg[1] = 0x782D;
  Phy().reg[5] = 0x0100;
  MonitorMedia();
  EXPECT_EQ(g_chip.lineSpeed, 100);
  EXPECT_EQ(g_chip.media, MEDIA_FULL);
  EXPECT_TRUE(chip.csr[6] & x4x::CSR6_FD);
}

TEST_F(QnChip, ForcedTenHalfAgainstAPartnerThatCannotNegotiate) {
  g_chip.mediaChoice = MT_10_HALF;
  Phy().reg[6] = 0;
  uint8_t mac[6];
  ASSERT_EQ(StartChip(mac, say), Start::Ok);
  EXPECT_EQ(writes_of(4), (std::vector<uint16_t>{0x0421}));
  EXPECT_EQ(writes_of(0).back(), 0x0000);
}

TEST_F(QnChip, HomePnaSetupAndRemoteCommandRepeats) {
  Phy().reg[3] = 0xB901;
  Phy().reg[0x1F] = 0x1234;  // variant B
  g_chip.lspeed = 500;
  g_chip.sendRemote = 1;
  IdentifyPhy();
  EXPECT_EQ(g_chip.homePna, 2);
  EXPECT_EQ(writes_of(0x1D), (std::vector<uint16_t>{0x5450}));
  EXPECT_EQ(writes_of(0x1E), (std::vector<uint16_t>{0x1C3F}));
  EXPECT_EQ(writes_of(0x1F), (std::vector<uint16_t>{0x110F}));
  // Link loss: HomePNA at once, register 10h written now and three more
  // times, 144 ticks apart.
  Phy().writes.clear();
  Phy().reg[1] = 0;
  MonitorMedia();
  EXPECT_EQ(g_chip.media, MEDIA_HOMEPNA);
  EXPECT_TRUE(chip.csr[6] & x4x::CSR6_PS);
  EXPECT_EQ(writes_of(0x10).size(), 1u);
  std::vector<unsigned> at;
  for (unsigned t = 1; t <= 1000; ++t)
    if (RemoteCommandTick()) at.push_back(t);
  EXPECT_EQ(at, (std::vector<unsigned>{144, 288, 432}));
  EXPECT_EQ(writes_of(0x10).size(), 4u);
  EXPECT_EQ(writes_of(0x10).front(), uint16_t((0x8005 & 0xF0FF) | 0x0800 | 0x0100));
}

}  // namespace
