// The x4x delays in DOS, on 8254 counter 0 and the BIOS tick count, and
// the BIOS teletype output both 21x4x drivers print with, and their DEVICE
// OPEN / DEVICE CLOSE.
#include <common/devhdr.h>
#include <ndis/maclinks.h>
#include <rt/config.h>
#include <rt/far.h>
#include <rt/io.h>
#include <rt/regs.h>

#include "chip/x4x.h"

namespace x4x {

uint8_t g_tinyCounts = 2;

namespace {

uint16_t pit() {
  uint16_t f = rt::save_flags();
  rt::cli();
  rt::outb(0x43, 0x06);  // latch counter 0
  uint8_t lo = rt::inb(0x40);
  uint8_t hi = rt::inb(0x40);
  rt::restore_flags(f);
  return uint16_t(hi << 8 | lo);
}

// Waits until counter 0 has counted down by counts (bounded: a counter
// that does not move ends the wait).
void pit_wait(uint16_t counts) {
  uint16_t start = pit();
  for (uint16_t i = 0; i < 2000; ++i)
    if (uint16_t(start - pit()) >= counts) return;
}

}  // namespace

void TinyDelay() { pit_wait(g_tinyCounts); }
void ShortDelay() {
  rt::cli();
  pit_wait(4);
  rt::sti();
}
void MiiDelay() {
  rt::cli();
  pit_wait(2);
  rt::sti();
}
void SromDelay() {
  for (int i = 0; i < 10; ++i) pit_wait(2);
}
void TickDelay() {
  rt::sti();
  rt::FarPtr ticks(0x40, 0x6C);
  uint32_t start = rt::far_read32(ticks);
  while (rt::far_read32(ticks) - start < 2) {
  }
}

void Say(const char* s) {
  for (; *s; ++s) {
    rt::Regs r;
    r.ah = 0x0E;
    r.al = uint8_t(*s);
    r.bx = 0x000F;
    rt::intr<0x10>(r);
  }
}

RT_INIT void FillMacTables(common::CommChar& cc, common::MACSpecChar& m, common::MACSpecStat& s,
                           common::MACUprDisp& u, const void* mcb, const MacEntries& e) {
  ndis::link_mac_tables(cc, m, s, u, mcb, nullptr, e, rt::code_seg());
  cc.CcSize = sizeof cc;
  cc.CcLvl = 2;
  cc.CcMjrVer = 2;
  cc.CcBindFnc = 1;
  cc.CcUPLevel = 1, cc.CcUIType = 1, cc.CcLPLevel = 0, cc.CcLIType = 1;
  cc.CcModuleID = 0xFFFF;
  m.MscSize = sizeof m;
  const char type[] = "DIX+802.3";
  for (int i = 0; type[i]; ++i) m.MscType[i] = type[i];
  m.MscStnAdrSz = 6;
  m.MscLinkSpd = 10000000;
  m.MscService = 0x0000C83Bu;
  m.MscMaxFrame = m.MscTBlkSz = m.MscRBlkSz = 1514;
  m.MscTBufCap = m.MscRBufCap = 3028;
  m.MscTxQDepth = 1;
  m.MscMaxNumDataBlks = 8;
  s.MssSize = sizeof s;
  s.MssDiagDT = s.MssClearDT = common::NOT_KEPT;
  s.MssRFErr = s.MssRFMax = s.MssRFMin = common::NOT_KEPT;
}

uint16_t DeviceRequest(uint32_t req, uint8_t& open) {
  uint8_t cmd = rt::far_read8(rt::FarPtr::from_u32(req) + 2);
  if (cmd == common::DEV_CMD_OPEN) {
    if (open) return 0x800C;
    open = 1;
    return 0;
  }
  if (cmd == common::DEV_CMD_CLOSE) {
    if (!open) return 0x800C;
    open = 0;
    return 0;
  }
  return 0x8003;
}

}  // namespace x4x
