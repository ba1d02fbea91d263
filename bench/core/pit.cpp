// The 8254 programmable interval timer and port 61h, computed from virtual
// time: a counter's value is derived from the time it started, so reading it
// costs nothing and channel 0 raises IRQ 0 through one timer event per period.
#include <algorithm>

#include "core_internal.h"

namespace vpc::core {
namespace {
using u128 = unsigned __int128;
// Keeps four digits: 1234 becomes 0x1234, and a full count of 10000 becomes 0.
uint16_t to_bcd(uint32_t v) {
  v %= 10000;
  return uint16_t((v % 10) | ((v / 10 % 10) << 4) | ((v / 100 % 10) << 8) | ((v / 1000) << 12));
}
uint32_t from_bcd(uint32_t v) {
  return (v & 15) + ((v >> 4) & 15) * 10 + ((v >> 8) & 15) * 100 + ((v >> 12) & 15) * 1000;
}
}  // namespace

void PitImpl::power_on() {
  for (auto& c : c_) c = Channel{};
  // Channel 0: mode 3, 65536 (18.2 Hz); channel 1: refresh, mode 2, 18;
  // channel 2: mode 3, left unloaded until a program sets a tone.
  c_[0].mode = 3; c_[0].reload = 0x10000; c_[0].armed = true; c_[0].null_count = false;
  c_[1].mode = 2; c_[1].reload = 18; c_[1].armed = true; c_[1].null_count = false;
  // The closed gate matches bit 0 of p61_, which is cleared below; the two must agree.
  c_[2].mode = 3; c_[2].gate = false;
  uint64_t now = m_.now_ns();
  for (auto& c : c_) c.start_ns = now;
  p61_ = 0;
  t0_k_ = 0;
  schedule0();
}

// Rounds up where ticks() rounds down, so a timer set for tick t never fires while ticks() still
// says t - 1. The product needs 128 bits, as it outgrows 64 after about 1.8e10 ticks.
uint64_t PitImpl::tick_time(const Channel& c, uint64_t t) const {
  return c.start_ns + uint64_t((u128(t) * 1000000000u + PIT_HZ - 1) / PIT_HZ);
}

uint64_t PitImpl::ticks(const Channel& c) const {
  if (!c.armed) return 0;
  if (c.paused) return c.paused_ticks;
  uint64_t now = m_.now_ns();
  if (now < c.start_ns) return 0;
  // paused_ticks holds what was counted before the last pause, and start_ns is the moment counting
  // resumed.
  return c.paused_ticks + uint64_t(u128(now - c.start_ns) * PIT_HZ / 1000000000u);
}

uint16_t PitImpl::count(const Channel& c) const {
  uint32_t r = c.reload;
  if (!c.armed) return uint16_t(c.bcd ? to_bcd(r) : r);
  uint64_t t = ticks(c);
  uint32_t modulus = c.bcd ? 10000 : 0x10000;
  uint32_t v;
  switch (c.mode) {
    case 2:
      // Runs from r down to 1 and never shows 0: with r = 18, tick 17 reads 1 and tick 18 reads 18
      // again.
      v = r - uint32_t(t % r);
      break;
    case 3: {
      // Counts down by two, twice per period.
      uint32_t half = std::max<uint32_t>(1, r / 2);
      v = r - 2 * uint32_t(t % half);
      if (v == 0) v = r;
      break;
    }
    default:  // 0, 1, 4, 5: one pass down, then wraps
      // With r = 5, tick 5 reads 0 and tick 6 reads FFFFh, or 9999 in BCD.
      v = uint32_t((r + modulus - t % modulus) % modulus);
      break;
  }
  // A full count of 65536 does not fit the 16-bit register and reads as 0.
  v %= modulus;
  return uint16_t(c.bcd ? to_bcd(v) : v);
}

bool PitImpl::output(const Channel& c) const {
  if (!c.armed) return c.mode != 0;
  uint64_t t = ticks(c);
  switch (c.mode) {
    case 0: return t >= c.reload;
    case 1: return t >= c.reload;
    // Low for just the last tick of each period; a closed gate forces the output high.
    case 2: return !c.gate || (t % c.reload) != c.reload - 1;
    // An odd reload gives the extra tick to the high half: 5 is high for ticks 0 to 2 and low for
    // 3 and 4.
    case 3: return !c.gate || (t % c.reload) < (c.reload + 1) / 2;
    case 4: case 5: return t != c.reload;
    default: return true;
  }
}

uint64_t PitImpl::channel0_period_ns() const {
  // Rounded down, so adding this up would drift; schedule0() works from start_ns instead.
  return uint64_t(u128(c_[0].reload) * 1000000000u / PIT_HZ);
}

bool PitImpl::speaker_on() const { return (p61_ & 3) == 3 && c_[2].armed && c_[2].mode == 3; }

// Keeps at most one channel 0 timer outstanding. Call it after any change to the channel's mode,
// reload or start, since the old timer is cancelled here.
void PitImpl::schedule0() {
  if (t0_set_) m_.cancel_timer(t0_);
  t0_set_ = false;
  const Channel& c = c_[0];
  if (!c.armed || c.paused) return;
  uint64_t t;
  // Each due time is counted from the start of the count, not from the previous interrupt, so
  // rounding errors do not add up.
  if (c.mode == 2 || c.mode == 3) t = (t0_k_ + 1) * uint64_t(c.reload);
  else if (c.mode == 0 || c.mode == 4) {
    if (t0_k_) return;  // one shot, already signalled
    t = c.reload;
  } else {
    return;
  }
  t0_set_ = true;
  t0_ = m_.add_timer(tick_time(c, t), [this] {
    // This timer has already fired, so the flag must drop before schedule0() would try to cancel
    // it.
    t0_set_ = false;
    ++t0_k_;
    // The controller latches the rising edge, so the line can drop at once; left high, it would
    // give no edge next time.
    m_.raise_irq(0);
    m_.lower_irq(0);
    schedule0();
  });
}

// Starts the new count immediately, even in the middle of a period. The caller must have set
// reload first.
void PitImpl::load(int ch) {
  Channel& c = c_[ch];
  c.null_count = false;
  c.armed = c.mode == 1 || c.mode == 5 ? false : true;  // gate-triggered modes wait for the gate
  c.start_ns = m_.now_ns();
  c.paused_ticks = 0;
  c.paused = (c.mode == 0 || c.mode == 4) && !c.gate;
  if (ch == 0) {
    t0_k_ = 0;
    schedule0();
  }
}

void PitImpl::set_gate(int ch, bool g) {
  Channel& c = c_[ch];
  if (c.gate == g) return;
  c.gate = g;
  // No count has been loaded yet, so recording the gate is enough; load() looks at it later.
  if (c.null_count && !c.armed && c.mode != 1 && c.mode != 5) return;
  uint64_t now = m_.now_ns();
  switch (c.mode) {
    case 0: case 4:
      if (!c.armed) break;
      if (!g) {
        // Must come before paused is set, because ticks() then returns the stored value instead of
        // the running one.
        c.paused_ticks = ticks(c);
        c.paused = true;
      } else {
        c.paused = false;
        c.start_ns = now;
      }
      break;
    case 2: case 3:
      if (g) {  // a rising gate restarts the period
        c.start_ns = now;
        c.paused_ticks = 0;
        // Without a complete count the channel stays unarmed, whatever the gate does.
        c.armed = !c.null_count;
      }
      break;
    case 1: case 5:
      // In these modes the rising gate is the trigger, and another one restarts the count from the
      // beginning.
      if (g && !c.null_count) {
        c.armed = true;
        c.start_ns = now;
        c.paused_ticks = 0;
      }
      break;
  }
}

uint64_t PitImpl::next_visible_61h_change() const {
  uint64_t now = m_.now_ns();
  // The next refresh toggle, strictly after now, is the latest answer; channel 2 can only bring it
  // forward.
  uint64_t t = (now / REFRESH_NS + 1) * REFRESH_NS;
  const Channel& c = c_[2];
  if (c.armed && !c.paused && c.gate) {
    uint64_t k = ticks(c), next = UINT64_MAX;
    switch (c.mode) {
      case 0: case 1: if (k < c.reload) next = c.reload; break;
      // The output changes on entering and on leaving the last tick: with reload 18, k = 5 gives
      // 17 and k = 17 gives 18.
      case 2: next = (k / c.reload) * c.reload + (k % c.reload < c.reload - 1 ? c.reload - 1 : c.reload); break;
      case 3: {
        uint64_t h = (c.reload + 1) / 2, p = k % c.reload, b = k - p;
        next = p < h ? b + h : b + c.reload;
        break;
      }
      default: break;
    }
    // At least now + 1, so that waiting for the change moves time forward.
    if (next != UINT64_MAX) t = std::min(t, std::max(now + 1, tick_time(c, next)));
  }
  return t;
}

uint32_t PitImpl::io_read(uint16_t port) {
  if (port == 0x61) {
    // A guest that reads port 61h over and over is timing itself on the
    // refresh toggle or the channel 2 output: move virtual time on to the
    // next change it can see instead of letting it spin.
    uint64_t n = m_.insns();
    // Counts reads less than 64 instructions apart; the fifth in such a row is the first to skip
    // time. The skip comes before the clock is read below, so the value returned already shows the
    // change.
    streak61_ = n - last61_insn_ < 64 ? streak61_ + 1 : 0;
    last61_insn_ = n;
    if (streak61_ >= 4) m_.idle_until(next_visible_61h_change());
    uint64_t now = m_.now_ns();
    uint8_t v = uint8_t(p61_ & 0x0F);
    if ((now / REFRESH_NS) & 1) v |= 0x10;
    if (output(c_[2])) v |= 0x20;
    return v;
  }
  if (port < 0x40 || port > 0x42) return 0xFF;
  Channel& c = c_[port - 0x40];
  // A latched status is read before any latched count.
  if (c.status_latched) {
    c.status_latched = false;
    return c.status;
  }
  uint16_t v;
  bool hi;
  if (c.latched) {
    v = c.latch;
    if (c.rw == 3) {
      hi = c.latch_hi_next;
      c.latch_hi_next = !hi;
      // In two-byte access the latch is released only after its high byte is read.
      if (hi) c.latched = false;
    } else {
      hi = c.rw == 2;
      c.latched = false;
    }
  } else {
    // Computed afresh for each byte, so a guest that needs a matching pair has to latch the count
    // first.
    v = count(c);
    if (c.rw == 3) {
      hi = c.read_hi_next;
      c.read_hi_next = !hi;
    } else {
      hi = c.rw == 2;
    }
  }
  return hi ? v >> 8 : v & 0xFF;
}

void PitImpl::io_write(uint16_t port, uint8_t v) {
  if (port == 0x61) {
    p61_ = v & 0x0F;
    set_gate(2, v & 1);
    return;
  }
  if (port == 0x43) {
    int sel = v >> 6;
    if (sel == 3) {  // read-back
      for (int ch = 0; ch < 3; ++ch) {
        if (!(v & (2 << ch))) continue;
        Channel& c = c_[ch];
        // The command bits are active low: C2h latches both count and status of channel 0. A latch
        // not yet read out is kept, not overwritten.
        if (!(v & 0x20) && !c.latched) {
          c.latched = true;
          c.latch_hi_next = false;
          c.latch = count(c);
        }
        if (!(v & 0x10) && !c.status_latched) {
          c.status_latched = true;
          c.status = uint8_t((output(c) ? 0x80 : 0) | (c.null_count ? 0x40 : 0) | (c.rw << 4) | (c.mode << 1) | c.bcd);
        }
      }
      return;
    }
    Channel& c = c_[sel];
    int rw = (v >> 4) & 3;
    if (rw == 0) {  // counter latch
      if (!c.latched) {
        c.latched = true;
        c.latch_hi_next = false;
        c.latch = count(c);
      }
      return;
    }
    c.rw = uint8_t(rw);
    c.mode = uint8_t((v >> 1) & 7);
    if (c.mode > 5) c.mode &= 3;  // 6 and 7 are aliases of 2 and 3
    c.bcd = v & 1;
    c.write_hi_next = c.read_hi_next = false;
    c.latched = c.status_latched = false;
    c.null_count = true;
    c.armed = false;
    c.paused = false;
    // With the channel unarmed this only cancels the pending interrupt; load() schedules the next
    // one.
    if (sel == 0) schedule0();
    return;
  }
  if (port < 0x40 || port > 0x42) return;
  int ch = port - 0x40;
  Channel& c = c_[ch];
  uint32_t val;
  if (c.rw == 1) {
    val = v;
  } else if (c.rw == 2) {
    val = uint32_t(v) << 8;
  } else if (!c.write_hi_next) {
    c.write_lo = v;
    c.write_hi_next = true;
    if (c.mode == 0) c.armed = false;  // writing the first byte stops mode 0
    return;
  } else {
    c.write_hi_next = false;
    val = c.write_lo | (uint32_t(v) << 8);
  }
  if (c.bcd) val = from_bcd(val);
  // Zero stands for the largest count, and it also keeps the divisions by reload from dividing by
  // zero.
  if (val == 0) val = c.bcd ? 10000 : 0x10000;
  // A period of one tick would leave no room for both output levels.
  if (val == 1 && (c.mode == 2 || c.mode == 3)) val = 2;
  c.reload = val;
  load(ch);
}

}  // namespace vpc::core
