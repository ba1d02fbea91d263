// INT 21h functions about DOS and the machine rather than files or
// programs: the drive, the DTA, interrupt vectors, the version, Ctrl-C
// checking, the date and time, and the List of Lists.
#include "dos_internal.h"

namespace vpc {

using namespace dosmem;

int weekday(int y, int mo, int d) {
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (mo < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[(mo - 1) % 12] + d) % 7;
}

void Dos::Impl::select_drive() { m.set_al(uint8_t(ndrives)); }  // AH=0Eh: only C: exists

void Dos::Impl::current_drive() { m.set_al(2); }  // AH=19h

void Dos::Impl::set_dta() { dta = {uint16_t(m.get(Reg::DS)), m.dx()}; }  // AH=1Ah

void Dos::Impl::get_dta() {  // AH=2Fh
  m.set(Reg::ES, dta.seg);
  m.set_bx(dta.off);
}

void Dos::Impl::set_vector() { m.set_vector(m.al(), {uint16_t(m.get(Reg::DS)), m.dx()}); }  // AH=25h

void Dos::Impl::get_vector() {  // AH=35h
  Far v = m.vector(m.al());
  m.set(Reg::ES, v.seg);
  m.set_bx(v.off);
}

void Dos::Impl::version() {  // AH=30h
  if (m.al() == 1 && d.opt_.major >= 5) m.set_hi(Reg::EBX, 0x00);  // not in ROM, not in the HMA
  else m.set_hi(Reg::EBX, d.opt_.oem);
  m.set_ax(uint16_t(d.opt_.minor << 8 | d.opt_.major));
  m.set_lo(Reg::EBX, 0);
  m.set_cx(0);
}

void Dos::Impl::break_state() {  // AH=33h
  switch (m.al()) {
    case 0x00: m.set_lo(Reg::EDX, break_flag ? 1 : 0); return;
    case 0x01: break_flag = (m.dl() & 1) != 0; return;
    case 0x02: {
      bool old = break_flag;
      break_flag = (m.dl() & 1) != 0;
      m.set_lo(Reg::EDX, old ? 1 : 0);
      return;
    }
    case 0x05: m.set_lo(Reg::EDX, 3); return;  // booted from C:
    case 0x06:
      if (d.opt_.major >= 5) {
        m.set_bx(uint16_t(d.opt_.minor << 8 | d.opt_.major));
        m.set_dx(0);
        return;
      }
      break;
    default: break;
  }
  m.set_al(0xFF);
  unknown(0x21);
}

void Dos::Impl::list_of_lists() {  // AH=52h
  m.set(Reg::ES, kSeg);
  m.set_bx(kLol);
}

void Dos::Impl::date() {
  Regs s = save();
  m.set_ax(0x0400);
  m.set(Reg::EFLAGS, m.get(Reg::EFLAGS) & ~flag::CF);
  Stop st = m.call_int(0x1A);
  bool bad = (m.get(Reg::EFLAGS) & flag::CF) != 0;
  uint16_t cx = m.cx(), dx = m.dx();
  restore(s);
  if (!guest_ok(st)) return;
  auto bcd = [](uint8_t v) { return (v >> 4) * 10 + (v & 15); };
  int year = bcd(uint8_t(cx >> 8)) * 100 + bcd(uint8_t(cx)), month = bcd(uint8_t(dx >> 8)), day = bcd(uint8_t(dx));
  if (bad || year < 1980 || month < 1 || month > 12 || day < 1 || day > 31) year = 1980, month = 1, day = 1;
  m.set_cx(uint16_t(year));
  m.set_dx(uint16_t(month << 8 | day));
  m.set_al(uint8_t(weekday(year, month, day)));
}

void Dos::Impl::time() {
  Regs s = save();
  m.set_ax(0x0000);
  Stop st = m.call_int(0x1A);
  uint32_t ticks = uint32_t(m.cx()) << 16 | m.dx();
  restore(s);
  if (!guest_ok(st)) return;
  // 1,193,182 / 65,536 ticks per second.
  uint64_t hund = uint64_t(ticks) * 65536 * 100 / 1193182;
  uint64_t secs = hund / 100;
  m.set_cx(uint16_t((secs / 3600 % 24) << 8 | (secs / 60 % 60)));
  m.set_dx(uint16_t((secs % 60) << 8 | (hund % 100)));
}

}  // namespace vpc
