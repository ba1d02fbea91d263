// The PHY behind each port's management interface, the MAC's station
// addresses and receive mode, port start and stop, and the link check.
#include "chip/ctx.h"

namespace qarnd::chip {

namespace {

constexpr uint32_t kPhyTimeout = 600000;   // free-running counts
constexpr unsigned kPhyPolls = 20000;      // and polls, should that counter stand still

uint16_t control_word(unsigned port, unsigned reg) {
  return uint16_t((g_ctx.port[port].phyAddr & 31) << MC_PHY_SHIFT | (reg & 31) << MC_REG_SHIFT);
}

// Polls the management interface until done() holds; false on a time-out
// or when the adapter reads all ones (gone from the bus).
template <class Done>
bool mdio_wait(unsigned port, Done done) {
  uint32_t start = rd32(R_FREE);
  for (unsigned i = 0; i < kPhyPolls; ++i) {
    uint16_t s = rd16(uint16_t(mac(port) + M_MDIO));
    if (s == MC_GONE) return false;
    if (done(s)) return true;
    if (rd32(R_FREE) - start > kPhyTimeout) return false;
  }
  return false;
}

bool autoneg(const Port& p) { return p.speed == 1 || p.speed == 4; }
bool offers_1000(const Port& p) { return autoneg(p); }

// Advertisement (register 4) and 1000BASE-T control (register 9), and the
// clause 22 control word, from the requested settings.
void link_words(const Port& p, uint16_t& ctl, uint16_t& adv, uint16_t& gig) {
  bool half = p.duplex != 2, full = p.duplex != 1;
  adv = ADV_CSMA;
  if (p.flow == 4) adv |= ADV_PAUSE | ADV_ASYM_PAUSE;  // pause, both directions
  gig = 0;
  switch (p.speed) {
    case 1:
      if (half) adv |= ADV_10HALF | ADV_100HALF, gig |= GIG_1000HALF;
      if (full) adv |= ADV_10FULL | ADV_100FULL, gig |= GIG_1000FULL;
      ctl = BMCR_AUTONEG | BMCR_RESTART;
      break;
    case 4:
      gig = GIG_1000HALF | GIG_1000FULL;
      ctl = BMCR_AUTONEG | BMCR_RESTART;
      break;
    case 3:
      adv |= p.duplex == 1 ? ADV_100HALF : ADV_100FULL;
      ctl = uint16_t(BMCR_SPEED100 | (p.duplex == 1 ? 0 : BMCR_FULL));
      break;
    default:
      adv |= p.duplex == 1 ? ADV_10HALF : ADV_10FULL;
      ctl = uint16_t(p.duplex == 1 ? 0 : BMCR_FULL);
      break;
  }
}

void program_queue_ram(uint16_t q, uint16_t startKb, uint16_t sizeKb) {
  uint32_t start = uint32_t(startKb) * 128, end = uint32_t(startKb + sizeKb) * 128 - 1;
  wr32(uint16_t(q + Q_RAM + QR_START), start);
  wr32(uint16_t(q + Q_RAM + QR_END), end);
  wr32(uint16_t(q + Q_RAM + QR_PTR0), start);
  wr32(uint16_t(q + Q_RAM + QR_PTR1), start);
  wr32(uint16_t(q + Q_RAM + QR_PTR2), end);
  wr32(uint16_t(q + Q_RAM + QR_PTR3), start);
  wr32(uint16_t(q + Q_RAMCTL), CMD_START);
}

void queue_controls(uint16_t q, bool receive) {
  wr32(uint16_t(q + Q_CTL), QC_INIT1);
  wr32(uint16_t(q + Q_CTL), QC_INIT2);
  wr32(uint16_t(q + Q_CTL), QC_INIT3);
  wr32(uint16_t(q + Q_CTL3), Q_CTL3_VALUE);
  wr32(uint16_t(q + Q_CTL2), receive ? Q_CTL2_RX : Q_CTL2_TX);
}

}  // namespace

int32_t PhyRead(unsigned port, unsigned reg) {
  wr16(uint16_t(mac(port) + M_MDIO), uint16_t(control_word(port, reg) | MC_READ));
  if (!mdio_wait(port, [](uint16_t s) { return (s & MC_VALID) && !(s & MC_BUSY); })) return PHY_FAIL;
  return rd16(uint16_t(mac(port) + M_MDATA));
}

bool PhyWrite(unsigned port, unsigned reg, uint16_t value) {
  wr16(uint16_t(mac(port) + M_MDATA), value);
  wr16(uint16_t(mac(port) + M_MDIO), control_word(port, reg));
  return mdio_wait(port, [](uint16_t s) { return !(s & MC_BUSY); });
}

void SetReceiveMode(unsigned port, bool promiscuous, bool allMulti) {
  Port& p = g_ctx.port[port];
  uint16_t m = mac(port);
  uint16_t rc = rd16(uint16_t(m + M_RXCTL));
  if (promiscuous) rc = uint16_t(rc & ~unsigned(RC_FILTERS));
  else rc = uint16_t(rc | RC_FILTERS);
  for (unsigned w = 0; w < 4; ++w) wr16(uint16_t(m + M_HASH + 4 * w), allMulti ? kAllMultiHash : p.hash[w]);
  wr16(uint16_t(m + M_RXCTL), rc);
  p.promiscuous = promiscuous;
  p.allMulti = allMulti;
}

void ProgramStationAddress(unsigned port) {
  const uint8_t* a = g_ctx.port[port].current;
  uint16_t m = mac(port);
  for (unsigned w = 0; w < 3; ++w) {
    uint16_t v = uint16_t(a[2 * w] | a[2 * w + 1] << 8);
    wr16(uint16_t(m + M_ADDR1 + 4 * w), v);
    wr16(uint16_t(m + M_ADDR2 + 4 * w), v);
  }
}

void StartPort(unsigned port) {
  Context& c = g_ctx;
  Port& p = c.port[port];
  uint16_t m = mac(port);
  wr32(uint16_t(R_PORTRST + 128 * port), CMD_START);

  // MAC: control, station addresses, receive mode; counters cleared.
  wr16(uint16_t(m + M_GENERAL), 0);
  wr16(uint16_t(m + M_TXCTL), 0);
  wr16(uint16_t(m + M_RXCTL), RC_START);
  for (uint16_t r = M_STATS_FIRST; r < M_MDIO; r = uint16_t(r + 4)) wr16(uint16_t(m + r), 0);
  ProgramStationAddress(port);
  SetReceiveMode(port, p.promiscuous, p.allMulti);

  // PHY: every page, then the link words and the interrupt mask.
  for (uint8_t pg : kPhyPages) PhyWrite(port, PHY_PAGE, pg);
  uint16_t ctl, adv, gig;
  link_words(p, ctl, adv, gig);
  PhyWrite(port, PHY_ADVERTISE, adv);
  PhyWrite(port, PHY_GIG_CONTROL, gig);
  static const uint8_t own[] = {PHY_SPEC_CONTROL, PHY_CONTROL2, PHY_LED, PHY_LED2};
  for (uint8_t r : own) {
    int32_t v = PhyRead(port, r);
    if (v != PHY_FAIL) PhyWrite(port, r, uint16_t(v));
  }
  PhyWrite(port, PHY_IRQ_MASK, PIRQ_ENABLED);
  PhyWrite(port, PHY_CONTROL, ctl);

  // On-chip RAM of the receive and asynchronous transmit queues.
  uint16_t base = 0;
  if (!c.gen2 && c.ports == 2) base = uint16_t(port * (c.ramKb / 2));
  program_queue_ram(p.qRx, base, p.ramRx);
  program_queue_ram(p.qAsync, uint16_t(base + p.ramRx), p.ramAsync);
  // A queue that the control sequence below starts must find a descriptor
  // of ours that the adapter does not own (the rings follow afterwards).
  uint32_t park = c.park ? hw::phys(c.park) : 0;
  wr32(uint16_t(p.qRx + Q_DESC), park);
  wr32(uint16_t(p.qAsync + Q_DESC), park);
  queue_controls(p.qRx, true);
  queue_controls(p.qAsync, false);
  wr32(uint16_t(p.qRx + Q_CTL), QC_RUNNING);
  wr32(uint16_t(p.qAsync + Q_CTL), QC_RUNNING);

  p.linkUp = 0;
  p.started = 1;
  if (c.started && port == c.activePort) StartQueues(port);
  StartTimer(p.timer, 500000, EV_HARDWARE, HE_LINKCHECK, port, 0);
}

void StopPort(unsigned port) {
  Context& c = g_ctx;
  Port& p = c.port[port];
  uint16_t stop = c.gen2 ? QC_STOP_GEN2 : QC_STOP;
  const uint16_t tx[2] = {p.qSync, p.qAsync};
  for (uint16_t q : tx) {
    wr32(uint16_t(q + Q_CTL), stop);
    // Wait for the queue to stop, asking again every 2 ticks, at most 18.
    uint32_t t0 = TickClock(), asked = t0;
    while (!(rd32(uint16_t(q + Q_CTL)) & QC_STOP)) {
      uint32_t now = TickClock();
      if (now - t0 >= 18) break;
      if (now - asked >= 2) {
        wr32(uint16_t(q + Q_CTL), stop);
        asked = now;
      }
    }
  }
  wr32(uint16_t(p.qRx + Q_CTL), QC_STOP);
  wr32(uint16_t(R_PORTRST + 128 * port), CMD_RESET);
  wr8(uint16_t(R_RAMIF + 128 * port), RAMIF_STOP);
  wr32(uint16_t(R_RAMRESET + 128 * port), 0);
  wr32(uint16_t((port + 4) * 128), 0);
  if (c.gen2) {
    for (uint16_t q : tx) {
      wr32(uint16_t(q + Q_CTL), QC_RESET_GEN2);
      wr32(uint16_t(q + Q_CTL4), Q_CTL4_RESET);
    }
  }
  p.started = 0;
  p.linkUp = 0;
  // A link that was reported goes down with the port, so that the speed it
  // comes back with is reported again.
  if (c.linkNoted[port]) QueueEvent(EV_DRIVER, DE_LINKDOWN, port, 0);
}

uint16_t CheckLink(unsigned port) {
  Context& c = g_ctx;
  Port& p = c.port[port];
  if (p.linkUp) return 0;
  ++p.linkChecks;
  int32_t s1 = PhyRead(port, PHY_STATUS);
  if (s1 == PHY_FAIL) return 0;
  int32_t s10 = 0;
  if (offers_1000(p)) {
    s10 = PhyRead(port, PHY_GIG_STATUS);
    if (s10 == PHY_FAIL) return 0;
    if (s10 & GIG_MS_FAULT) return 1;  // master/slave configuration fault
  }
  int32_t s17 = PhyRead(port, PHY_SPEC_STATUS);
  if (s17 == PHY_FAIL || !(s17 & PSS_LINK)) return 0;
  if (c.copper) {
    p.master = (s10 & GIG_MASTER) ? 1 : 0;
    p.cableClass = uint8_t((s17 >> PSS_CABLE_SHIFT) & 7);
  }
  if (autoneg(p)) {
    if (!(s1 & BMSR_AUTONEG_DONE)) {
      ++p.autonegFails;
      return 0;
    }
    unsigned sp = unsigned(s17 >> PSS_SPEED_SHIFT) & 3;
    p.curSpeed = sp == 2 ? 4 : sp == 1 ? 3 : 2;
    p.curDuplex = (s17 & PSS_FULL) ? 2 : 1;
    // Pause when both ends offer it (full duplex only).
    int32_t adv = PhyRead(port, PHY_ADVERTISE), lpa = PhyRead(port, PHY_PARTNER);
    if (adv == PHY_FAIL || lpa == PHY_FAIL) return 1;
    p.curFlow = (p.curDuplex == 2 && (adv & ADV_PAUSE) && (lpa & ADV_PAUSE)) ? 4 : 1;
  } else {
    p.curSpeed = p.speed;
    p.curDuplex = p.duplex;
    p.curFlow = 1;
  }
  p.linkUp = 1;
  return 2;
}

unsigned LinkSpeed() {
  for (unsigned p = 0; p < g_ctx.ports; ++p) {
    int32_t s = PhyRead(p, PHY_SPEC_STATUS);
    if (s == PHY_FAIL || !(s & PSS_LINK)) continue;
    unsigned sp = unsigned(s >> PSS_SPEED_SHIFT) & 3;
    return sp == 2 ? 1000 : sp == 1 ? 100 : 10;
  }
  return 0;
}

}  // namespace qarnd::chip
