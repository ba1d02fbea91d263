// Chip events, software timers and the link state machine. Chip conditions
// become entries of the event queue, which runs at the end of every
// interrupt service (and during the link wait at load). Timed work, the
// per-port link check, is kept in a list of software timers sorted by
// expiry and driven by the chip's one hardware timer.
#include "chip/ctx.h"

namespace qarnd::chip {

namespace {


// ---- the hardware timer ----

uint32_t passed_us() {
  Context& c = g_ctx;
  uint32_t loaded = c.hwLoaded * c.clockMhz;
  uint32_t count = rd32(R_TCOUNT);
  return count >= loaded ? 0 : (loaded - count) / c.clockMhz;
}

void load_hw(uint32_t delayUs) {
  Context& c = g_ctx;
  if (delayUs == 0) delayUs = 1;
  if (delayUs > kMaxTimerDelay) delayUs = kMaxTimerDelay;
  wr8(R_TCTL, 2);
  wr32(R_TINIT, delayUs * c.clockMhz);
  wr8(R_TCTL, 4);
  c.hwLoaded = delayUs;
  c.hwAccounted = 0;
}

// Subtracts the time that has passed since the last look from the head of
// the list (and on into the entries after it), firing nothing.
void account() {
  Context& c = g_ctx;
  uint32_t p = passed_us();
  uint32_t n = p > c.hwAccounted ? p - c.hwAccounted : 0;
  c.hwAccounted = p;
  for (Timer* t = c.timers; t && n; t = t->next) {
    uint32_t d = t->delta < n ? t->delta : n;
    t->delta -= d;
    n -= d;
  }
}

uint32_t check_interval(const Port& p) {
  if (p.linkUp) return 1000000;
  return g_ctx.chipId == CHIP_EARLY ? 100000 : 500000;
}

void start_link_timer(unsigned port) {
  StartTimer(g_ctx.port[port].timer, check_interval(g_ctx.port[port]), EV_HARDWARE, HE_LINKCHECK, port, 0);
}

void report_speed(unsigned port) {
  Context& c = g_ctx;
  if (port != c.activePort) return;
  uint32_t bps = ReportedSpeed(port);
  g_adapter.linkSpeed = bps;
  if (c.started) dli_link_speed(bps);
}

void link_down(unsigned port) {
  Context& c = g_ctx;
  c.linkNoted[port] = c.linkReported[port] = 0;
  ++c.info[CI_LINK_DOWNS];
  report_speed(port);
}

uint16_t driver_event(const Event& e) {
  Context& c = g_ctx;
  unsigned port = unsigned(e.p1) & 1;
  switch (e.event) {
    case DE_RESTART:
    case DE_QUEUE:
      if (c.started && port == c.activePort) StartQueues(port);
      break;
    case DE_LINKUP:
      if (c.linkNoted[port] && !c.linkReported[port]) {
        c.linkReported[port] = 1;
      } else if (!c.linkReported[port]) {
        c.linkNoted[port] = c.linkReported[port] = 1;
        ++c.linkUps[port];
        ++c.info[CI_LINK_UPS];
        report_speed(port);
      }
      break;
    case DE_LINKDOWN: link_down(port); break;
    default: break;
  }
  return 0;
}

// A new value for one of the port's link settings: stored, and the port
// restarted, only when it differs from the one in force.
void new_setting(unsigned port, uint8_t& field, uint32_t value) {
  if (field == uint8_t(value)) return;
  field = uint8_t(value);
  QueueEvent(EV_HARDWARE, HE_STOP, port, 0);
  QueueEvent(EV_HARDWARE, HE_START, port, 0);
}

uint16_t hardware_event(const Event& e) {
  Context& c = g_ctx;
  unsigned port = unsigned(e.p1);
  if (port >= c.ports) return 0;
  Port& p = c.port[port];
  switch (e.event) {
    case HE_LINKCHECK: {
      if (!p.started) break;
      uint16_t r = CheckLink(port);
      if (r == 1) {
        if (p.linkUp) {
          p.linkUp = 0;
          Event down = {EV_DRIVER, DE_LINKDOWN, port, 0};
          driver_event(down);
        }
        QueueEvent(EV_DRIVER, DE_RESTART, port, 0);
      } else if (r == 2) {
        QueueEvent(EV_DRIVER, DE_LINKUP, port, 0);
      }
      start_link_timer(port);
      break;
    }
    case HE_START: StartPort(port); break;
    case HE_STOP:
      StopTimer(p.timer);
      StopPort(port);
      break;
    case HE_CLEAR:
      for (unsigned k = 0; k < c.ports; ++k) c.port[k].autonegFails = c.port[k].linkChecks = 0;
      break;
    case HE_SPEED: new_setting(port, p.speed, e.p2); break;
    case HE_DUPLEX: new_setting(port, p.duplex, e.p2); break;
    case HE_DUPLEX2:
      if (c.copper) new_setting(port, p.duplex2, e.p2);
      break;
    case HE_FLOW:
      if (c.copper && p.linkMode == 4) new_setting(port, p.flow, e.p2);
      break;
    default: break;
  }
  return 0;
}

}  // namespace

void QueueEvent(uint32_t cls, uint32_t event, uint32_t p1, uint32_t p2) {
  Context& c = g_ctx;
  if (c.state < 1) return;  // not before the chip is identified
  if (c.evCount >= kEvents) {  // full: the newest is dropped and counted
    ++c.evDropped;
    ++c.info[CI_EVENTS_DROPPED];
    return;
  }
  c.events[c.evWrite] = Event{cls, event, p1, p2};
  c.evWrite = uint8_t((c.evWrite + 1) % kEvents);
  ++c.evCount;
}

uint16_t RunEvents() {
  Context& c = g_ctx;
  while (c.evCount) {
    const Event e = c.events[c.evRead];
    uint16_t r = 0;
    if (e.cls == EV_DRIVER) r = driver_event(e);
    else if (e.cls == EV_HARDWARE) r = hardware_event(e);
    if (r) return r;
    c.evRead = uint8_t((c.evRead + 1) % kEvents);
    --c.evCount;
  }
  return 0;
}

void StartTimer(Timer& t, uint32_t delayUs, uint16_t cls, uint16_t event, uint32_t p1, uint32_t p2) {
  Context& c = g_ctx;
  if (t.active) StopTimer(t);
  if (delayUs > kMaxTimerDelay) delayUs = kMaxTimerDelay;
  t.cls = cls;
  t.event = event;
  t.p1 = p1;
  t.p2 = p2;
  t.active = 1;
  if (!c.timers) {
    t.delta = delayUs;
    t.next = nullptr;
    c.timers = &t;
  } else {
    account();
    Timer* prev = nullptr;
    Timer* cur = c.timers;
    uint32_t left = delayUs;
    while (cur && cur->delta <= left) {
      left -= cur->delta;
      prev = cur;
      cur = cur->next;
    }
    t.delta = left;
    t.next = cur;
    if (cur) cur->delta -= left;
    if (prev) prev->next = &t;
    else c.timers = &t;
  }
  load_hw(c.timers->delta);
}

void StopTimer(Timer& t) {
  Context& c = g_ctx;
  if (!t.active) return;
  account();
  Timer* prev = nullptr;
  Timer* cur = c.timers;
  while (cur && cur != &t) prev = cur, cur = cur->next;
  t.active = 0;
  if (!cur) return;
  if (t.next) t.next->delta += t.delta;
  if (prev) {
    prev->next = t.next;
  } else {
    // The head goes: the chip timer now runs for the next one, if any.
    c.timers = t.next;
    wr8(R_TCTL, TCTL_STOP);
    if (c.timers) load_hw(c.timers->delta);
  }
  t.next = nullptr;
}

void TimerExpired() {
  Context& c = g_ctx;
  wr8(R_TCTL, TCTL_STOP);
  uint32_t p = passed_us();
  uint32_t n = p > c.hwAccounted ? p - c.hwAccounted : 0;
  c.hwAccounted = p;
  wr8(R_TCTL, TCTL_CLEAR_IRQ);
  while (Timer* t = c.timers) {
    if (t->delta > n) {
      t->delta -= n;
      break;
    }
    n -= t->delta;
    t->delta = 0;
    c.timers = t->next;
    t->next = nullptr;
    t->active = 0;
    QueueEvent(t->cls, t->event, t->p1, t->p2);
  }
  if (c.timers) load_hw(c.timers->delta);
}

uint32_t ReportedSpeed(unsigned port) {
  if (!g_ctx.linkNoted[port]) return 0;
  switch (g_ctx.port[port].curSpeed) {
    case 2: return 10000000ul;
    case 3: return 100000000ul;
    default: return 1000000000ul;
  }
}

void ChipEvents(uint32_t source) {
  Context& c = g_ctx;
  if (source & IS_TIMER) TimerExpired();
  if (source & IS_PHY) {
    for (unsigned p = 0; p < c.ports; ++p) {
      if (!c.port[p].started) continue;
      int32_t st = PhyRead(p, PHY_IRQ_STATUS);
      if (st != PHY_FAIL && (st & PIRQ_ENABLED)) PhyInterrupt(p, uint16_t(st));
    }
  }
}

void PhyInterrupt(unsigned port, uint16_t status) {
  Port& p = g_ctx.port[port];
  if (!(status & PIRQ_LINK_CHANGED)) return;
  if (p.linkUp) {
    p.linkUp = 0;
    QueueEvent(EV_DRIVER, DE_LINKDOWN, port, 0);
  } else {
    QueueEvent(EV_HARDWARE, HE_LINKCHECK, port, 0);
  }
}

}  // namespace qarnd::chip
