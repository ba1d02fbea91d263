// VLNODE / PVRND2 chip layer (vlchip.h).
#include "chip/vlchip.h"

namespace vl {

using namespace x4x;

// Drives the network chip through its CSRs and, on the hash kinds, the registers above them. All
// methods share g_chip: mode changes go into its csr6 shadow and reach the chip when WriteCsr6
// runs. ApplyHostBridge must come before ResetChip and LoadRingBases, which use the bridge id and
// bus mode it stores, and FindPhy before SettleMedia, which picks its path by phyKind. PHY
// management frames and the serial EEPROM are both clocked bit by bit through CSR9, so the two
// must not interleave.
Chip g_chip;

const PciId kVlnodeIds[] = {
    {0x1317, 0x0981, KIND_HASH_INTERNAL_PHY}, {0x1317, 0x0985, KIND_HASH_MII}, {0x1317, 0x1985, KIND_HASH_MII},
    {0x1011, 0x0009, KIND_21140},             {0x1011, 0x0019, KIND_21143},
};
// Computed here because the header declares the array without a size, so sizeof cannot work for
// its users.
const uint8_t kVlnodeIdCount = sizeof kVlnodeIds / sizeof kVlnodeIds[0];
const PciId kPvrnd2Ids[] = {
    {0x1317, 0x0981, KIND_HASH_INTERNAL_PHY}, {0x1113, 0x1216, KIND_HASH_MII}, {0x1317, 0x9511, KIND_HASH_MII},
    {0x1317, 0x9513, KIND_HASH_MII},          {0x1317, 0x1985, KIND_HASH_MII}, {0x1011, 0x0009, KIND_21140},
    {0x1011, 0x0019, KIND_21143},
};
const uint8_t kPvrnd2IdCount = sizeof kPvrnd2Ids / sizeof kPvrnd2Ids[0];

namespace {

// SetMedia clears these bits before it sets new ones, so a value added to MediaBits must stay
// inside the mask or its bits would survive the next change of medium.
constexpr uint32_t kMediaMask = 0x03CC0200u;  // every bit the media values set
constexpr uint32_t kRunBits = CSR6_SR | CSR6_ST;

// The delay after each write paces the serial clocks, so the bit loops below need no waits of
// their own.
void csr9(uint32_t v) {
  set_csr(CSR9, v);
  TinyDelay();
}

bool pvrnd2() { return g_chip.build == Build::Pvrnd2; }

}  // namespace

// The bridge bits and all-multicast are added at the write and stay out of the shadow, so saving,
// restoring or masking csr6 cannot lose them.
void WriteCsr6() { set_csr(CSR6, g_chip.csr6 | g_chip.csr6Extra | (g_chip.allMulticast ? CSR6_PM : 0)); }

void ApplyHostBridge(bool bridgeFound, uint32_t id, uint8_t revision) {
  g_chip.bridge = bridgeFound ? id : 0;
  g_chip.csr0 = bridgeFound ? kCsr0Normal : kCsr0NoBridge;
  if (!bridgeFound) return;
  // The id is device << 16 | vendor, so the first one is device C832h of vendor 1045h.
  if (id == 0xC8321045u || id == 0x151110B9u) g_chip.csr6Extra |= CSR6_SF;
  // The Intel bridge rules (8086:0483 revision 2, 8086:04A3 revisions 1
  // and 3) compare the revision shifted left by four bits with 1, 2 and 3,
  // which no revision gives: as shipped they never apply, and so here.
  uint8_t shifted = uint8_t(revision << 4);
  if ((id == 0x04838086u && shifted == 2) || (id == 0x04A38086u && (shifted == 1 || shifted == 3)))
    g_chip.csr0 = (g_chip.csr0 & 0xFFFF00FFu) | 0x4800u;
}

// False means that the reset bit never cleared. The PHY waits further down are bounded too, but
// running out there is not reported.
bool ResetChip() {
  // Written past the shadow: g_chip.csr6 keeps its value for the next WriteCsr6.
  set_csr(CSR6, kCsr6Reset);
  set_csr8(CSR0, uint8_t(CSR0_SWR));
  bool back = false;
  for (uint16_t i = 0; i < 10000 && !back; ++i) {
    if (!(csr(CSR0) & CSR0_SWR)) back = true;
    else ShortDelay();
  }
  if (!back) return false;
  // PHY reset: the internal PHY of kind 0, MII PHY 1 of the others (kinds
  // 1 and 2 have no registers past CSR15).
  if (g_chip.kind == KIND_HASH_INTERNAL_PHY) {
    set_reg16(REG_PHY_CTL, MII_CTL_RESET);
    for (uint16_t i = 0; i < 5000 && (reg16(REG_PHY_CTL) & MII_CTL_RESET); ++i) ShortDelay();
  } else {
    MiiWrite(1, MII_CTL, MII_CTL_RESET);
    for (uint16_t i = 0; i < 5000 && (MiiRead(1, MII_CTL) & MII_CTL_RESET); ++i) ShortDelay();
  }
  if (HashKind(g_chip.kind)) {
    // Bits 21 and 22 are cleared, then bit 22 is set; the other bits keep what the chip holds.
    uint32_t v = (reg32(REG_CFG) & REG_CFG_CLEAR) | REG_CFG_SET;
    if (g_chip.bridge == 0x05301039u) v |= REG_CFG_BRIDGE_FIX;
    set_reg32(REG_CFG, v);
  }
  return true;
}

// Interrupts go off before the receiver and transmitter. The media and filter bits stay in the
// shadow, so StartChip resumes with them.
void StopChip() {
  g_chip.csr7 = 0;
  set_csr(CSR7, 0);
  g_chip.csr6 &= ~kRunBits;
  WriteCsr6();
}

void StartChip() {
  // Status bits clear when written as 1, so this drops stale events before interrupts are enabled.
  set_csr(CSR5, csr(CSR5));
  g_chip.csr7 = kCsr7Running & ~g_chip.csr7Off;
  set_csr(CSR7, g_chip.csr7);
  g_chip.csr6 |= kRunBits;
  WriteCsr6();
}

void ReceiverOn() {
  g_chip.csr6 |= CSR6_SR;
  WriteCsr6();
}
void ReceiverOff() {
  g_chip.csr6 &= ~CSR6_SR;
  WriteCsr6();
}
void PromiscuousOn() {
  g_chip.csr6 |= CSR6_PB | CSR6_PR;
  WriteCsr6();
}
void PromiscuousOff() {
  g_chip.csr6 &= ~(CSR6_PB | CSR6_PR);
  WriteCsr6();
}

// Needs physical addresses and belongs after ResetChip, which leaves the bus mode unset. Only the
// low half of csr0 is written; both base values fit in it.
void LoadRingBases(uint32_t rxPhys, uint32_t txPhys) {
  set_csr(CSR3, rxPhys);
  set_csr(CSR4, txPhys);
  set_csr16(CSR0, uint16_t(g_chip.csr0));
}

void StartGpTimer() {
  g_chip.csr7 |= CSR5_GTE;
  set_csr(CSR11, kCsr11Timer);
}

uint8_t HashBit(const uint8_t addr[6]) { return uint8_t(~Crc32(addr, 6) & 0x3F); }

// Low byte first: 02 00 00 21 43 0A gives 21000002h and 00000A43h. ReadStationAddress unpacks the
// same order.
void WriteStationRegisters(const uint8_t a[6]) {
  set_reg32(REG_STA0, uint32_t(a[0]) | uint32_t(a[1]) << 8 | uint32_t(a[2]) << 16 | uint32_t(a[3]) << 24);
  set_reg32(REG_STA1, uint32_t(a[4]) | uint32_t(a[5]) << 8);
}

// Replaces the whole filter; a count of 0 empties it. Addresses that share a hash bit cannot be
// told apart, so unlisted groups may pass.
void SetMulticastHash(const uint8_t (*list)[16], uint8_t count) {
  // Restoring the saved value, rather than setting the run bits, leaves a stopped chip stopped.
  uint32_t saved = g_chip.csr6;
  g_chip.csr6 &= ~kRunBits;
  WriteCsr6();
  uint32_t hash[2] = {0, 0};
  for (uint8_t i = 0; i < count; ++i) {
    uint8_t h = HashBit(list[i]);
    // Bit 37 lands in the second word: 37 >> 5 = 1, 37 & 31 = 5.
    hash[h >> 5] |= 1u << (h & 31);
  }
  set_reg32(REG_HASH0, hash[0]);
  set_reg32(REG_HASH1, hash[1]);
  g_chip.csr6 = saved;
  WriteCsr6();
}

bool BuildSetupFrame(uint8_t* frame, const uint8_t station[6], const uint8_t (*list)[16], uint8_t count) {
  static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  bool fits = count <= kMaxSetupMulticast;
  // All or nothing: with 15 addresses none is listed, and all-multicast takes over.
  uint8_t listed = fits ? count : 0;
  PutSetupEntry(frame, 0, station, 0);
  PutSetupEntry(frame, 1, kBroadcast, 0);
  for (uint8_t i = 0; i < listed; ++i) PutSetupEntry(frame, uint8_t(2 + i), list[i], 0);
  // Spare entries repeat the station address, so no leftover bytes act as a filter address.
  for (uint8_t e = uint8_t(2 + listed); e < kSetupEntries; ++e) PutSetupEntry(frame, e, station, 0);
  // Takes effect at the next WriteCsr6. A later list that fits clears it again.
  g_chip.allMulticast = fits ? 0 : 1;
  return fits;
}

// MII management frames over CSR9.
namespace {
// Thirty-two ones let the PHY find the start of a frame. Data is set up while the clock is low,
// and the PHY takes it on the rising edge.
void mii_preamble() {
  for (int i = 0; i < 32; ++i) {
    csr9(0);
    csr9(CSR9_WR | CSR9_MDO);
    csr9(CSR9_WR | CSR9_MDO | CSR9_MDC);
  }
}
}  // namespace

uint16_t MiiRead(uint8_t phy, uint8_t reg) {
  mii_preamble();
  // PHY 1, register 1 gives 1821h, sent from bit 13 down.
  uint16_t head = uint16_t(0x1800 | (phy & 31) << 5 | (reg & 31));  // 01 10 a4..a0 r4..r0
  for (int b = 13; b >= 0; --b) {
    uint32_t v = CSR9_WR | ((head >> b) & 1 ? CSR9_MDO : 0);
    csr9(v);
    csr9(v | CSR9_MDC);
  }
  // Turnaround: the data line becomes an input here, before the PHY starts to drive it.
  csr9(CSR9_RD | CSR9_MII);
  csr9(CSR9_RD | CSR9_MII);
  csr9(CSR9_RD | CSR9_MII | CSR9_MDC);
  csr9(CSR9_RD | CSR9_MII);
  (void)csr(CSR9);
  csr9(CSR9_RD | CSR9_MII | CSR9_MDC);
  uint16_t v = 0;
  for (int i = 0; i < 16; ++i) {
    csr9(CSR9_RD | CSR9_MII);
    // Sampled while the clock is low, highest bit first; the rising edge that follows brings the
    // next bit.
    v = uint16_t(v << 1 | ((csr(CSR9) & CSR9_MDI) ? 1 : 0));
    csr9(CSR9_RD | CSR9_MII | CSR9_MDC);
  }
  csr9(CSR9_RD | CSR9_MII);
  csr9(CSR9_RD | CSR9_MII | CSR9_MDC);
  return v;
}

void MiiWrite(uint8_t phy, uint8_t reg, uint16_t value) {
  mii_preamble();
  // PHY 1, register 0, value 8000h gives 50828000h.
  uint32_t frame = 0x50020000u | uint32_t(phy & 31) << 23 | uint32_t(reg & 31) << 18 | value;  // 01 01 a r 10 d
  for (int b = 31; b >= 0; --b) {
    uint32_t v = CSR9_WR | ((frame >> b) & 1 ? CSR9_MDO : 0);
    csr9(0);
    csr9(v);
    csr9(v | CSR9_MDC);
  }
  // Releases the data line after the last bit.
  csr9(CSR9_RD | CSR9_MII);
  csr9(CSR9_RD | CSR9_MII | CSR9_MDC);
}

// Always overwrites phyKind, never with PHY_INTERNAL, so a chip that uses its internal PHY must
// not come through here.
void FindPhy() {
  for (uint8_t a = 1; a < 32; ++a) {
    uint32_t id = uint32_t(MiiRead(a, MII_ID1)) << 16 | MiiRead(a, MII_ID2);
    // All zeros or all ones means that nothing answered at this address.
    if (id != 0 && id != 0xFFFFFFFFu) {
      g_chip.phyKind = PHY_MII;
      g_chip.phyAddr = a;
      return;
    }
  }
  g_chip.phyKind = PHY_SIA;
  g_chip.phyAddr = 1;
}

// Media.
uint8_t DecodePartner(uint16_t lpa) {
  // Bits 5 to 8 are 10, 10 full duplex, 100 and 100 full duplex, and the highest one wins: 00E1h
  // gives 7, 100BaseTX; 01E1h gives 15, full duplex. No ability at all also ends as 100BaseTX full
  // duplex.
  uint8_t ab = uint8_t((lpa >> 5) & 0xF);
  if (ab == 1) return MEDIA_10T;
  if (ab == 2 || ab == 3) return MEDIA_10T_FD;
  if (ab >= 4 && ab <= 7) return MEDIA_100TX;
  return MEDIA_100TX_FD;
}

uint8_t DecodeInternalStatus(uint16_t st) {
  // A status of 0, as after a wait without link, takes the default.
  switch (st & 0x1C) {
    case 0x04: return MEDIA_10T;
    case 0x14: return MEDIA_10T_FD;
    case 0x08: return MEDIA_100TX;
    default: return MEDIA_100TX_FD;
  }
}

bool DecodeLinkByte(uint8_t b, uint8_t& media) {
  switch (b & 0xE0) {
    case 0xE0: media = MEDIA_100TX_FD; return true;
    case 0xA0: media = MEDIA_100TX; return true;
    case 0x60: media = MEDIA_10T_FD; return true;
    case 0x20: media = MEDIA_10T; return true;
    case 0x00: media = MEDIA_100TX; return true;
    // The caller's media stays unassigned, so it must test the answer first.
    default: return false;
  }
}

uint32_t MediaBits(uint8_t media, bool sia) {
  uint32_t fd = (media == MEDIA_10T_FD || media == MEDIA_100TX_FD) ? CSR6_FD : 0;
  bool fast = media == MEDIA_100TX || media == MEDIA_100TX_FD;
  if (sia) return (fast ? 0x038C0000u : 0x02C00000u) | fd;
  return (fast ? 0x020C0000u : 0x024C0000u) | fd;
}

// Changes only the shadow; the chip follows at the next WriteCsr6.
void SetMedia(uint8_t media, bool sia) {
  g_chip.media = media;
  g_chip.csr6 = (g_chip.csr6 & ~kMediaMask) | MediaBits(media, sia);
}

void ResolveAutoMedia() {
  // Wait for a link (about two seconds at most).
  for (uint8_t t = 0; t < 36; ++t) {
    bool up;
    if (g_chip.phyKind == PHY_INTERNAL) {
      up = (reg16(REG_PHY_STAT) & 0x1C) != 0;
    } else {
      // The link bit latches low, so the first read discards an old drop and the second shows the
      // present state.
      MiiRead(g_chip.phyAddr, MII_STAT);
      up = (MiiRead(g_chip.phyAddr, MII_STAT) & MII_STAT_LINK) != 0;
    }
    // Without a link the loop just runs out, and the medium is still decoded below.
    if (up) break;
    TickDelay();
  }
  if (g_chip.kind == KIND_HASH_INTERNAL_PHY) {
    SetMedia(DecodeInternalStatus(reg16(REG_PHY_STAT)), false);
  } else if (g_chip.kind == KIND_HASH_MII && !pvrnd2()) {
    uint8_t m;
    // An unknown link byte keeps the previous medium.
    if (DecodeLinkByte(reg8(REG_LINK), m)) SetMedia(m, false);
  } else {
    // Both builds decode the partner's abilities on the MII kinds.
    SetMedia(DecodePartner(MiiRead(g_chip.phyAddr, MII_LPA)), false);
  }
}

namespace {
// CSR13 = 0 holds the SIA in reset while CSR14 and CSR15 are loaded, and 1 releases it.
void sia_sequence(uint32_t csr14) {
  set_csr(CSR15, 0x8CAF0000u);
  ShortDelay();
  set_csr(CSR15, 0x84A50000u);
  // Bypasses the shadow and stops both directions, so callers must end with WriteCsr6.
  set_csr(CSR6, 0x02C00200u);
  set_csr(CSR13, 0);
  set_csr(CSR14, csr14);
  set_csr(CSR15, 0x84A50008u);
  set_csr(CSR13, 1);
}
}  // namespace

void SiaAutoNegotiate() {
  g_chip.csr6 &= 0xFC33FFFFu;
  sia_sequence(0xFFF3FFFFu);
  bool done = false;
  uint32_t s = 0;
  for (uint8_t t = 0; t < 72 && !done; ++t) {
    s = csr(CSR12);
    // Both bits must be set for negotiation to count as finished.
    if ((s & 0x5000) == 0x5000) done = true;
    else TickDelay();
  }
  uint8_t m;
  // A timeout assumes 100BaseTX full duplex. Otherwise bits 21 to 24 hold the partner's abilities,
  // fastest first, and bit 2 decides when there are none.
  if (!done) m = MEDIA_100TX_FD;
  else if (s & 0x01E00000u)
    m = (s & (1u << 24)) ? MEDIA_100TX_FD : (s & (1u << 23)) ? MEDIA_100TX : (s & (1u << 22)) ? MEDIA_10T_FD : MEDIA_10T;
  else
    m = (s & 4) ? MEDIA_100TX : MEDIA_10T;
  SetMedia(m, true);
  set_csr(CSR13, 0);
  set_csr(CSR14, 0);
  WriteCsr6();
}

uint8_t SettingMedia(uint8_t setting) {
  switch (setting) {
    case SET_UTP: return MEDIA_10T;
    case SET_UTP_FD: return MEDIA_10T_FD;
    case SET_UTP_100: return MEDIA_100TX;
    case SET_UTP_100FD: return MEDIA_100TX_FD;
    // SET_AUTO or an unknown setting keeps the current medium.
    default: return g_chip.media;
  }
}

void ForceMediaSia() {
  g_chip.csr6 &= 0xFC33FFFFu;
  sia_sequence(0xFFF87F3Fu);
  SetMedia(SettingMedia(g_chip.mediaSetting), true);
  set_csr(CSR13, 0);
  set_csr(CSR14, 0);
  WriteCsr6();
}

void ForceMediaMii() {
  uint8_t m = SettingMedia(g_chip.mediaSetting);
  uint8_t a = g_chip.phyAddr;
  // This build does not force the PHY: it advertises the one chosen ability, restarts negotiation
  // and returns without waiting for the result.
  if (pvrnd2() && g_chip.phyKind == PHY_MII) {
    static const uint16_t kAbility[4] = {0x0020, 0x0040, 0x0080, 0x0100};
    uint8_t i = m == MEDIA_10T ? 0 : m == MEDIA_10T_FD ? 1 : m == MEDIA_100TX ? 2 : 3;
    MiiWrite(a, MII_ADV, uint16_t((MiiRead(a, MII_ADV) & 0xFE1F) | kAbility[i]));
    TickDelay();
    MiiWrite(a, MII_CTL, MII_CTL_ANEN | MII_CTL_ANRESTART);
    SetMedia(m, false);
    return;
  }
  uint16_t ctl = m == MEDIA_10T ? 0x0000 : m == MEDIA_10T_FD ? 0x1100 : m == MEDIA_100TX ? 0x2000 : 0x3100;
  // The value written below for this medium, 1100h, enables negotiation, so the advertisement is
  // first narrowed to 10 full duplex.
  if (m == MEDIA_10T_FD && g_chip.phyKind == PHY_MII) {
    MiiWrite(a, MII_ADV, uint16_t((MiiRead(a, MII_ADV) & 0xFE1F) | 0x0040));
    MiiWrite(a, MII_CTL, MII_CTL_FD);
  }
  if (g_chip.phyKind == PHY_INTERNAL) {
    set_reg16(REG_PHY_CTL, MII_CTL_RESET);
    for (uint16_t i = 0; i < 5000 && (reg16(REG_PHY_CTL) & MII_CTL_RESET); ++i) ShortDelay();
    for (int i = 0; i < 5; ++i) TickDelay();
    set_reg16(REG_PHY_CTL, ctl);
  } else {
    MiiWrite(a, MII_CTL, ctl);
  }
  for (uint16_t i = 0; i < 60000; ++i) ShortDelay();
  SetMedia(m, false);
}

const char* MediaLine(uint8_t media) {
  switch (media) {
    case MEDIA_10T: return "Media Type : 10BaseT\r\n";
    case MEDIA_BNC: return "Media Type : BNC    \r\n";
    case MEDIA_AUI: return "Media Type : AUI    \r\n";
    case MEDIA_100TX: return "Media Type : 100BaseTx  \r\n";
    case MEDIA_100T4: return "Media Type : 100BaseT4  \r\n";
    case MEDIA_100FX: return "Media Type : 100BaseFx  \r\n";
    case MEDIA_10T_FD: return "Media Type : 10BaseT FullDuplex\r\n";
    case MEDIA_100TX_FD: return "Media Type : 100BaseTx FullDuplex\r\n";
    case MEDIA_100FX_FD: return "Media Type : 100BaseFx FullDuplex\r\n";
    default: return "Media Type : Not Support \r\n";
  }
}

uint16_t ControlValueOf(uint8_t media, uint16_t old) {
  switch (media) {
    case MEDIA_10T: return 0x0000;
    case MEDIA_10T_FD: return 0x0100;
    case MEDIA_100TX: return 0x2000;
    case MEDIA_100TX_FD: return 0x2100;
    default: return old;
  }
}

// The SIA's two link bits read 1 when down, so both must be set. The MII status is read once, so a
// latched drop since the last read still counts. An internal PHY is never reported down.
bool LinkDown() {
  if (g_chip.phyKind == PHY_SIA) return (csr(CSR12) & 6) == 6;
  if (g_chip.phyKind == PHY_MII) return !(MiiRead(g_chip.phyAddr, MII_STAT) & MII_STAT_LINK);
  return false;
}

// The SIA paths write CSR6 themselves; the others leave the new medium in the shadow, so StartChip
// or another WriteCsr6 must follow.
void SettleMedia() {
  bool sia = g_chip.phyKind == PHY_SIA;
  if (g_chip.mediaSetting == SET_AUTO) {
    if (sia) SiaAutoNegotiate();
    else ResolveAutoMedia();
  } else if (sia) {
    ForceMediaSia();
  } else {
    ForceMediaMii();
  }
  if (pvrnd2() && g_chip.phyKind == PHY_MII)
    set_reg16(REG_PHY_CTL, uint16_t(ControlValueOf(g_chip.media, 0) | MII_CTL_ISOLATE));
}

// Serial EEPROM.
namespace {
void srom_bit(bool one) {
  uint32_t d = one ? CSR9_SR_DI : 0;
  csr9(CSR9_RD | CSR9_SR | CSR9_SR_CS | d);
  csr9(CSR9_RD | CSR9_SR | CSR9_SR_CS | d | CSR9_SR_SK);
  csr9(CSR9_RD | CSR9_SR | CSR9_SR_CS | d);
}
void srom_select_pulses() {
  csr9(CSR9_WR | CSR9_SR);
  // One whole read command: 3 opcode bits, the address and 16 data bits, so 3 + 8 + 16 = 27 or 3 +
  // 6 + 16 = 25.
  uint8_t n = g_chip.sromAddrBits == 8 ? 27 : 25;
  for (uint8_t i = 0; i < n; ++i) {
    csr9(CSR9_WR | CSR9_SR | CSR9_SR_CS | CSR9_SR_SK);
    csr9(CSR9_WR | CSR9_SR | CSR9_SR_CS);
  }
  csr9(CSR9_WR | CSR9_SR);
}
}  // namespace

bool ReadSromWord(uint8_t addr, uint16_t& out) {
  csr9(CSR9_RD | CSR9_SR | CSR9_SR_CS);
  // Start bit and read opcode, 1 10, then the address from its highest bit.
  srom_bit(true);
  srom_bit(true);
  srom_bit(false);
  for (int b = g_chip.sromAddrBits - 1; b >= 0; --b) srom_bit((addr >> b) & 1);
  if (csr(CSR9) & CSR9_SR_DO) {  // the dummy zero is missing: no ROM
    csr9(CSR9_WR | CSR9_SR);
    return false;
  }
  uint16_t v = 0;
  for (int i = 0; i < 16; ++i) {
    csr9(CSR9_RD | CSR9_SR | CSR9_SR_CS | CSR9_SR_SK);
    // Sampled with the clock high, unlike MiiRead.
    v = uint16_t(v << 1 | ((csr(CSR9) & CSR9_SR_DO) ? 1 : 0));
    csr9(CSR9_RD | CSR9_SR | CSR9_SR_CS);
  }
  csr9(CSR9_WR | CSR9_SR);
  out = v;
  return true;
}

// Stops at the first failure; the words already read stay in g_chip.srom.
bool ReadSrom() {
  srom_select_pulses();
  for (uint8_t a = 0; a < 64; ++a)
    if (!ReadSromWord(a, g_chip.srom[a])) return false;
  return true;
}

void DetectSromWidth() {
  g_chip.sromAddrBits = 8;
  uint16_t w = 0;
  // Falls back to 6 bits both when nothing answers and when word 0 differs.
  if (!ReadSromWord(0, w) || w != 0x9300) g_chip.sromAddrBits = 6;
}

bool ReadStationAddress(uint8_t out[6]) {
  if (HashKind(g_chip.kind)) {
    // Only sets the address width for later EEPROM reads; the station address still comes from the
    // registers.
    if (g_chip.kind == KIND_HASH_MII) DetectSromWidth();
    uint32_t lo = reg32(REG_STA0), hi = reg32(REG_STA1);
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(lo >> (8 * i));
    out[4] = uint8_t(hi);
    out[5] = uint8_t(hi >> 8);
    return true;
  }
  if (!ReadSrom()) return false;
  // Words 10 to 12, low byte first: byte 3 is the high half of word 11.
  for (int i = 0; i < 6; ++i) out[i] = uint8_t(g_chip.srom[10 + i / 2] >> (8 * (i & 1)));
  return true;
}

}  // namespace vl
