// Chip set-up in three stages (defaults, identification, programming) and
// the division of the on-chip RAM between the queues. Runs only while the
// driver loads.
#include <rt/config.h>

#include "chip/ctx.h"

namespace qarnd::chip {

namespace {

// Brings the chip from reset to a state where its ports can be started. InitStage is the entry,
// and c.state keeps the order: stage 0 clears it, stage 1 sets it to 1 once the register test
// passes, and stage 2 runs only from 1 and leaves 2. ApplyContype and DivideChipRam fill in Port
// settings that StartPort programs later. ApplyContype has to follow stage 0, which wipes the
// ports, and DivideChipRam has to follow stage 1, which finds the RAM size.
constexpr uint32_t kTestPattern = 0x5AA5C33Cu;

RT_INIT void port_defaults(Port& p, unsigned idx) {
  uint8_t* b = reinterpret_cast<uint8_t*>(&p);
  for (size_t i = 0; i < sizeof p; ++i) b[i] = 0;
  p.qRx = kQueueBase[idx][0];
  p.qSync = kQueueBase[idx][1];
  p.qAsync = kQueueBase[idx][2];
  p.speed = 1;      // automatic
  // link_words rules out half duplex only for 2 and full duplex only for 1, so 5 offers both.
  p.duplex = 5;
  p.duplex2 = 5;
  p.flow = 4;
  p.linkMode = 4;   // autonegotiation
  p.checkInterval = 100;
  p.phyAddr = 0;
  // The chip takes every group frame: the DLI filters them per client.
  for (unsigned w = 0; w < 4; ++w) p.hash[w] = kAllMultiHash;
}

RT_INIT void read_address(uint16_t reg, uint8_t* out) {
  for (unsigned k = 0; k < 6; ++k) out[k] = rd8(uint16_t(reg + k));
}

// Answers 0 on success, 2 when the register test fails and 6 for a chip that is refused. A failure
// leaves c.state alone, so after stage 0 the programming stage then answers 4.
RT_INIT uint16_t identify(Context& c) {
  // 1. Reset.
  uint16_t id = rd8(R_CHIPID);
  wr32(R_CONTROL, CTL_RUN);
  if (id >= CHIP_B3 && id <= CHIP_B6) {
    // The flag has to be read before the next write clears it.
    c.resetFlag = uint8_t(rd32(R_FLAG2) & FLAG2_RESET ? 1 : 0);
    wr32(R_FLAG2, FLAG2_CLEAR);
    wr32(R_CONTROL, CTL_RESET_GEN2);
  }
  wr32(R_CONTROL, CTL_RESET);
  wr32(R_CONTROL, CTL_RUN);

  // 2. Fixed properties.
  c.chipId = rd8(R_CHIPID);
  uint8_t rev = rd8(R_REV);
  c.revision = uint16_t(rev >> 4);
  c.gen2 = c.chipId >= CHIP_B3 && c.chipId <= CHIP_B7;
  if (c.chipId == CHIP_B3 && c.revision == 0) return 6;
  // The list-element queues of the second generation are not driven by
  // this chip layer: such a chip is refused here rather than started with
  // rings it would never serve.
  if (c.gen2) return 6;
  if (!c.gen2) {
    c.ports = (rev & REV_ONE_PORT) ? 1 : 2;
  } else {
    c.ports = ((rd8(R_PORTCFG) & PORTCFG_DUAL) == PORTCFG_DUAL && !(rd8(R_CLKDIV) & CLKDIV_SINGLE)) ? 2 : 1;
  }
  c.media = rd8(R_MEDIA);
  if (c.gen2) c.copper = c.media != 'L' && c.media != 'S';
  else c.copper = c.media == 'T' || c.media == '1';
  uint32_t bus = rd32(c.gen2 ? R_BUS2 : R_BUS);
  if (!(bus & BUS_NOT_EXPRESS)) {
    c.busType = 4;
  } else if (bus & BUS_WIDE) {
    c.busType = 2;
    c.busMode = uint8_t((bus >> BUS_MODE_SHIFT) & 3);
  } else {
    c.busType = 1;
  }
  uint8_t ram = rd8(R_RAMSIZE);
  // The register counts units of 4 KB, so 16 gives 64 KB; a reading of 0 is taken as 128 KB.
  c.ramKb = ram ? uint16_t(ram * 4) : 128;
  if (!c.gen2) c.clockMhz = 125;
  else c.clockMhz = c.chipId == CHIP_B6 ? 202 : c.chipId == CHIP_B7 ? 161 : 250;
  c.timerScale = c.gen2 ? uint32_t(c.clockMhz) * 4687 / 100 : 0xFFFFFFul;
  if (c.chipId == CHIP_B6 && c.revision >= 2) wr8(R_CLKDIV, CLKDIV_B6);
  if (c.gen2) {
    c.enable[0] = IS_ENABLE2;
    c.enable[1] = IS_ENABLE2B;
  } else {
    c.enable[0] = IS_ENABLE1;
    c.enable[1] = 0;
  }

  // 3. Ports out of reset.
  for (unsigned p = 0; p < c.ports; ++p) {
    wr32(uint16_t(R_PORTRST + 128 * p), CMD_RESET);
    wr32(uint16_t(R_PORTRST + 128 * p), CMD_START);
  }

  // 4. Register test.
  wr32(R_TEST, kTestPattern);
  uint32_t back = rd32(R_TEST);
  // Cleared before the comparison, so the pattern does not stay in the register when the test
  // fails.
  wr32(R_TEST, 0);
  if (back != kTestPattern) return 2;
  c.state = 1;

  // 5. Station addresses.
  for (unsigned p = 0; p < c.ports; ++p) {
    read_address(uint16_t(R_ADDR0 + 8 * p), c.port[p].permanent);
    // ProgramStationAddress writes current, which SetCurrentAddress may replace; permanent keeps
    // the address read from the chip.
    for (unsigned k = 0; k < 6; ++k) c.port[p].current[k] = c.port[p].permanent[k];
  }
  return 0;
}

RT_INIT uint16_t program(Context& c) {
  if (c.state != 1) return 4;
  wr32(R_CLOCK, c.timerScale);
  wr8(R_FREECTL, CMD_START);
  for (unsigned p = 0; p < c.ports; ++p) wr8(uint16_t(R_RAMIF + 128 * p), CMD_START);
  wr8(R_LINKCTL, CMD_START);
  for (unsigned p = 0; p < c.ports; ++p)
    for (unsigned r = 0; r < kLinkBlkBytes; ++r) wr8(uint16_t(R_LINKBLK + 64 * p + r), LINKBLK_VALUE);
  if (c.gen2 && c.busType == 4) {
    wr8(R_BUSCTL2, BUSCTL2_OPEN);
    wr32(R_BUSCFG2, (rd32(R_BUSCFG2) & ~BUSCFG2_FIELD) | BUSCFG2_VALUE);
    wr8(R_BUSCTL2, BUSCTL2_CLOSE);
  }
  wr32(R_MASK2, c.enable[1]);
  c.state = 2;
  return 0;
}

// Folds only a to upper case, so b must already be upper case. The terminator is compared too:
// "100" does not match "1000".
RT_INIT bool same(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

}  // namespace

RT_INIT uint16_t InitStage(Context& c, uint16_t stage) {
  switch (stage) {
    case 0: {
      for (unsigned p = 0; p < 2; ++p) port_defaults(c.port[p], p);
      c.state = 0;
      c.evRead = c.evWrite = c.evCount = 0;
      // Drops the timer list without stopping anything on it, so stage 0 must not run while a port
      // timer is pending.
      c.timers = nullptr;
      c.hwLoaded = c.hwAccounted = 0;
      for (unsigned p = 0; p < 2; ++p) c.linkNoted[p] = c.linkReported[p] = 0, c.linkUps[p] = 0;
      return 0;
    }
    case 1: return identify(c);
    case 2: return program(c);
    default: return 3;
  }
}

// Sizes are in KB. The half share for a dual first-generation chip has to match the base StartPort
// gives the second port, ramKb / 2.
RT_INIT void DivideChipRam(Context& c, unsigned port, bool dual) {
  uint16_t min = c.gen2 ? 10 : 16;
  uint16_t share = (dual && !c.gen2) ? uint16_t(c.ramKb / 2) : c.ramKb;
  // 80 percent, rounded up. With 128 KB for one port this gives 103, then 104 after rounding to a
  // multiple of 8, which leaves 24 for transmit.
  uint16_t rx = uint16_t((uint32_t(share) * 80 + 99) / 100);
  if (!c.gen2) rx = uint16_t((rx + 7) & ~7u);
  if (rx > share) rx = share;
  // A 64 KB share gives receive 52, rounded to 56; the 8 left is under the minimum of 16, so
  // receive drops to 48.
  if (share - rx < min && share >= 2 * min) rx = uint16_t(share - min);
  Port& p = c.port[port];
  p.ramRx = rx;
  p.ramSync = 0;
  p.ramAsync = uint16_t(share - rx);
}

// "_100fd" sets speed 3, duplex 2 and flow 1. An empty or unknown value answers false and leaves
// the port's settings as they were.
RT_INIT bool ApplyContype(Port& p, const char* value) {
  static const struct { char name[8]; uint8_t speed, duplex, flow; } table[] RT_INIT_RODATA = {
      {"AUTO", 1, 5, 4}, {"1000", 4, 4, 4}, {"100FD", 3, 2, 1},
      {"100HD", 3, 1, 1}, {"10FD", 2, 2, 1}, {"10HD", 2, 1, 1}};
  while (*value == '_') ++value;
  if (!*value) return false;
  for (auto& t : table)
    if (same(value, t.name)) {
      p.speed = t.speed;
      p.duplex = t.duplex;
      p.duplex2 = t.duplex;
      p.flow = t.flow;
      return true;
    }
  return false;
}

}  // namespace qarnd::chip
