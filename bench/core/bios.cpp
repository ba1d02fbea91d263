// BIOS data area, timer tick and the small BIOS services (INT 11h, 12h, 15h,
// 19h, 1Ah).
#include "vpc/bios.h"

#include <cstring>
#include <stdexcept>

namespace vpc {
namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}
void civil_from_days(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(int64_t(yoe) + era * 400 + (m <= 2));
}
uint8_t bcd(int v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }

constexpr uint32_t TICKS_PER_DAY = 0x1800B0;
constexpr uint32_t BDA_EQUIP = 0x410, BDA_MEMKB = 0x413, BDA_TICKS = 0x46C, BDA_MIDNIGHT = 0x470;

}  // namespace

Bios::Bios(Machine& m, const Options& opt) : m_(m), opt_(opt) {
  start_epoch_ = days_from_civil(opt.year, unsigned(opt.month), unsigned(opt.day)) * 86400 + opt.hour * 3600 +
                 opt.minute * 60 + opt.second;

  // BIOS data area.
  m_.wr16(BDA_EQUIP, opt.equipment);
  m_.wr16(BDA_MEMKB, 640);
  uint32_t secs = uint32_t(opt.hour * 3600 + opt.minute * 60 + opt.second);
  m_.wr32(BDA_TICKS, uint32_t(uint64_t(secs) * 1193182 / 65536));
  m_.wr8(BDA_MIDNIGHT, 0);
  m_.wr16(0x40E, 0);  // no extended BIOS data area
  m_.wr16(0x472, 0);

  // ROM pieces: the configuration table, an IRET, and the INT 15h AH=86h
  // wait loop: check: <trap: done? else on to the next event>; jmp check.
  // The loop runs with the caller's interrupt flag, so interrupts that fall
  // due meanwhile are taken at the jump if the caller lets them in. The end
  // is a time the check compares with, not an event to be caught: it holds
  // whenever the check next runs, however the interrupts came in between.
  const uint8_t table[10] = {8, 0, 0xFC, 0x01, 0x00, 0x60, 0, 0, 0, 0};  // 2nd 8259, RTC
  config_ = m_.rom_code(table, sizeof table);
  const uint8_t iret = 0xCF;
  iret_ = m_.rom_code(&iret, 1);
  wait_loop_ = m_.trap_point([this] {
    if (m_.now_ns() < wait_until_) {
      m_.idle_until(wait_until_);
      return;
    }
    waiting_ = false;
    // The INT 15h frame is on top of the stack: clear CF in it and return.
    uint32_t f = linear(uint16_t(m_.get(Reg::SS)), m_.get(Reg::ESP) & 0xFFFF) + 4;
    m_.wr16(f, uint16_t(m_.rd16(f) & ~flag::CF));
    m_.set_ah(0);
    m_.jump(iret_);
  });
  const uint8_t jmp[2] = {0xEB, uint8_t(-3)};
  Far j = m_.rom_code(jmp, 2);
  if (j.off != wait_loop_.off + 1) throw std::logic_error("vpc: ROM wait loop");

  m_.set_service(0x08, [this] { int08(); });
  m_.set_service(0x11, [this] { m_.set_ax(m_.rd16(BDA_EQUIP)); });
  m_.set_service(0x12, [this] { m_.set_ax(m_.rd16(BDA_MEMKB)); });
  m_.set_service(0x15, [this] { int15(); });
  m_.set_service(0x19, [this] { m_.request_stop(Stop::Reboot); });
  m_.set_service(0x1A, [this] { int1a(); });
}

int64_t Bios::rtc_seconds() const { return start_epoch_ + int64_t(m_.now_ns() / 1000000000ull); }

void Bios::int08() {
  uint32_t t = m_.rd32(BDA_TICKS) + 1;
  if (t >= TICKS_PER_DAY) {
    t = 0;
    m_.wr8(BDA_MIDNIGHT, 1);
  }
  m_.wr32(BDA_TICKS, t);
  if (m_.call_int(0x1C) != Stop::Returned) return;
  m_.io_write(0x20, 1, 0x20);
}

void Bios::int15() {
  uint32_t ext_kb = (m_.mem_size() - 0x100000) / 1024;
  switch (m_.ah()) {
    case 0x4F:  // keyboard intercept: let the key through unchanged
      m_.set_cf(true);
      return;
    case 0x86: {  // wait CX:DX microseconds, interrupts served as the caller allows
      if (waiting_) {
        m_.set_ah(0x83);
        m_.set_cf(true);
        return;
      }
      uint64_t us = (uint64_t(m_.cx()) << 16) | m_.dx();
      waiting_ = true;
      wait_until_ = m_.now_ns() + us * 1000;
      uint32_t fl = m_.get(Reg::EFLAGS) & ~flag::IF;
      m_.set(Reg::EFLAGS, fl | (m_.caller_flags() & flag::IF));
      // In at the jump: an interrupt already waiting is taken before the first check.
      m_.jump(Far{wait_loop_.seg, uint16_t(wait_loop_.off + 1)});
      return;
    }
    case 0x88:
      m_.set_ax(uint16_t(ext_kb > 0xFFFF ? 0xFFFF : ext_kb));
      m_.set_cf(false);
      return;
    case 0x90: case 0x91:  // device busy / interrupt complete
      m_.set_ah(0);
      m_.set_cf(false);
      return;
    case 0xC0:
      m_.set(Reg::ES, config_.seg);
      m_.set_bx(config_.off);
      m_.set_ah(0);
      m_.set_cf(false);
      return;
    case 0xE8:
      if (m_.al() == 0x01) {
        uint32_t below16 = ext_kb > 15360 ? 15360 : ext_kb;
        uint32_t above16 = ext_kb > 15360 ? (ext_kb - 15360) / 64 : 0;
        if (above16 > 0xFFFF) above16 = 0xFFFF;
        m_.set_ax(uint16_t(below16));
        m_.set_cx(uint16_t(below16));
        m_.set_bx(uint16_t(above16));
        m_.set_dx(uint16_t(above16));
        m_.set_cf(false);
        return;
      }
      break;
    default:
      break;
  }
  m_.set_ah(0x86);
  m_.set_cf(true);
}

void Bios::int1a() {
  switch (m_.ah()) {
    case 0x00: {
      uint32_t t = m_.rd32(BDA_TICKS);
      m_.set_cx(uint16_t(t >> 16));
      m_.set_dx(uint16_t(t));
      m_.set_al(m_.rd8(BDA_MIDNIGHT));
      m_.wr8(BDA_MIDNIGHT, 0);
      return;
    }
    case 0x01:
      m_.wr32(BDA_TICKS, (uint32_t(m_.cx()) << 16) | m_.dx());
      m_.wr8(BDA_MIDNIGHT, 0);
      return;
    case 0x02: case 0x04: {
      int64_t s = rtc_seconds();
      int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
      int64_t sod = s - days * 86400;
      if (m_.ah() == 0x02) {
        m_.set_hi(Reg::ECX, bcd(int(sod / 3600)));
        m_.set_lo(Reg::ECX, bcd(int(sod / 60 % 60)));
        m_.set_hi(Reg::EDX, bcd(int(sod % 60)));
        m_.set_lo(Reg::EDX, 0);
      } else {
        int y, mo, d;
        civil_from_days(days, y, mo, d);
        m_.set_hi(Reg::ECX, bcd(y / 100));
        m_.set_lo(Reg::ECX, bcd(y % 100));
        m_.set_hi(Reg::EDX, bcd(mo));
        m_.set_lo(Reg::EDX, bcd(d));
      }
      m_.set_cf(false);
      return;
    }
    case 0xB1:  // no PCI BIOS
      m_.set_ah(0x81);
      m_.set_cf(true);
      return;
    default:
      m_.set_cf(true);
      return;
  }
}

}  // namespace vpc
