// The far pointers of a MAC's tables as its INIT sets them: the resident
// data segment, the pointers from one table to the others (common
// characteristics to the specific characteristics, statistics and upper
// dispatch; those to the multicast list, the 802.3 statistics and back to
// the common characteristics), and the dispatch's entries into the
// driver's resident code. The values in the tables are the driver's own.
//
//   ndis::link_mac_tables(t, {my_sysreq, my_genreq, my_xmitchain, my_xferdata,
//                             my_rcvrelease, my_indon, my_indoff}, rt::code_seg());
//
// Inline: it runs once, at INIT, in the driver's load-time code. The data
// are in DS; codeSeg is the segment of the resident code (CS, or DS where
// the load runs in a segment of its own). near_at and entry_at form the
// same far addresses anywhere else:
//
//   ndis::irq::hook(my_hook, irq, ndis::entry_at(rt::code_seg(), my_isr), false);
#pragma once
#include <stdint.h>

#include <common/ndis.h>
#include <ndis/tables.h>
#include <rt/regs.h>

namespace ndis {

// A MAC's upper entries, near in its resident code.
struct MacEntries {
  void (*sysreq)(), (*genreq)(), (*xmitchain)(), (*xferdata)(), (*rcvrelease)(), (*indon)(), (*indoff)();
};

// The far address of the near object p in segment seg (data: DS), and of
// the near function fn (code: the resident code's segment). Every step
// here is inline (always_inline, no lambdas): a function of its own would
// be resident code, and at INIT code that only INIT runs.
__attribute__((always_inline)) inline common::FarAddr near_at(uint16_t seg, const void* p) {
  return common::FarAddr::of(seg, uint16_t(uintptr_t(p)));
}
__attribute__((always_inline)) inline common::FarAddr entry_at(uint16_t seg, void (*fn)()) {
  return common::FarAddr::of(seg, uint16_t(reinterpret_cast<uintptr_t>(fn)));
}

// The tables one by one, for a driver that keeps them in a block of its
// own; m8 null: a MAC without the 802.3 statistics (MssM8Sp stays as it is).
__attribute__((always_inline)) inline void link_mac_tables(common::CommChar& cc, common::MACSpecChar& m,
                                                           common::MACSpecStat& s, common::MACUprDisp& u,
                                                           const void* mcb, const common::MediaStat8023* m8,
                                                           const MacEntries& e, uint16_t codeSeg) {
  const uint16_t ds = rt::data_seg();
  cc.CcDataSeg = ds;
  cc.CcSysReq = entry_at(codeSeg, e.sysreq);
  cc.CcSCp = near_at(ds, &m);
  cc.CcSSp = near_at(ds, &s);
  cc.CcUDp = near_at(ds, &u);
  m.MscMCp = near_at(ds, mcb);
  if (m8) s.MssM8Sp = near_at(ds, m8);
  u.MudCCp = near_at(ds, &cc);
  u.MudGReq = entry_at(codeSeg, e.genreq);
  u.MudXmitChain = entry_at(codeSeg, e.xmitchain);
  u.MudXferData = entry_at(codeSeg, e.xferdata);
  u.MudRcvRelease = entry_at(codeSeg, e.rcvrelease);
  u.MudIndOn = entry_at(codeSeg, e.indon);
  u.MudIndOff = entry_at(codeSeg, e.indoff);
}

// The same for the tables in one ndis::MacTables block.
template <uint16_t N>
__attribute__((always_inline)) inline void link_mac_tables(MacTables<N>& t, const MacEntries& e, uint16_t codeSeg) {
  link_mac_tables(t.cc, t.msc, t.mss, t.mud, &t.mcb, &t.m8, e, codeSeg);
}

}  // namespace ndis
