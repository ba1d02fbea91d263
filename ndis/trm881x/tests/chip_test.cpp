// The TRM881X chip layer on the host against the fake controller: the
// firmware download and its ready word, the NVRAM road to the station
// address with its time-out, the line settings reaching the PHY, the
// delay calibration.
#include <gtest/gtest.h>

#include <cstring>

#include "chip/chip.h"
#include "chip/host.h"
#include "fake_trm.h"

namespace {

using namespace trm;

class TrmChip : public ::testing::Test {
 protected:
  fake::Trm chip;
  Device d{};
  void SetUp() override {
    chip.install();
    d.cfgAddress = chip.cfgAddress;
    g_loopsPerUs = 1;
  }
  uint16_t last_phy(uint8_t reg) const {
    for (auto it = chip.phyWrites.rbegin(); it != chip.phyWrites.rend(); ++it)
      if (it->first == reg) return it->second;
    return 0xFFFF;
  }
};

TEST_F(TrmChip, TheImageIsLoadedOnceWhenItsFirstRunReportsReady) {
  ASSERT_TRUE(FirmwareAvailable());
  EXPECT_EQ(LoadFirmware(d), 0);
  EXPECT_EQ(chip.loads, 1u);
  EXPECT_EQ(chip.badWords, 0u);
  EXPECT_EQ(chip.firmwareWords, (6832u + 176 + 16) / 4);
  EXPECT_EQ(chip.nic[NIC_FIRMWARE_READY], kFirmwareReady);
}

TEST_F(TrmChip, AProgramThatNeverReportsReadyIsLoadedFiveTimesAndTheStartGoesOn) {
  chip.checkFirmware = false;
  EXPECT_EQ(LoadFirmware(d), 0);
  EXPECT_EQ(chip.loads, 5u);
}

TEST_F(TrmChip, AProcessorThatWillNotHaltFailsTheDownload) {
  chip.haltStuck = true;
  EXPECT_EQ(LoadFirmware(d), 1);
  EXPECT_EQ(chip.loads, 0u);
}

TEST_F(TrmChip, TheNewerClassHasOnlyTheReceiveProcessor) {
  d.revByte = 0x50;
  EXPECT_EQ(HaltCpu(d, 2), 1);
  EXPECT_EQ(HaltCpu(d, 1), 0);
}

TEST_F(TrmChip, PagedFlashAddresses) {
  EXPECT_EQ(NvramPagedAddress(300), 0x224u);
  EXPECT_EQ(NvramPagedAddress(263), 263u);
  EXPECT_EQ(NvramPagedAddress(264), 0x200u);
}

// Empty address registers: the address comes from NVRAM, high byte of the
// first word first; a read that never finishes fails the adapter.
TEST_F(TrmChip, TheStationAddressFromNvramAndItsTimeOut) {
  chip.nvram[0x7C] = 0x00000010;
  chip.nvram[0x80] = 0x18010203;
  EXPECT_TRUE(ReadAdapterInfo(d, 0));
  const uint8_t want[6] = {0x00, 0x10, 0x18, 0x01, 0x02, 0x03};
  EXPECT_EQ(0, memcmp(d.permanent, want, 6));
  Device again{};
  again.cfgAddress = chip.cfgAddress;
  chip.nvramStuck = true;
  EXPECT_FALSE(ReadAdapterInfo(again, 0));
}

// LINESPEED and DUPLEX given at the load reach the PHY although reading
// the adapter information sets the defaults.
TEST_F(TrmChip, ForcedLineSettingsReachThePhy) {
  struct Case {
    uint16_t speed, duplex, control, advertise, request;
  };
  const Case cases[] = {{100, 2, 0x2100, 0x0101, 6}, {100, 1, 0x2000, 0x0081, 5}, {10, 2, 0x0100, 0x0041, 4},
                        {1000, 2, 0x1200, 0x05E1, 0}, {500, 1, 0x1200, 0x05E1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed * 10 + c.duplex);
    chip.phyWrites.clear();
    chip.regs[REG_MAC_ADDR0_LOW] = 0x01020304;
    Device x{};
    x.cfgAddress = chip.cfgAddress;
    x.wantSpeed = c.speed, x.wantDuplex = c.duplex;
    ASSERT_TRUE(ReadAdapterInfo(x, 0));
    EXPECT_EQ(x.linkRequest, c.request);
    EXPECT_EQ(last_phy(MII_CONTROL), c.control);
    EXPECT_EQ(last_phy(MII_ADVERTISE), c.advertise);
    EXPECT_EQ(chip.nic[NIC_IN_USE], 1u);
  }
}

TEST_F(TrmChip, AnAdapterInUseIsLeftAlone) {
  chip.nic[NIC_IN_USE] = 1;
  chip.phyWrites.clear();
  EXPECT_EQ(InitAdapterChip(d), 2);
  EXPECT_TRUE(chip.phyWrites.empty());
  EXPECT_TRUE(chip.regs.empty());
}

TEST_F(TrmChip, TheDelayIsCalibratedAgainstTheChipTimerWithoutDividingByZero) {
  chip.us = 0;
  CalibrateDelay(d);
  EXPECT_EQ(g_loopsPerUs, 1u);  // the fake's loop takes a microsecond
  host::g_delay = [](uint32_t) {};  // a timer that never moves
  CalibrateDelay(d);
  EXPECT_EQ(g_loopsPerUs, 1000000u);
  uint64_t n = 0;
  static uint64_t* counted;
  counted = &n;
  host::g_delay = [](uint32_t loops) { *counted += loops; };
  Delay(5000);  // 5,000 us x 1,000,000 loops: no 32-bit product wraps
  EXPECT_EQ(n, 5000ull * 1000000ull);
}

}  // namespace
