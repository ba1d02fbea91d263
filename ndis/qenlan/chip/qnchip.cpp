// QENLAN chip layer (qnchip.h).
#include "chip/qnchip.h"

#include <rt/io.h>

namespace qn {

using namespace x4x;

// Drives the network chip through its CSRs: reads the configuration ROM, talks to the PHY and
// settles line speed and duplex. StartChip() runs first and leaves the results in g_chip, which
// the other functions share; MonitorMedia() then follows link changes, and RemoteCommandTick()
// repeats the HomePNA command. g_chip.csr6 is a shadow of CSR6: functions change the shadow, and
// the chip sees it only once WriteCsr6() is called.
Chip g_chip;

const PciId kIds[] = {{0x5263, KIND_Q5263}, {0x5261, KIND_Q5263}, {0x9100, KIND_Q9100}, {0x9009, KIND_KT7707}};
const uint8_t kIdCount = sizeof kIds / sizeof kIds[0];

namespace {

void bb(uint32_t v) {
  set_csr(CSR9, v);
  MiiDelay();
}
// The data bit is set while the clock is low, held through the high phase and kept until the clock
// has fallen, so the PHY sees it stable at the rising edge.
void bb_bit(bool one) {
  uint32_t d = one ? CSR9_MDO : 0;
  bb(d);
  bb(d | CSR9_MDC);
  bb(d);
}
void bb_header(uint8_t op, uint8_t phy, uint8_t reg) {
  bb(CSR9_MDO);
  for (int i = 0; i < 34; ++i) bb_bit(true);
  // The header is 14 bits, sent from bit 13 down. A read (op 2) of PHY 1, register 1 gives 1821h,
  // that is 01 10 00001 00001. The ones sent before it are the preamble that MII management needs,
  // at least 32.
  uint16_t head = uint16_t(0x1000 | uint16_t(op) << 10 | (phy & 31) << 5 | (reg & 31));  // 01 op a r
  for (int b = 13; b >= 0; --b) bb_bit((head >> b) & 1);
}

void srom(uint32_t v) {
  set_csr(CSR9, v);
  SromDelay();
}
void srom_bit(bool one) {
  uint32_t d = one ? CSR9_SR_DI : 0;
  srom(CSR9_WR | CSR9_SR | CSR9_SR_CS | d);
  srom(CSR9_WR | CSR9_SR | CSR9_SR_CS | d | CSR9_SR_SK);
  srom(CSR9_WR | CSR9_SR | CSR9_SR_CS | d);
}

bool engine() { return g_chip.device == kDeviceMiiEngine; }

// Gives the low 16 bits once the done bit is up, or FFFFh when it does not come within
// kMiiEnginePolls rounds. MiiWrite() uses it just to wait for completion.
uint16_t engine_wait() {
  for (uint16_t i = 0; i < kMiiEnginePolls; ++i) {
    MiiDelay();
    uint32_t v = csr(CSR10);
    if (v & CSR10_DONE) return uint16_t(v);
  }
  return 0xFFFF;
}

}  // namespace

uint16_t MiiRead(uint8_t phy, uint8_t reg) {
  if (engine()) {
    set_csr(CSR9, csr(CSR9) & ~CSR9_MII_ENGINE_OFF);
    // PHY and register go into bits 16 to 25: PHY 1, register 4 gives 00240000h before the command
    // bit is added.
    set_csr(CSR10, uint32_t((phy & 31) << 5 | (reg & 31)) << 16 | CSR10_READ);
    return engine_wait();
  }
  bb_header(2, phy, reg);
  bb_bit(true);  // turn-around
  uint16_t v = 0;
  for (int i = 0; i < 16; ++i) {
    // From here the PHY drives the data line. Each bit is sampled while the clock is high and
    // shifted in from the right, so the first one ends up in bit 15.
    bb(CSR9_MII | CSR9_MDC);
    v = uint16_t(v << 1 | ((csr(CSR9) & CSR9_MDI) ? 1 : 0));
    bb(CSR9_MII);
  }
  bb(CSR9_MII | CSR9_MDC);
  bb(CSR9_MII);
  return v;
}

void MiiWrite(uint8_t phy, uint8_t reg, uint16_t value) {
  if (engine()) {
    set_csr(CSR9, csr(CSR9) & ~CSR9_MII_ENGINE_OFF);
    set_csr(CSR10, uint32_t((phy & 31) << 5 | (reg & 31)) << 16 | CSR10_WRITE | value);
    engine_wait();
    return;
  }
  bb_header(1, phy, reg);
  // A write needs the turn-around pattern 1, 0 from our side, as the line is not handed over.
  bb_bit(true);
  bb_bit(false);
  for (int b = 15; b >= 0; --b) bb_bit((value >> b) & 1);
}

// Chip select is dropped first and last, so that each read starts as a fresh command. The command
// is a start bit 1, the read code 10 and six address bits, hence words 0 to 63; data comes highest
// bit first.
uint16_t ReadSromWord(uint8_t addr) {
  srom(CSR9_WR | CSR9_SR);
  for (int i = 0; i < 25; ++i) srom_bit(false);
  srom(CSR9_WR | CSR9_SR);
  srom_bit(true);
  srom_bit(true);
  srom_bit(false);
  for (int b = 5; b >= 0; --b) srom_bit((addr >> b) & 1);
  uint16_t v = 0;
  for (int i = 0; i < 16; ++i) {
    srom(CSR9_WR | CSR9_SR | CSR9_SR_CS | CSR9_SR_SK);
    v = uint16_t(v << 1 | ((csr(CSR9) & CSR9_SR_DO) ? 1 : 0));
    srom(CSR9_WR | CSR9_SR | CSR9_SR_CS);
  }
  srom(CSR9_WR | CSR9_SR);
  return v;
}

bool ReadSrom() {
  for (uint8_t a = 0; a < 64; ++a) {
    uint16_t w = ReadSromWord(a);
    g_chip.rom[2 * a] = uint8_t(w);
    g_chip.rom[2 * a + 1] = uint8_t(w >> 8);
  }
  uint16_t check = uint16_t(g_chip.rom[126] | g_chip.rom[127] << 8);
  // The last two bytes hold the low half of the CRC over the 126 before them. The ROM image is
  // filled in even when the check fails, and RomBlank() relies on that.
  return uint16_t(Crc32(g_chip.rom, 126)) == check;
}

bool RomBlank() {
  uint16_t w0 = uint16_t(g_chip.rom[0] | g_chip.rom[1] << 8);
  return w0 == 0xFFFF || w0 == 0;
}

void ReadStationAddressPort(uint8_t out[6]) {
  set_csr(CSR0, 0x00010000u);
  set_csr(CSR13, 0x000001C0u);
  set_csr(CSR14, 0);
  set_csr(CSR14, 0x00000010u);
  set_csr(CSR14, 0);
  set_csr(CSR13, 0);
  set_csr(CSR13, 0x000001B0u);
  // The same byte port is read six times, and each read gives the next address byte, so the count
  // and order of reads matter.
  for (int i = 0; i < 6; ++i) out[i] = csr8(CSR14);
  set_csr(CSR13, 0);
  // CSR0 is left at zero, so its working value has to be written after this.
  set_csr(CSR0, 0);
  SromDelay();
}

void BuildSetupFrame(uint8_t* frame, const uint8_t station[6], const uint8_t (*list)[16], uint8_t count) {
  // Entries not filled below keep all ones, the broadcast address. The station is entry 0; list
  // addresses beyond kSetupEntries - 1 are left out.
  for (uint16_t i = 0; i < kSetupFrameSize; ++i) frame[i] = 0xFF;
  PutSetupEntry(frame, 0, station, 0);
  for (uint8_t i = 0; i < count && i < kSetupEntries - 1; ++i) PutSetupEntry(frame, uint8_t(1 + i), list[i], 0);
}

void ApplyMediaBits() {
  // HomePNA uses half duplex with the PS bit set, whatever the board variant, so it is decided
  // first.
  if (g_chip.media == MEDIA_HOMEPNA) {
    g_chip.csr6 = (g_chip.csr6 & ~CSR6_FD) | CSR6_PS;
    return;
  }
  if (g_chip.variant == 1 || g_chip.variant == 2) g_chip.csr6 |= CSR6_PS;
  else g_chip.csr6 &= ~CSR6_PS;
  if (g_chip.media == MEDIA_FULL) g_chip.csr6 |= CSR6_FD;
  else g_chip.csr6 &= ~CSR6_FD;
}

void WriteCsr6() { set_csr(CSR6, g_chip.csr6); }

void StopRegisters() {
  // Interrupts are masked before the reset. The reset loses the chip's settings, so CSR0, CSR6 and
  // CSR15 are written again from the base values and g_chip.
  set_csr(CSR7, 0);
  set_csr(CSR0, CSR0_SWR);
  TinyDelay();
  set_csr(CSR0, kCsr0Working);
  g_chip.csr6 = kCsr6Base;
  ApplyMediaBits();
  WriteCsr6();
  set_csr(CSR15, g_chip.gp);
}

void DetectBoardVariant() {
  const uint8_t* r = g_chip.rom;
  uint16_t w0 = uint16_t(r[0] | r[1] << 8), w1 = uint16_t(r[2] | r[3] << 8);
  // Byte 18 tells which ROM layout is present: with 14h, byte 32 gives the variant (2 is variant
  // 1, 3 is variant 2); otherwise the first two words do. Words 0491h and 8212h give variant 2,
  // which means 100 Mbit/s full duplex.
  if (r[18] == 0x14) g_chip.variant = r[32] == 2 ? 1 : r[32] == 3 ? 2 : 0;
  else g_chip.variant = w1 == 0x8212 && w0 == 0x0391 ? 1 : w1 == 0x8212 && w0 == 0x0491 ? 2 : 0;
  if (g_chip.variant) {
    g_chip.lineSpeed = 100;
    g_chip.media = g_chip.variant == 2 ? MEDIA_FULL : MEDIA_HALF;
  }
}

bool TenBaseTBoard() {
  const uint8_t* r = g_chip.rom;
  auto dword = [r](int o) { return uint32_t(r[o]) | uint32_t(r[o + 1]) << 8 | uint32_t(r[o + 2]) << 16 | uint32_t(r[o + 3]) << 24; };
  // The dwords are little-endian, so 90091282h matches the ROM bytes 82 12 09 90 from offset 10.
  return g_chip.kind == KIND_KT7707 || (r[18] == 0x14 && dword(10) == 0x90091282u && dword(0) == 0x82120990u);
}

// A setting or the ROM can each switch an option on, but neither can switch off what the other
// asked for. The bits reach the chip when StopRegisters() writes CSR15.
void ApplyBoardOptions() {
  const uint8_t* r = g_chip.rom;
  if (g_chip.vlan || (r[43] & 0x80)) g_chip.gp |= 0x0040;
  if (g_chip.rxFlow || (r[40] & 0x01)) g_chip.gp |= 0x0400;
  if (g_chip.txFlow || (r[40] & 0x0E)) g_chip.gp |= 0x9800;
}

void SendRemoteCommand() {
  // Bits 8 to 11 are cleared in a copy before power and speed are put in; g_chip.control itself
  // stays as it was.
  uint16_t v = uint16_t(g_chip.control & 0xF0FF);
  if (g_chip.sendRemote) v = uint16_t(v | g_chip.power | g_chip.speed);
  MiiWrite(kPhy, HPNA_REMOTE, v);
}

void StartRemoteCommand() {
  SendRemoteCommand();
  uint16_t f = rt::save_flags();
  rt::cli();
  // With sendRemote 1 the command goes out four times: now, and three more times from
  // RemoteCommandTick(), 144 ticks apart. Both counters are set with interrupts off so that a tick
  // does not see one without the other.
  if (g_chip.sendRemote == 1) {
    g_chip.repeat = 3;
    g_chip.ticks = 0;
  }
  rt::restore_flags(f);
}

bool RemoteCommandTick() {
  if (g_chip.sendRemote != 1 || g_chip.repeat == 0) return false;
  ++g_chip.ticks;
  if (g_chip.ticks < 144) return false;
  uint16_t f = rt::save_flags();
  rt::cli();
  g_chip.ticks = uint16_t(g_chip.ticks - 144);
  --g_chip.repeat;
  rt::restore_flags(f);
  SendRemoteCommand();
  return true;
}

void SetupHomePnaPhy() {
  // HPNA_1F is read before anything else because the table at the end writes that register.
  bool a = MiiRead(kPhy, HPNA_1F) == kHomePnaVariantA;
  if (a) {
    g_chip.control = uint16_t((g_chip.control & ~0x1000) | (g_chip.phyRevision == 0 ? 0x1000 : 0));
    StartRemoteCommand();
    if (g_chip.phyRevision == 0) {
      // The sum is cut to its low byte: with F8h in HPNA_18, F8h + 0Dh = 105h becomes 05h and
      // F005h is written.
      MiiWrite(kPhy, HPNA_19, uint16_t(0xF000 | ((MiiRead(kPhy, HPNA_18) + 0x0D) & 0xFF)));
    } else {
      MiiWrite(kPhy, HPNA_CFG, uint16_t(MiiRead(kPhy, HPNA_CFG) | 0x0008));
      MiiWrite(kPhy, HPNA_19, uint16_t((MiiRead(kPhy, HPNA_19) & 0xFF00) | (MiiRead(kPhy, HPNA_18) & 0x00FF)));
    }
  } else {
    g_chip.control = uint16_t(g_chip.control & ~0x1000);
    StartRemoteCommand();
    MiiWrite(kPhy, HPNA_19, uint16_t((MiiRead(kPhy, HPNA_19) & 0xFF00) | 0x0002));
  }
  struct Row {
    uint16_t lspeed, a1d, a1e, a1f, b1d, b1e, b1f;
  };
  static const Row kRows[] = {{1000, 0x4014, 0x1C2C, 0x4404, 0x5450, 0x1C2C, 0x110F},
                              {500, 0x4014, 0x1C3F, 0x4404, 0x5450, 0x1C3F, 0x110F},
                              {1400, 0x200C, 0x141C, 0x4404, 0x3010, 0x141C, 0x110B},
                              {1600, 0x200C, 0x121C, 0x4404, 0x3010, 0x121C, 0x110B}};
  // An lspeed without a row leaves the three registers as they are.
  for (const Row& r : kRows)
    if (r.lspeed == g_chip.lspeed) {
      MiiWrite(kPhy, HPNA_1D, a ? r.a1d : r.b1d);
      MiiWrite(kPhy, HPNA_1E, a ? r.a1e : r.b1e);
      MiiWrite(kPhy, HPNA_1F, a ? r.a1f : r.b1f);
    }
}

void IdentifyPhy() {
  // PS is set in the chip but not in the shadow, so the WriteCsr6() at the end puts the former
  // mode back.
  set_csr(CSR6, g_chip.csr6 | CSR6_PS);
  uint16_t id = MiiRead(kPhy, MII_ID2);
  g_chip.phyRevision = uint8_t(id & 0x0F);
  if ((id & 0xFFF0) == kHomePnaId) {
    g_chip.homePna = 2;
    SetupHomePnaPhy();
  }
  WriteCsr6();
}

namespace {
uint16_t stat2() {
  // The link bit latches a loss until it is read, so the first read clears an old loss and the
  // second gives the present state.
  MiiRead(kPhy, MII_STAT);
  return MiiRead(kPhy, MII_STAT);
}
bool linked(uint16_t s) { return (s & (MII_STAT_LINK | MII_STAT_ANDONE)) == (MII_STAT_LINK | MII_STAT_ANDONE); }
}  // namespace

bool ResolveLink() {
  if (g_chip.variant == 1 || g_chip.variant == 2) {
    ApplyMediaBits();
    return true;
  }
  if (!linked(stat2())) {
    // False asks the caller to try again. With a limit of 4095, 4094 calls return false and the
    // next one settles for a default medium with linkDown set.
    if (++g_chip.tries < g_chip.tryLimit) return false;
    g_chip.linkDown = 1;
    g_chip.tries = 0;
    if (g_chip.mediaChoice == MT_AUTO) {
      if (g_chip.homePna) g_chip.lineSpeed = 1, g_chip.media = MEDIA_HOMEPNA;
      else g_chip.lineSpeed = 10, g_chip.media = MEDIA_HALF;
    }
    ApplyMediaBits();
    return true;
  }
  g_chip.linkDown = 0;
  g_chip.tries = 0;
  if (MiiRead(kPhy, MII_EXP) & MII_EXP_LPANEG) {
    // Only abilities both ends advertise count, tested in order of preference. A partner's 45E1h
    // and our 0461h leave 0461h, whose first match is 0040h: 10 Mbit/s full duplex.
    uint16_t both = uint16_t(MiiRead(kPhy, MII_LPA) & MiiRead(kPhy, MII_ADV));
    if (both & 0x0100) g_chip.lineSpeed = 100, g_chip.media = MEDIA_FULL;
    else if (both & 0x0200) g_chip.lineSpeed = 100, g_chip.media = MEDIA_T4;
    else if (both & 0x0080) g_chip.lineSpeed = 100, g_chip.media = MEDIA_HALF;
    else if (both & 0x0040) g_chip.lineSpeed = 10, g_chip.media = MEDIA_FULL;
    else if (both & 0x0020) g_chip.lineSpeed = 10, g_chip.media = MEDIA_HALF;
    else g_chip.lineSpeed = (MiiRead(kPhy, MII_CTL) & 0x2000) ? 100 : 10;
  } else if (g_chip.mediaChoice == MT_AUTO) {
    // A partner that does not negotiate says nothing of duplex, so half is assumed and the speed
    // is read from the PHY.
    g_chip.media = MEDIA_HALF;
    g_chip.lineSpeed = (MiiRead(kPhy, MII_CTL) & 0x2000) ? 100 : 10;
  } else {
    // A forced medium is written without the negotiation bit; 100 Mbit/s full duplex gives 2100h.
    uint16_t ctl = uint16_t((g_chip.lineSpeed == 100 ? 0x2000 : 0) | (g_chip.media == MEDIA_FULL ? 0x0100 : 0));
    MiiWrite(kPhy, MII_CTL, ctl);
    if (g_chip.powerRestart) {
      for (uint16_t i = 0; i < 4095; ++i) ShortDelay();
      MiiWrite(kPhy, MII_CTL, ctl);
    }
  }
  ApplyMediaBits();
  return true;
}

void MonitorMedia() {
  if (g_chip.variant == 1 || g_chip.variant == 2 || g_chip.mediaChoice == MT_HOMEPNA) return;
  bool up = stat2() & MII_STAT_LINK;
  if (!up) {
    // linkDown makes the work happen once per change: a link that stays down or stays up returns
    // early.
    if (g_chip.linkDown) return;
    g_chip.linkDown = 1;
    if (g_chip.homePna) {
      g_chip.media = MEDIA_HOMEPNA;
      g_chip.lineSpeed = 1;
      g_chip.csr6 = (g_chip.csr6 & ~CSR6_FD) | CSR6_PS;
      WriteCsr6();
      StartRemoteCommand();
    }
    return;
  }
  if (!g_chip.linkDown) return;
  g_chip.linkDown = 0;
  g_chip.csr6 &= ~CSR6_PS;
  WriteCsr6();
  uint16_t s = MiiRead(kPhy, MII_STAT);
  // Negotiation may still be running when the link comes up, so it is given up to 1535 more reads;
  // if it does not finish, 10 Mbit/s half duplex is used.
  for (uint16_t i = 0; i < 1535 && !linked(s); ++i) {
    ShortDelay();
    s = MiiRead(kPhy, MII_STAT);
  }
  uint16_t lpa = linked(s) ? uint16_t(MiiRead(kPhy, MII_LPA) & 0x01E0) : 0x0020;
  switch (lpa) {
    case 0x0040: g_chip.lineSpeed = 10, g_chip.media = MEDIA_FULL; break;
    case 0x0080: g_chip.lineSpeed = 100, g_chip.media = MEDIA_HALF; break;
    case 0x0100: g_chip.lineSpeed = 100, g_chip.media = MEDIA_FULL; break;
    default: g_chip.lineSpeed = 10, g_chip.media = MEDIA_HALF; break;
  }
  if (g_chip.media == MEDIA_FULL) g_chip.csr6 |= CSR6_FD;
  else g_chip.csr6 &= ~CSR6_FD;
  WriteCsr6();
}

Start StartChip(uint8_t station[6], void (*say)(const char*)) {
  bool ok = ReadSrom();
  // A blank ROM is not an error: the address is fetched from the port into the place where the ROM
  // would hold it, so the copy below serves both cases. A bad checksum stops the start only when
  // the ROM is not blank.
  if (RomBlank()) ReadStationAddressPort(g_chip.rom + 20);
  else if (!ok) return Start::BadRom;
  for (int i = 0; i < 6; ++i) station[i] = g_chip.rom[20 + i];
  DetectBoardVariant();
  if (TenBaseTBoard()) {
    say("Adapter Type : <<<SORVANT 10-BaseT PCI Ethernet Adapter>>>\r\n");
    if (g_chip.mediaChoice == MT_100_FULL || g_chip.mediaChoice == MT_100_HALF)
      say("WARNING: This adapter supports only AUTODETECT, FM_10M_FULL, FM_10M_HALF\r\n");
    g_chip.advertise = 0x0461;
  }
  ApplyBoardOptions();
  IdentifyPhy();
  uint8_t choice = g_chip.mediaChoice;
  // This kind has no 100 Mbit/s, so such a choice falls back to negotiation with the 10 Mbit/s
  // abilities set above.
  if (g_chip.kind == KIND_KT7707 && (choice == MT_100_FULL || choice == MT_100_HALF)) choice = MT_AUTO;
  switch (choice) {
    case MT_100_FULL: g_chip.lineSpeed = 100, g_chip.media = MEDIA_FULL, g_chip.advertise = 0x0581; break;
    case MT_100_HALF: g_chip.lineSpeed = 100, g_chip.media = MEDIA_HALF, g_chip.advertise = 0x0481; break;
    case MT_10_FULL: g_chip.lineSpeed = 10, g_chip.media = MEDIA_FULL, g_chip.advertise = 0x0461; break;
    case MT_10_HALF: g_chip.lineSpeed = 10, g_chip.media = MEDIA_HALF, g_chip.advertise = 0x0421; break;
    case MT_HOMEPNA:
      if (g_chip.homePna) {
        g_chip.lineSpeed = 1;
        g_chip.media = MEDIA_HOMEPNA;
        ApplyMediaBits();
        // HomePNA has no negotiation, so the PHY reset and the link loop are skipped. Without a
        // HomePNA PHY the choice becomes automatic.
        return Start::Ok;
      }
      choice = MT_AUTO;
      break;
    default: break;
  }
  g_chip.mediaChoice = choice;
  if (g_chip.homePna) {
    g_chip.csr6 &= ~CSR6_PS;
    WriteCsr6();
  }
  MiiWrite(kPhy, MII_CTL, 0x8000);
  ShortDelay();
  // The abilities are written after the PHY reset, which would otherwise undo them, and before
  // negotiation is started.
  MiiWrite(kPhy, MII_ADV, g_chip.advertise);
  ShortDelay();
  if (g_chip.powerRestart) {
    // 1800h powers the PHY down with negotiation enabled, and 1000h wakes it after a long pause;
    // the other branch restarts negotiation with 1200h.
    MiiWrite(kPhy, MII_CTL, 0x1800);
    for (uint32_t i = 0; i < 24575u * 6; ++i) ShortDelay();
    MiiWrite(kPhy, MII_CTL, 0x1000);
  } else {
    MiiWrite(kPhy, MII_CTL, 0x1200);
  }
  g_chip.tries = 0;
  g_chip.tryLimit = 4095;
  // The loop ends after tryLimit rounds at the latest, so a start without a cable still returns
  // Ok, with linkDown set.
  do ShortDelay();
  while (!ResolveLink());
  return Start::Ok;
}

}  // namespace qn
