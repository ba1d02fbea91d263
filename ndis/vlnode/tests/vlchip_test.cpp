// The VLNODE / PVRND2 chip layer against the fake 21x4x: reset and the
// kinds' windows, the host-bridge rules, the receive filters, MII and the
// serial EEPROM over CSR9, and the media decisions.
#include <gtest/gtest.h>

#include <vector>

#include <cstring>

#include "chip/vlchip.h"
#include "fake_x4x.h"

namespace {

using namespace vl;

// Runs the chip routines against a fake that holds register, PHY and EEPROM contents and logs
// writes, so a test can check results as well as the order of accesses. The fixture clears the
// delay counts and g_chip before each test, then installs the fake. A test picks a kind, loads the
// fake's state, calls the routine and reads back g_chip or the fake. Assigning Chip{} in mid-test
// also drops kind and build, so kind() has to follow it before registers are used.
class VlChip : public ::testing::Test {
 protected:
  fake::X4x chip;
  void SetUp() override {
    fake::g_delays = {};
    g_chip = Chip{};
    chip.install();
  }
  // The fake and the I/O layer must get the same window, or chip.outside would be judged against
  // the wrong limit.
  void kind(uint8_t k, Build b = Build::Vlnode) {
    g_chip.kind = k;
    g_chip.build = b;
    chip.window = WindowOf(k);
    x4x::g_io.base = chip.base;
    x4x::g_io.window = WindowOf(k);
  }
};

TEST(X4xCrc, CheckValuesAndHashBit) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(x4x::Crc32(digits, 9), 0xCBF43926u);
  const uint8_t group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  EXPECT_EQ(x4x::Crc32(group, 6), 0x264B3A01u);
  // 62 is 63 less the low six bits of the CRC above (01h gives 1).
  EXPECT_EQ(HashBit(group), 62);
  // The table-driven CRC of whole frames gives the same values.
  EXPECT_EQ(x4x::Crc32Frame(digits, 9), 0xCBF43926u);
  std::vector<uint8_t> f(1518);
  // The i >> 3 term keeps the pattern from repeating every 256 bytes within the frame.
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 131 + (i >> 3));
  EXPECT_EQ(x4x::Crc32Frame(f.data(), 1514), x4x::Crc32(f.data(), 1514));
  EXPECT_EQ(x4x::Crc32Frame(f.data(), 0), 0u);
}

TEST_F(VlChip, ResetStaysInsideEachKindsWindow) {
  for (uint8_t k : {KIND_21140, KIND_21143}) {
    kind(k);
    chip.phys[1].reg[0] = 0x1000;
    ASSERT_TRUE(ResetChip());
    EXPECT_TRUE(chip.outside.empty()) << int(k);
    EXPECT_EQ(chip.phys[1].writes.front(), (std::pair<uint8_t, uint16_t>{0, 0x8000}));
  }
  kind(KIND_HASH_INTERNAL_PHY);
  chip.extra[REG_CFG] = 0x00600003u;
  ApplyHostBridge(true, 0x05301039u, 0);
  ASSERT_TRUE(ResetChip());
  EXPECT_EQ(chip.extra[REG_CFG], 0x00400003u);  // bits 21-22 cleared, 22 set, bit 0 for the bridge
  EXPECT_EQ(chip.writes_to(6).front(), kCsr6Reset);
  chip.resetSticks = true;
  EXPECT_FALSE(ResetChip());
}

TEST_F(VlChip, HostBridgeRules) {
  ApplyHostBridge(false, 0, 0);
  EXPECT_EQ(g_chip.csr0, kCsr0NoBridge);
  // Starts afresh so that the settings made for the previous bridge can't satisfy the next checks.
  g_chip = Chip{};
  ApplyHostBridge(true, 0x151110B9u, 0);
  EXPECT_EQ(g_chip.csr0, kCsr0Normal);
  EXPECT_EQ(g_chip.csr6Extra, x4x::CSR6_SF);
  for (uint8_t rev = 0; rev < 16; ++rev) {  // the Intel rules never apply
    g_chip = Chip{};
    ApplyHostBridge(true, 0x04A38086u, rev);
    ApplyHostBridge(true, 0x04838086u, rev);
    EXPECT_EQ(g_chip.csr0, kCsr0Normal);
  }
}

TEST_F(VlChip, SetupFrameEntriesAndAllMulticastBeyondFourteen) {
  const uint8_t station[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  uint8_t list[15][16] = {};
  for (int i = 0; i < 15; ++i) list[i][0] = 0x01, list[i][5] = uint8_t(i + 1);
  // An entry takes 12 bytes: three longwords, each with two address bytes in its lower half. Byte
  // 5 of entry 2 is at 24 + 8 + 1 = 33.
  auto entry = [](const uint8_t* f, int e, int b) { return f[12 * e + 4 * (b / 2) + (b & 1)]; };
  uint8_t f[192];
  EXPECT_TRUE(BuildSetupFrame(f, station, list, 0));
  // With an empty list the entries from 2 up are filled with the station address; 2 and 15 are the
  // ends of that range.
  for (int e : {0, 2, 15})
    for (int b = 0; b < 6; ++b) EXPECT_EQ(entry(f, e, b), station[b]) << e;
  for (int b = 0; b < 6; ++b) EXPECT_EQ(entry(f, 1, b), 0xFF);
  EXPECT_EQ(f[2] | f[3], 0);  // upper halves 0
  // Entries 0 and 1 are taken, so 14 addresses fill 2 to 15 exactly.
  EXPECT_TRUE(BuildSetupFrame(f, station, list, 14));
  EXPECT_EQ(entry(f, 15, 5), 14);  // no second copy of the station address
  kind(KIND_21140);
  // A fifteenth address has no entry: the frame falls back to station copies, and the next
  // WriteCsr6 must set all-multicast. A later list that fits has to clear it again.
  EXPECT_FALSE(BuildSetupFrame(f, station, list, 15));
  EXPECT_EQ(entry(f, 2, 0), station[0]);
  WriteCsr6();
  EXPECT_TRUE(chip.csr[6] & x4x::CSR6_PM);
  EXPECT_TRUE(BuildSetupFrame(f, station, list, 3));
  WriteCsr6();
  EXPECT_FALSE(chip.csr[6] & x4x::CSR6_PM);
}

TEST_F(VlChip, HashRegistersAndStationRegisters) {
  kind(KIND_HASH_INTERNAL_PHY);
  uint8_t list[1][16] = {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}};
  g_chip.csr6 = 0x2002;
  SetMulticastHash(list, 1);
  EXPECT_EQ(chip.extra[REG_HASH0], 0u);
  // Hash bit 62 lies in the second register, at 62 - 32 = 30.
  EXPECT_EQ(chip.extra[REG_HASH1], 1u << 30);
  EXPECT_EQ(chip.writes_to(6), (std::vector<uint32_t>{0, 0x2002}));  // stopped while written
  const uint8_t a[6] = {0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56};
  WriteStationRegisters(a);
  uint8_t back[6];
  ASSERT_TRUE(ReadStationAddress(back));
  EXPECT_EQ(std::memcmp(a, back, 6), 0);
}

TEST_F(VlChip, SerialEepromGivesTheStationAddressOrFails) {
  kind(KIND_21143);
  // Each word holds two address bytes, the lower one first: 1100h gives 00 11.
  chip.rom[10] = 0x1100, chip.rom[11] = 0x3322, chip.rom[12] = 0x5544;
  uint8_t mac[6];
  ASSERT_TRUE(ReadStationAddress(mac));
  const uint8_t want[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(std::memcmp(mac, want, 6), 0);
  EXPECT_TRUE(chip.outside.empty());
  chip.romPresent = false;
  EXPECT_FALSE(ReadStationAddress(mac));
}

TEST_F(VlChip, Kind3RomWidth) {
  kind(KIND_HASH_MII);
  chip.romBits = 8;
  chip.rom[0] = 0x9300;
  DetectSromWidth();
  EXPECT_EQ(g_chip.sromAddrBits, 8);
  chip.romBits = 6;
  chip.rom[0] = 0x1234;
  // The second detection must replace the width 8 left by the first.
  DetectSromWidth();
  EXPECT_EQ(g_chip.sromAddrBits, 6);
}

TEST_F(VlChip, MiiFindsThePhyAndReadsAndWrites) {
  kind(KIND_21140);
  chip.phys[5].reg[2] = 0x0022;
  chip.phys[5].reg[3] = 0x1619;
  FindPhy();
  EXPECT_EQ(g_chip.phyKind, PHY_MII);
  EXPECT_EQ(g_chip.phyAddr, 5);
  MiiWrite(5, 4, 0x05E1);
  EXPECT_EQ(MiiRead(5, 4), 0x05E1);
  chip.phys.clear();
  FindPhy();
  EXPECT_EQ(g_chip.phyKind, PHY_SIA);
}

TEST_F(VlChip, AutomaticMediaDecodesThePartnerInBothBuilds) {
  struct Case {
    uint16_t lpa;
    uint8_t media;
    uint32_t csr6;
  };
  // Partner bits 5 to 8 stand for 10T, 10T full duplex, 100TX and 100TX full duplex, and the
  // highest one set wins: 0061h has bits 5 and 6, so 10T full duplex. With none of them (0001h)
  // the result is 100TX full duplex. In CSR6, bit 9 follows full duplex and bit 22 is set for the
  // 10 Mbit media.
  const Case cases[] = {
      {0x0021, MEDIA_10T, 0x024C0000u},      {0x0041, MEDIA_10T_FD, 0x024C0200u},
      {0x0061, MEDIA_10T_FD, 0x024C0200u},   {0x0081, MEDIA_100TX, 0x020C0000u},
      {0x00E1, MEDIA_100TX, 0x020C0000u},    {0x0101, MEDIA_100TX_FD, 0x020C0200u},
      {0x01E1, MEDIA_100TX_FD, 0x020C0200u}, {0x0001, MEDIA_100TX_FD, 0x020C0200u},
  };
  for (Build b : {Build::Vlnode, Build::Pvrnd2})
    for (const Case& c : cases) {
      g_chip = Chip{};
      kind(KIND_21140, b);
      chip.phys[1].reg[1] = MII_STAT_LINK;
      chip.phys[1].reg[5] = c.lpa;
      g_chip.phyKind = PHY_MII;
      ResolveAutoMedia();
      EXPECT_EQ(g_chip.media, c.media) << std::hex << c.lpa;
      EXPECT_EQ(g_chip.csr6, c.csr6) << std::hex << c.lpa;
      EXPECT_EQ(fake::g_delays.tick, 0u);  // the link was up at once
    }
}

TEST_F(VlChip, InternalPhyAndKind3StatusByte) {
  kind(KIND_HASH_INTERNAL_PHY);
  g_chip.phyKind = PHY_INTERNAL;
  chip.extra[REG_PHY_STAT] = 0x14;
  ResolveAutoMedia();
  EXPECT_EQ(g_chip.media, MEDIA_10T_FD);
  g_chip = Chip{};
  kind(KIND_HASH_MII);
  g_chip.phyKind = PHY_MII;
  chip.phys[1].reg[1] = MII_STAT_LINK;
  // The status byte is the top one of this longword; register 5 of the PHY is left unset here.
  chip.extra[0xFC] = 0xA0u << 24;
  ResolveAutoMedia();
  EXPECT_EQ(g_chip.media, MEDIA_100TX);
}

TEST_F(VlChip, SiaNegotiation) {
  kind(KIND_21143);
  g_chip.phyKind = PHY_SIA;
  SiaAutoNegotiate();  // nothing from the partner within 72 ticks
  EXPECT_EQ(fake::g_delays.tick, 72u);
  EXPECT_EQ(g_chip.media, MEDIA_100TX_FD);
  // The mask limits the comparison to the media bits, among them bit 9 for full duplex.
  EXPECT_EQ(g_chip.csr6 & 0x03CC0200u, 0x038C0200u);
  struct Case {
    uint32_t csr12;
    uint8_t media;
  };
  // The upper half of CSR12 carries the partner's word, so bit 22 is its bit 6, 10T full duplex,
  // and bits 23 and 21 together give 100TX. Without partner bits, bit 2 decides: set gives 100TX,
  // clear 10T.
  const Case cases[] = {{0x5000u | 1u << 22, MEDIA_10T_FD}, {0x5000u | 1u << 23 | 1u << 21, MEDIA_100TX},
                        {0x5000u | 4, MEDIA_100TX}, {0x5000u, MEDIA_10T}};
  for (const Case& c : cases) {
    chip.csr[12] = c.csr12;
    SiaAutoNegotiate();
    EXPECT_EQ(g_chip.media, c.media) << std::hex << c.csr12;
  }
  EXPECT_EQ(chip.csr[13], 0u);
  EXPECT_EQ(chip.csr[14], 0u);
}

TEST_F(VlChip, ForcedMediaOnAnMiiPhy) {
  kind(KIND_21140);
  g_chip.phyKind = PHY_MII;
  g_chip.mediaSetting = SET_UTP_FD;
  chip.phys[1].reg[4] = 0x01E1;
  ForceMediaMii();
  auto& w = chip.phys[1].writes;
  ASSERT_EQ(w.size(), 3u);
  // Of the four abilities in 01E1h only bit 6 stays, beside the selector 1.
  EXPECT_EQ(w[0], (std::pair<uint8_t, uint16_t>{4, 0x0041}));
  // Full duplex is written first with negotiation off, then again with its enable bit 12 added.
  EXPECT_EQ(w[1], (std::pair<uint8_t, uint16_t>{0, 0x0100}));
  EXPECT_EQ(w[2], (std::pair<uint8_t, uint16_t>{0, 0x1100}));
  EXPECT_EQ(g_chip.csr6 & 0x03CC0200u, 0x024C0200u);
  g_chip = Chip{};
  kind(KIND_21140, Build::Pvrnd2);
  g_chip.phyKind = PHY_MII;
  g_chip.mediaSetting = SET_UTP_100;
  // w refers to the PHY's own log, so clearing it restarts the count for the second build.
  w.clear();
  ForceMediaMii();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], (std::pair<uint8_t, uint16_t>{4, 0x0081}));
  // This build needs a single control write: bit 12 enables negotiation and bit 9 restarts it.
  EXPECT_EQ(w[1], (std::pair<uint8_t, uint16_t>{0, 0x1200}));
}

}  // namespace
