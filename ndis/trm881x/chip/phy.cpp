// TRM881X chip layer: the copper PHY through the MII management interface
// (negotiation or a forced speed, the result, flow control), fibre
// adapters, the serial EEPROM and the NVRAM.
#include "chip/chip.h"

namespace trm {

namespace {
// Command bits, shifted up by 21 together with the PHY address: 140h sets bits 29 and 27, 120h
// sets bits 29 and 26.
constexpr uint32_t kMiiRead = 0x140, kMiiWrite = 0x120;

// Waits up to 10000 times 10 us, about 100 ms. On success v is the register value that showed the
// busy bit clear, so for a read it already carries the data.
bool mi_wait(Device& d, uint32_t& v) {
  for (uint16_t i = 0; i < 10000; ++i) {
    v = ReadReg(d, REG_MI_COMM);
    if (!(v & MI_COMM_BUSY)) return true;
    Delay(10);
  }
  return false;
}

// The standard's link bit latches a loss until it is read, so one read can report a drop that is
// already over. A management read that times out counts as no link.
bool link_bit(Device& d) { return (MiiRead(d, MII_STATUS) & MII_STATUS_LINK) != 0; }

bool phy_dsp_ready(Device& d) {
  for (uint8_t i = 0; i < 100; ++i)
    if (!(MiiRead(d, PHY_DSP_CONTROL) & (1u << 12))) return true;
  return false;
}

void dsp_write(Device& d, uint16_t addr, uint16_t v) {
  MiiWrite(d, PHY_DSP_ADDRESS, addr);
  MiiWrite(d, PHY_DSP_RW, v);
}

// Clearing flowResolved also makes the next InitChip start both directions without pause.
void link_lost(Device& d) {
  d.speed = 0;
  d.duplex = 0;
  d.linkState = LINK_DOWN;
  d.flowResolved = 0;
}

// The channel tests of the PHY's DSP: write three (value, tag) pairs to
// each channel, read them back; answers false on a time-out or mismatch.
bool dsp_test(Device& d) {
  static const uint16_t kPatterns[4][6] = {{0x5555, 0x5, 0x2AAA, 0xA, 0x3456, 0x3},
                                           {0x2AAA, 0xA, 0x3333, 0x3, 0x789A, 0x5},
                                           {0x5A5A, 0x5, 0x2A6A, 0xA, 0x1BCD, 0x3},
                                           {0x2A5A, 0xA, 0x33C3, 0x3, 0x2EF1, 0x5}};
  for (uint16_t ch = 0; ch < 4; ++ch) {
    // The channels' blocks lie 2000h apart: 200h, 2200h, 4200h and 6200h.
    uint16_t addr = uint16_t(ch * 0x2000 + 0x200);
    MiiWrite(d, PHY_DSP_ADDRESS, addr);
    MiiWrite(d, PHY_DSP_CONTROL, 2);
    for (uint16_t w : kPatterns[ch]) MiiWrite(d, PHY_DSP_RW, w);
    MiiWrite(d, PHY_DSP_CONTROL, 0x202);
    if (!phy_dsp_ready(d)) return false;
    MiiWrite(d, PHY_DSP_ADDRESS, addr);
    MiiWrite(d, PHY_DSP_CONTROL, 0x82);
    if (!phy_dsp_ready(d)) return false;
    MiiWrite(d, PHY_DSP_CONTROL, 0x802);
    if (!phy_dsp_ready(d)) return false;
    for (int k = 0; k < 6; k += 2) {
      // Successive reads return value and tag in turn, so the order of these two reads matters.
      // Only 15 bits of the value and 4 of the tag are compared.
      uint16_t v = MiiRead(d, PHY_DSP_RW), tag = MiiRead(d, PHY_DSP_RW);
      if ((v & 0x7FFF) != (kPatterns[ch][k] & 0x7FFF) || (tag & 0xF) != (kPatterns[ch][k + 1] & 0xF)) {
        dsp_write(d, 0x0B, 0x4001);
        MiiWrite(d, PHY_DSP_RW, 0x4005);
        return false;
      }
    }
  }
  return true;
}

// Overwrites the patterns of dsp_test with zeros in all four channels. A channel that does not
// become ready does not stop the rest.
void dsp_clear(Device& d) {
  for (uint16_t ch = 0; ch < 4; ++ch) {
    MiiWrite(d, PHY_DSP_ADDRESS, uint16_t(ch * 0x2000 + 0x200));
    MiiWrite(d, PHY_DSP_CONTROL, 2);
    for (int k = 0; k < 6; ++k) MiiWrite(d, PHY_DSP_RW, 0);
    MiiWrite(d, PHY_DSP_CONTROL, 0x202);
    phy_dsp_ready(d);
  }
}

void resolve_flow(Device& d) {
  // Local ability: symmetric pause (400h) in automatic mode; the partner's
  // register 5 decides (pause resolution of 802.3 Annex 28B).
  d.flowAdvertised = 0x400;
  uint16_t partner = MiiRead(d, MII_PARTNER);
  // Only the partner's symmetric pause bit counts: with 400h set the result is 3, both directions;
  // 800h alone gives 0.
  d.flowResolved = (partner & 0x400) ? 3 : 0;
  if (d.flowResolved & 1) SetRegBits(d, REG_RX_MODE, RX_MODE_PAUSE);
  if (d.flowResolved & 2) SetRegBits(d, REG_TX_MODE, TX_MODE_PAUSE);
}
}  // namespace

// Answers the low 16 bits, or 0 on a time-out, which a caller cannot tell from a register that
// holds 0.
uint16_t MiiRead(Device& d, uint8_t reg) {
  WriteReg(d, REG_MI_COMM, ((uint32_t(kPhyAddress | kMiiRead) << 5) | reg) << 16);
  uint32_t v;
  return mi_wait(d, v) ? uint16_t(v) : 0;
}

void MiiWrite(Device& d, uint8_t reg, uint16_t value) {
  WriteReg(d, REG_MI_COMM, uint32_t(kPhyAddress | kMiiWrite) << 21 | uint32_t(reg) << 16 | value);
  uint32_t v;
  mi_wait(d, v);
}

// Class C polls the PHY for up to 500 ms; the others read the MAC status once. A fibre link is
// always taken as 1000 full duplex, with nothing negotiated here.
void FibreLinkCheck(Device& d) {
  bool up = false;
  if (ClassC(d)) {
    for (uint16_t i = 0; i < 500 && !up; ++i) {
      up = link_bit(d);
      if (!up) Delay(1000);
    }
  } else {
    up = (ReadReg(d, REG_MAC_STATUS) & 3) != 0;
  }
  if (up) {
    d.linkState = LINK_UP;
    d.speed = 1000;
    d.duplex = 2;
  } else {
    link_lost(d);
  }
}

// Works in two stages for copper. From LINK_DOWN it programs the PHY, then either leaves with
// LINK_PENDING (quick) or waits for the link. From any other state it skips the programming and
// takes the result from the PHY, so a later call completes a quick one.
void SetupPhy(Device& d, uint8_t quick) {
  if (d.fibre) {
    FibreLinkCheck(d);
    return;
  }
  bool ranOut = false;
  if (d.linkState == LINK_DOWN) {
    // The range ignores the last hex digit of the PHY identifier.
    if (d.phyId >= 0x60008050 && d.phyId <= 0x6000805F) {
      MiiWrite(d, PHY_AUX_CONTROL, 0x0C20);
      static const uint16_t kFix[5][2] = {{0x12, 0x1804}, {0x13, 0x1204}, {0x8006, 0x0132}, {0x8006, 0x0232},
                                          {0x201F, 0x0A20}};
      for (auto& f : kFix) dsp_write(d, f[0], f[1]);
    }
    if (d.phyType == 4) MiiWrite(d, PHY_SHADOW, 0xA410);
    if (d.revision == 0 || d.revision == 0x100) {
      MiiWrite(d, PHY_DSP_RW, 0x0A75);
      MiiWrite(d, PHY_SHADOW, 0x8C68);
      MiiWrite(d, PHY_SHADOW, 0x8D68);
      MiiWrite(d, PHY_SHADOW, 0x8C68);
      MiiWrite(d, MII_GIG_CONTROL, 0x1B00);
    } else if (d.revision == 0x2000) {
      MiiWrite(d, PHY_SHADOW, 0x8D68);
      MiiWrite(d, PHY_SHADOW, 0x8D68);
    }
    // Advertise 10 and 100 in both duplex modes (1E0h), symmetric pause (400h) and the 802.3
    // selector (1).
    MiiWrite(d, MII_ADVERTISE, 0x05E1);
    if (d.subVendor == 0x1028 && d.subDevice == 0x2003) {
      ClearRegBits(d, REG_LOCAL_CONTROL, 1u << 13);
      // On this one board gigabit ability is read from a pin bit, so it must be settled before the
      // gigabit advertisement below.
      d.gigabit = (ReadReg(d, REG_LOCAL_CONTROL) & (1u << 10)) != 0;
    }
    MiiWrite(d, MII_GIG_CONTROL, d.gigabit ? 0x0300 : 0);
    if (!d.gigabit && d.linkRequest > 7) d.linkRequest = 0;
    // Requests 3 to 6 force a speed and index the tables below less 3: request 5 takes entry 2,
    // control 2000h (100 half duplex) and advertisement 81h.
    bool forced = d.linkRequest >= 3 && d.linkRequest <= 6;
    if (forced) {
      for (uint16_t i = 0; i < 300 && !link_bit(d); ++i) Delay(10000);
      static const uint16_t kControl[4] = {0x0000, 0x0100, 0x2000, 0x2100};
      static const uint16_t kAdvertise[4] = {0x21, 0x41, 0x81, 0x101};
      MiiWrite(d, MII_CONTROL, kControl[d.linkRequest - 3]);
      MiiWrite(d, MII_ADVERTISE, kAdvertise[d.linkRequest - 3]);
      MiiWrite(d, MII_GIG_CONTROL, 0);
      MiiWrite(d, PHY_AUX_CONTROL, 0x2007);
      uint16_t kept = MiiRead(d, PHY_AUX_CONTROL);
      MiiWrite(d, PHY_AUX_CONTROL, uint16_t(kept | 0x20));
      MiiWrite(d, PHY_AUX_CONTROL, kept);
      MiiWrite(d, PHY_AUX_CONTROL, uint16_t(kept | 7));
    } else {
      // Enable negotiation (1000h) and restart it (200h).
      MiiWrite(d, MII_CONTROL, 0x1200);
    }
    MiiRead(d, PHY_INT_STATUS);
    MiiRead(d, PHY_INT_STATUS);
    MiiWrite(d, PHY_INT_MASK, 0xFFFD);
    if (d.revByte < 0x10 || d.revByte > 0x6F) MiiWrite(d, PHY_EXT_CONTROL, d.phyType == 1 ? 2 : 0);
    uint8_t tries = 1;
    if (d.revByte <= 0x6F && d.revision != 0x3003) {
      tries = 5;
      MiiWrite(d, PHY_AUX_CONTROL, 0x7007);
      MiiWrite(d, PHY_AUX_CONTROL, uint16_t(MiiRead(d, PHY_AUX_CONTROL) | 0x8010));
    }
    if (quick) {
      d.linkState = LINK_PENDING;
      return;
    }
    // Each try waits up to 800 times 10 ms, so five tries can take 40 seconds; callers that cannot
    // wait pass quick. A forced speed gets one try only.
    for (uint8_t t = 0; t < tries; ++t) {
      uint16_t i = 0;
      while (i < 800 && !link_bit(d)) {
        Delay(10000);
        ++i;
      }
      ranOut = i == 800;
      if (!ranOut || forced || MiiRead(d, PHY_AUX_STATUS) == 0x1000) break;
    }
  } else if (!link_bit(d)) {
    ranOut = true;
  }
  WriteReg(d, REG_MI_STATUS, 1);
  // Bits 8-10 give the negotiated result: 1-2 are 10, 3-5 are 100, 6-7 are 1000, and 0 means none.
  // A status of 0500h gives 5, 100 full duplex.
  uint16_t mode = uint16_t((MiiRead(d, PHY_AUX_STATUS) >> 8) & 7);
  // Clear the old duplex, port and polarity bits first, or those of a former speed would mix with
  // the new ones.
  uint32_t mac = ReadReg(d, REG_MAC_MODE) & ~(MAC_MODE_HALF | MAC_MODE_MII | MAC_MODE_GMII | MAC_MODE_LINK_POLARITY);
  if (mode == 1 || mode == 2) {
    d.speed = 10, d.duplex = mode == 1 ? 1 : 2;
    mac |= MAC_MODE_MII;
    WriteReg(d, REG_MI_STATUS, 3);
  } else if (mode >= 3 && mode <= 5) {
    d.speed = 100, d.duplex = mode == 3 ? 1 : 2;
    mac |= MAC_MODE_MII;
  } else if (mode >= 6) {
    d.speed = 1000, d.duplex = mode == 6 ? 1 : 2;
    mac |= MAC_MODE_GMII;
  } else {
    ranOut = true;
  }
  if (d.duplex == 1) mac |= MAC_MODE_HALF;
  if (!(d.revByte > 0x6F && d.speed >= 100) || d.phyType == 2) mac |= MAC_MODE_LINK_POLARITY;
  // Only after the MAC mode is worked out, because link_lost zeroes the speed and duplex it
  // depends on.
  if (ranOut) link_lost(d);
  else d.linkState = LINK_UP;
  WriteReg(d, REG_MAC_MODE, mac);
  WriteReg(d, REG_MAC_STATUS, NewerClass(d) ? 0x1000 : 0x18);
  if (d.linkState == LINK_UP) resolve_flow(d);
}

// Outside revision bytes 10h to 6Fh a plain PHY reset is enough. Otherwise up to ten rounds set up
// the PHY and test its DSP channels, resetting it before each round; with flag 0 the first round
// goes without the reset. The closing steps run whether or not a round passed.
void ResetPhy(Device& d, uint8_t flag) {
  if (d.revByte < 0x10 || d.revByte > 0x6F) {
    MiiWrite(d, MII_CONTROL, 0x8000);
    Delay(60);
    return;
  }
  // Saved before any reset, since the rounds overwrite the control register; written back as the
  // last step.
  uint16_t control = MiiRead(d, MII_CONTROL);
  uint16_t gig = 0;
  for (uint8_t round = 0; round < 10; ++round) {
    if (round || flag) {
      MiiWrite(d, MII_CONTROL, 0x8000);
      Delay(6);
    }
    if (d.revByte == 0x10 || d.revByte == 0x20) {
      MiiWrite(d, PHY_AUX_CONTROL, 0x0C00);
      dsp_write(d, 0x201F, 0x2AAA);
      dsp_write(d, 0x000A, 0x0323);
      MiiWrite(d, PHY_AUX_CONTROL, 0x0400);
    }
    if (NewerClass(d)) {
      MiiWrite(d, PHY_AUX_CONTROL, 0x0C00);
      dsp_write(d, 0x000A, 0x310B);
      dsp_write(d, 0x201F, 0x9506);
      dsp_write(d, 0x401F, 0x14E2);
      MiiWrite(d, PHY_AUX_CONTROL, 0x0400);
    }
    MiiWrite(d, PHY_EXT_CONTROL, uint16_t(MiiRead(d, PHY_EXT_CONTROL) | 0x3000));
    // Force 1000 full duplex for the test, and below, the master role by hand (1800h).
    MiiWrite(d, MII_CONTROL, 0x0140);
    gig = MiiRead(d, MII_GIG_CONTROL);
    MiiWrite(d, MII_GIG_CONTROL, 0x1800);
    MiiWrite(d, PHY_AUX_CONTROL, 0x0C00);
    dsp_write(d, 0x8005, 0x0800);
    if (dsp_test(d)) break;
  }
  dsp_clear(d);
  dsp_write(d, 0x8005, 0);
  MiiWrite(d, PHY_DSP_ADDRESS, 0x8200);
  MiiWrite(d, PHY_DSP_CONTROL, 0);
  MiiWrite(d, PHY_AUX_CONTROL, 0x0400);
  MiiWrite(d, PHY_EXT_CONTROL, uint16_t(MiiRead(d, PHY_EXT_CONTROL) & ~0x3000));
  MiiWrite(d, MII_GIG_CONTROL, gig);
  if (NewerClass(d) && flag) {
    MiiWrite(d, PHY_AUX_CONTROL, 0x4007);
    MiiWrite(d, PHY_AUX_CONTROL, uint16_t(MiiRead(d, PHY_AUX_CONTROL) | 0x400));
    // Turn negotiation on in the saved value, whatever it held before.
    control |= 0x1000;
  }
  MiiWrite(d, MII_CONTROL, control);
}

uint32_t ReadEeprom(Device& d, uint32_t addr) {
  uint32_t keep = ReadReg(d, REG_EEPROM_ADDR) & 0x63000000u;
  // The address is cut to a dword within 64 KB: 7Dh reads the dword at 7Ch.
  WriteReg(d, REG_EEPROM_ADDR, keep | EEPROM_START | (addr & 0xFFFC));
  Delay(20000);
  for (uint8_t i = 0; i < 100; ++i) {
    if (ReadReg(d, REG_EEPROM_ADDR) & EEPROM_DONE) {
      uint32_t v = ReadReg(d, REG_EEPROM_DATA);
      // Reverse the byte order: 11223344h becomes 44332211h.
      return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
    }
    Delay(1);
  }
  return 0;
}

void EnableNvramAccess(Device& d) {
  WriteReg(d, REG_EEPROM_ADDR, 0x203C0000);
  SetRegBits(d, REG_LOCAL_CONTROL, LOCAL_AUTO_SEEPROM);
  Delay(20);
  if (ClassB(d)) WriteReg(d, REG_NVRAM_ACCESS, 1);
  if (d.revByte >= 0x10 && d.revByte <= 0x6F && !(ReadReg(d, REG_NVRAM_CONFIG) & 1))
    ClearRegBits(d, REG_NVRAM_CONFIG, 1u << 31);
}

// Pages of 264 bytes lie 512 apart in this addressing. Address 300 is byte 36 of page 1, so it
// becomes 512 + 36 = 548.
uint32_t NvramPagedAddress(uint32_t addr) { return ((addr / 264) << 9) + addr % 264; }

bool ReadNvram(Device& d, uint32_t addr, uint32_t& v) {
  if (d.revByte < 0x10 || d.revByte > 0x6F) {
    v = ReadEeprom(d, addr);
    return true;
  }
  if ((ReadReg(d, REG_NVRAM_CONFIG) & 3) == 3) addr = NvramPagedAddress(addr);
  // The NVRAM is shared through an arbiter, so the address and command may be written only after
  // the grant, awaited for up to 250 ms.
  WriteReg(d, REG_NVRAM_ARB, NVRAM_ARB_REQUEST);
  bool granted = false;
  for (uint16_t i = 0; i < 25000 && !granted; ++i) {
    granted = (ReadReg(d, REG_NVRAM_ARB) & NVRAM_ARB_GRANTED) != 0;
    if (!granted) Delay(10);
  }
  bool done = false;
  if (granted) {
    WriteReg(d, REG_NVRAM_ADDR, addr & 0xFFFFFF);
    WriteReg(d, REG_NVRAM_COMMAND, NVRAM_READ);
    for (uint16_t i = 0; i < 1000 && !done; ++i) {
      done = (ReadReg(d, REG_NVRAM_COMMAND) & NVRAM_DONE) != 0;
      if (!done) Delay(1);
    }
    if (done) {
      Delay(10);
      v = ReadReg(d, REG_NVRAM_READ);
    }
  }
  // Release on every outcome; after a failed wait this also withdraws the request.
  WriteReg(d, REG_NVRAM_ARB, NVRAM_ARB_RELEASE);
  return done;
}

}  // namespace trm
