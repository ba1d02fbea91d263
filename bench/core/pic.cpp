// The two cascaded 8259A interrupt controllers and the ELCR.
#include "core_internal.h"

namespace vpc::core {

// Scans upward from the line after low and ends on low itself, so low has the lowest priority:
// with low = 7 the order is 0 to 7, with low = 2 it is 3 to 7, then 0, 1, 2. Returns -1 when no
// bit is set.
int Chip8259::highest(uint8_t bits) const {
  for (int i = 1; i <= 8; ++i) {
    int l = (low + i) & 7;
    if (bits & (1u << l)) return l;
  }
  return -1;
}

// Gives the line to serve now, or -1 while an initialisation sequence is under way. extra carries
// requests not stored in irr, which is how the slave's output reaches the master.
int Chip8259::pending_line(uint8_t extra) const {
  if (init_step) return -1;
  uint8_t req = uint8_t((irr | extra) & ~imr);
  if (!req) return -1;
  int l = highest(req);
  // In special mask mode a masked in-service line does not hold back others.
  int s = highest(smm ? uint8_t(isr & ~imr) : isr);
  // Equal rank blocks too, so a line in service holds back its own next request until its EOI.
  if (s >= 0 && rank(s) <= rank(l)) return -1;
  return l;
}

void Chip8259::ack(int line) {
  uint8_t b = uint8_t(1u << line);
  // With automatic EOI nothing enters isr, so an acknowledged line holds back no other.
  if (!aeoi) isr |= b;
  irr &= uint8_t(~b);
  if (elcr & lines & b) irr |= b;  // a held level request stays requested
}

void Chip8259::eoi_nonspecific(bool rotate) {
  int l = highest(isr);
  if (l < 0) return;
  isr &= uint8_t(~(1u << l));
  if (rotate) low = uint8_t(l);
}

void PicPair::power_on() {
  m_ = Chip8259{};
  s_ = Chip8259{};
  m_.base = 0x08;
  s_.base = 0x70;
  m_.imr = 0xF8;  // timer, keyboard and the cascade open
  s_.imr = 0xFF;
  changed_();
}

uint8_t PicPair::visible_irr(const Chip8259& c, bool master) const {
  uint8_t v = c.irr;
  // The cascade request is never latched in the master's irr; it is derived from the slave each
  // time, so a register read has to add bit 2 here.
  if (master && !c.single && slave_out()) v |= 4;
  return v;
}

void PicPair::raise(unsigned line) {
  if (line == 2) line = 9;  // the bus routes IRQ 2 to the slave's input 1
  if (line > 15) return;
  Chip8259& c = line < 8 ? m_ : s_;
  uint8_t b = uint8_t(1u << (line & 7));
  bool rising = !(c.lines & b);
  c.lines |= b;
  // An edge line requests only on a low-to-high change; raising it again without lower() in
  // between adds nothing.
  if (rising || (c.elcr & b)) c.irr |= b;
  changed_();
}

void PicPair::lower(unsigned line) {
  if (line == 2) line = 9;
  if (line > 15) return;
  Chip8259& c = line < 8 ? m_ : s_;
  uint8_t b = uint8_t(1u << (line & 7));
  c.lines &= uint8_t(~b);
  // Only a level request is withdrawn with its line. An edge request stays latched, so a raise
  // followed at once by a lower still interrupts.
  if (c.elcr & b) c.irr &= uint8_t(~b);
  changed_();
}

bool PicPair::pending() const {
  return m_.pending_line(uint8_t(!m_.single && slave_out() ? 4 : 0)) >= 0;
}

int PicPair::acknowledge() {
  int l = m_.pending_line(uint8_t(!m_.single && slave_out() ? 4 : 0));
  if (l < 0) return -1;
  int vec;
  if (l == 2 && !m_.single) {
    int s = s_.pending_line(0);
    // A slave interrupt goes into service on both chips, so without automatic EOI the guest must
    // end it on both.
    m_.ack(2);
    if (s < 0) {
      vec = s_.base + 7;  // spurious on the slave
    } else {
      s_.ack(s);
      vec = s_.base + s;
    }
  } else {
    m_.ack(l);
    vec = m_.base + l;
  }
  changed_();
  return vec;
}

void PicPair::set_level_triggered(unsigned line, bool level) {
  if (line > 15) return;
  Chip8259& c = line < 8 ? m_ : s_;
  uint8_t b = uint8_t(1u << (line & 7));
  set_elcr(c, level ? uint8_t(c.elcr | b) : uint8_t(c.elcr & ~b), 0);
}

void PicPair::set_elcr(Chip8259& c, uint8_t v, uint8_t fixed_edge) {
  // Bits in fixed_edge stay edge whatever is written: FFh with fixed_edge 0x07 stores F8h.
  c.elcr = uint8_t(v & ~fixed_edge);
  // Level lines request exactly while held.
  c.irr = uint8_t((c.irr & ~c.elcr) | (c.lines & c.elcr));
  changed_();
}

void PicPair::eoi_line(unsigned line) {
  if (line >= 8) {
    uint8_t b = uint8_t(1u << (line - 8));
    if (s_.isr & b) s_.isr &= uint8_t(~b);
    // The cascade line stays in service until the slave has nothing left: ending IRQ 9 while IRQ
    // 12 is in service leaves s_.isr = 0x10 and the master untouched.
    if (!s_.isr) m_.isr &= uint8_t(~4);
  } else {
    m_.isr &= uint8_t(~(1u << line));
  }
  changed_();
}

void PicPair::write_cmd(Chip8259& c, uint8_t v) {
  if (v & 0x10) {  // ICW1
    bool master = &c == &m_;
    // Trigger modes and line levels belong to the wiring, not to the programming, so they outlive
    // the reset; base holds until ICW2 replaces it.
    uint8_t elcr = c.elcr, lines = c.lines, base = c.base;
    c = Chip8259{};
    c.elcr = elcr;
    c.lines = lines;
    c.base = base;
    c.imr = 0;
    c.need_icw4 = v & 1;
    c.single = v & 2;
    // init_step is the number of the ICW that write_data() expects next; at 0 data writes go to
    // the mask.
    c.init_step = 2;
    c.irr = uint8_t(lines & elcr);
    (void)master;
  } else if (v & 0x08) {  // OCW3
    // Bit 1 says whether bit 0 counts, as bit 6 does for bit 5: 0Bh selects isr for reads, 0Ah
    // irr.
    if (v & 0x02) c.read_isr = v & 1;
    c.poll = v & 0x04;
    if (v & 0x40) c.smm = v & 0x20;
  } else {  // OCW2
    int l = v & 7;
    switch (v >> 5) {
      case 1: c.eoi_nonspecific(false); break;
      case 5: c.eoi_nonspecific(true); break;
      case 3: c.isr &= uint8_t(~(1u << l)); break;
      case 7: c.isr &= uint8_t(~(1u << l)); c.low = uint8_t(l); break;
      case 6: c.low = uint8_t(l); break;
      default: break;  // rotation in auto-EOI mode and no-ops
    }
  }
  changed_();
}

void PicPair::write_data(Chip8259& c, uint8_t v) {
  switch (c.init_step) {
    case 2:
      c.base = v & 0xF8;
      c.init_step = c.single ? (c.need_icw4 ? 4 : 0) : 3;
      break;
    case 3:
      c.init_step = c.need_icw4 ? 4 : 0;
      break;
    case 4:
      c.aeoi = v & 2;
      c.init_step = 0;
      break;
    default:
      c.imr = v;
      break;
  }
  changed_();
}

uint8_t PicPair::read_cmd(Chip8259& c, bool master) {
  if (c.poll) {
    c.poll = false;
    int l = master ? m_.pending_line(uint8_t(!m_.single && slave_out() ? 4 : 0)) : s_.pending_line(0);
    if (l < 0) return 0;
    // A poll read acknowledges like an interrupt would, but on this chip only: a master poll that
    // returns 82h leaves the slave to be polled itself.
    c.ack(l);
    changed_();
    return uint8_t(0x80 | l);
  }
  return c.read_isr ? c.isr : visible_irr(c, master);
}

uint32_t PicPair::io_read(uint16_t port) {
  switch (port) {
    case 0x20: return read_cmd(m_, true);
    case 0x21: return m_.imr;
    case 0xA0: return read_cmd(s_, false);
    case 0xA1: return s_.imr;
    case 0x4D0: return m_.elcr;
    case 0x4D1: return s_.elcr;
    default: return 0xFF;
  }
}

void PicPair::io_write(uint16_t port, uint8_t v) {
  switch (port) {
    case 0x20: write_cmd(m_, v); break;
    case 0x21: write_data(m_, v); break;
    case 0xA0: write_cmd(s_, v); break;
    case 0xA1: write_data(s_, v); break;
    case 0x4D0: set_elcr(m_, v, 0x07); break;  // timer, keyboard and cascade are always edge
    case 0x4D1: set_elcr(s_, v, 0x21); break;  // RTC and FPU are always edge
    default: break;
  }
}

}  // namespace vpc::core
