// QENLAN INIT: banner, instance name, the protocol manager and the
// PROTOCOL.INI section with its ten keywords, the adapter by PCI class
// code and SLOT, the PCI resource checks, the HomePNA and board options,
// the console line, the buffer pool (locked for DMA) and the
// registration. The adapter itself is touched only at Bind. A failure
// prints "MAC Init Error: " and why, and leaves nothing.
#include <common/devhdr.h>
#include <common/ndis.h>
#include <common/protman.h>
#include <ndis/ini.h>
#include <ndis/maclinks.h>
#include <ndis/pci.h>
#include <ndis/pcicfg.h>
#include <ndis/pm.h>
#include <ndis/vds.h>
#include <rt/config.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/regs.h>
#include <rt/start.h>

#include "core/qenlan.h"

extern "C" {
extern common::DeviceHeader qn_devhdr;
void qn_sysreq();
void qn_genreq();
void qn_xmitchain();
void qn_xferdata();
void qn_rcvrelease();
void qn_indon();
void qn_indoff();
}

namespace qn {
namespace {

// FFFFh means that no protocol manager handle is open. driver_init puts it back after a failed
// open and after its own close, so dev_init closes only a handle that is still open.
uint16_t g_pm RT_INIT_DATA = 0xFFFF;
char g_instance[16] RT_INIT_DATA;
ndis::vds::Dds g_dds RT_INIT_DATA;
// Set once the lock is held, so that a later failure makes dev_init unlock the region, and an
// earlier one does not.
bool g_locked RT_INIT_DATA;

// Keyword results.
char kwDriverName[16] RT_INIT_DATA;
// These start at zero, so an absent keyword gives the choice whose table value is 0. The
// exceptions are kwLspeed, which driver_init sets to 1000 before the section is read, and kwSlot,
// where 0 selects the first supported adapter.
uint16_t kwMedia RT_INIT_DATA, kwPower RT_INIT_DATA, kwIgnore RT_INIT_DATA, kwSend RT_INIT_DATA,
    kwVlan RT_INIT_DATA, kwRxFlow RT_INIT_DATA, kwTxFlow RT_INIT_DATA, kwLspeed RT_INIT_DATA, kwSlot RT_INIT_DATA;

struct Value {
  const char* name;
  uint16_t value;
};
// driver_init also indexes this table by kwMedia to print the name, so the entry at index n must
// carry the value n.
const Value kMediaValues[] RT_INIT_RODATA = {{"AUTODETECT", 0},   {"FM_100M_FULL", 1}, {"FM_100M_HALF", 2},
                                             {"FM_10M_FULL", 3},  {"FM_10M_HALF", 4},  {"FM_1M_HOMEPNA", 5},
                                             {nullptr, 0}};
const Value kPowerValues[] RT_INIT_RODATA = {
    {"LOW_PW_HIGH_SP", 0}, {"LOW_PW_LOW_SP", 1}, {"HIGH_PW_LOW_SP", 2}, {"HIGH_PW_HIGH_SP", 3}, {nullptr, 0}};
// ENABLE is 0 here, the reverse of kOnOff, so that leaving the keyword out means ENABLE.
const Value kIgnoreValues[] RT_INIT_RODATA = {{"ENABLE", 0}, {"DISABLE", 1}, {nullptr, 0}};
const Value kOnOff[] RT_INIT_RODATA = {{"DISABLE", 0}, {"ENABLE", 1}, {nullptr, 0}};

struct Keyword {
  const char* name;
  // The parameter type the keyword takes; a parameter of the other type is passed over without a
  // warning.
  bool string;
  const Value* values;  // string keywords: null = the string itself
  uint16_t min, max;
  // Must point to a uint16_t, or to 16 chars for a string keyword without a value table, because
  // process_keyword casts it on that basis.
  void* result;
};
const Keyword kKeywords[] RT_INIT_RODATA = {
    {"DRIVERNAME", true, nullptr, 0, 0, kwDriverName},
    {"MEDIA_TYPE", true, kMediaValues, 0, 0, &kwMedia},
    {"POWER_SPEED", true, kPowerValues, 0, 0, &kwPower},
    {"IGNORE_REMCMD", true, kIgnoreValues, 0, 0, &kwIgnore},
    {"SEND_REMCMD", true, kOnOff, 0, 0, &kwSend},
    {"VLAN", true, kOnOff, 0, 0, &kwVlan},
    {"RX_FLOW", true, kOnOff, 0, 0, &kwRxFlow},
    {"TX_FLOW", true, kOnOff, 0, 0, &kwTxFlow},
    {"LSPEED", false, nullptr, 500, 1600, &kwLspeed},
    {"SLOT", false, nullptr, 1, 8, &kwSlot},
};

// Compares at most 16 characters, so a name that fills its buffer without a terminator still ends
// the loop. A shorter table name is not read past its end: its terminator either matches or
// differs.
RT_INIT bool same(const char* a, const char* b) {
  for (int i = 0; i < 16; ++i) {
    if (a[i] != b[i]) return false;
    if (!a[i]) return true;
  }
  return true;
}

RT_INIT void warn(const char* m) {
  Say("MAC Init Warning: ");
  Say(m);
}

// Answers false when the keyword loop stops (a string error).
RT_INIT bool process_keyword(FarAddr kw) {
  char name[16];
  ndis::ini_keyword_name(kw, name);
  const Keyword* k = nullptr;
  for (const Keyword& e : kKeywords)
    if (same(name, e.name)) k = &e;
  if (!k) {
    warn("Invalid keyword in PROTOCOL.INI.\r\n");
    return true;
  }
  if (ndis::ini_num_params(kw) > 1) {
    warn("PROTOCOL.INI keyword has too many parameters.\r\n");
    return true;
  }
  FarAddr p = ndis::ini_param(kw, 0);
  if (p.is_null()) return true;
  if (ndis::ini_param_type(p) == common::PARAM_NUMBER) {
    uint16_t v = uint16_t(ndis::ini_param_number(p));
    if (k->string) return true;
    // Both bounds are inclusive. A value outside them leaves the earlier result in place, and the
    // walk goes on.
    if (v < k->min) warn("PROTOCOL.INI parameter too low, ignored.\r\n");
    else if (v > k->max) warn("PROTOCOL.INI parameter too high, ignored.\r\n");
    else *static_cast<uint16_t*>(k->result) = v;
    return true;
  }
  if (!k->string) return true;
  if (ndis::ini_param_len(p) > 16) {
    warn("PROTOCOL.INI string parameter too long, ignored.\r\n");
    return false;
  }
  char v[17] = {};
  ndis::ini_param_string(p, v, sizeof v);
  if (!k->values) {
    char* out = static_cast<char*>(k->result);
    // Keeps 15 characters at most and forces a terminator into the last place; v is zero-filled,
    // so a shorter string is padded with zeros.
    for (int i = 0; i < 16; ++i) out[i] = i < 15 ? v[i] : 0;
    return true;
  }
  for (const Value* e = k->values; e->name; ++e)
    if (same(v, e->name)) {
      *static_cast<uint16_t*>(k->result) = e->value;
      return true;
    }
  warn("Invalid PROTOCOL.INI string parameter, ignored.\r\n");
  return false;
}

// Failing to get the protocol manager's data or to find our section is not an error: the load goes
// on with the default keyword values and the module name from fill_tables.
RT_INIT void protocol_manager_info() {
  FarAddr first;
  uint16_t version;
  if (ndis::pm::get_info(g_pm, first, version)) return;
  FarAddr mod = ndis::ini_find_driver_section(first, g_instance);
  if (mod.is_null()) {
    Say("PROTOCOL.INI has not module infomation.");
    return;
  }
  char name[16];
  ndis::ini_module_name(mod, name);
  for (int i = 0; i < 16; ++i) t.cc.CcName[i] = name[i];
  // A bad string value ends the walk, and the keywords behind it keep their defaults. An unknown
  // MEDIA_TYPE string ahead of SLOT=2, for example, leaves kwSlot at 0.
  for (ndis::KeywordWalk w(mod); w; w.next())
    if (!process_keyword(w.kw)) break;
}

// Walks the Ethernet controllers by class code and picks among those whose vendor and device are
// known. Answers null with addr set, or the message for dev_init to print.
RT_INIT const char* find_adapter(uint16_t& addr) {
  static const char kNone[] RT_INIT_RODATA = "Could not locate controller.\r\n";
  if (!ndis::pcicfg::bios_present()) return kNone;
  uint16_t want = kwSlot ? uint16_t(kwSlot - 1) : 0, seen = 0;
  for (uint16_t si = 0; si < 256; ++si) {
    uint16_t a = ndis::pci::find_class(0x020000, si);
    if (a == ndis::pci::kFail) return kNone;
    uint32_t id;
    if (ndis::pci::read32(a, 0, id)) return kNone;
    if (uint16_t(id) != kVendor) continue;
    const PciId* hit = nullptr;
    for (uint8_t i = 0; i < kIdCount; ++i)
      if (kIds[i].device == uint16_t(id >> 16)) hit = &kIds[i];
    if (!hit) continue;
    // Counts supported adapters only. With SLOT=2, want is 1: the first match compares 0 with 1
    // and is passed over, the second compares 1 with 1 and is taken.
    if (seen++ != want) continue;
    g_chip.kind = hit->kind;
    g_chip.device = hit->device;
    uint32_t cmd;
    if (ndis::pci::read32(a, 4, cmd) || ndis::pci::write32(a, 4, cmd | 7)) return kNone;
    addr = a;
    return nullptr;
  }
  return kNone;
}

RT_INIT const char* check_resources(uint16_t a) {
  uint8_t irq;
  uint32_t bar, cmd, lat, pm;
  if (ndis::pci::read8(a, 0x3C, irq) || irq > 15) return "PCI BIOS configured IRQ illegal for Intel platform.\r\n";
  if (ndis::pci::read32(a, 0x10, bar) || (bar >> 16)) return "PCI BIOS configured I/O base illegal for Intel platform.\r\n";
  if (ndis::pci::read32(a, 4, cmd)) return "PCI BIOS failed to enable I/O operation.\r\n";
  cmd |= 4;
  ndis::pci::write32(a, 4, cmd);
  // Tests the value read back, so it shows whether the I/O enable bit written by find_adapter has
  // held.
  if (!(cmd & 1)) return "PCI BIOS failed to enable I/O operation.\r\n";
  // Keeps the cache line size in the low byte and sets the latency timer to 80h: 00002008h becomes
  // 00008008h.
  if (ndis::pci::read32(a, 0x0C, lat) == 0) ndis::pci::write32(a, 0x0C, (lat & 0xFF) | 0x8000);
  // Drops the flag bits of the base register and aligns to 128 bytes: E801h gives E800h.
  x4x::g_io.base = uint16_t(bar & 0xFF80);
  x4x::g_io.window = x4x::kCsrWindow;
  if (ndis::pci::read32(a, 0x50, pm) == 0) g_chip.powerRestart = ((pm >> 16) & 7) == 1;
  g.irq = irq;
  t.msc.MscInterrupt = irq;
  return nullptr;
}

RT_INIT void apply_keywords() {
  // Each row holds control bit 1, control bit 2, the power value and the speed value, in the order
  // of kPowerValues. Row 0 gives the same settings as the initial values in Chip.
  static const uint16_t kPw[4][4] RT_INIT_RODATA = {
      {0, 1, 0x0800, 0x0100}, {0, 0, 0x0800, 0x0200}, {1, 0, 0x0400, 0x0200}, {1, 1, 0x0400, 0x0100}};
  const uint16_t* r = kPw[kwPower & 3];
  // For HIGH_PW_LOW_SP (row 2) 8005h loses bits 1 and 2 to become 8001h, then gains bit 1: 8003h.
  g_chip.control = uint16_t((g_chip.control & ~0x0006) | r[0] << 1 | r[1] << 2);
  g_chip.power = r[2];
  g_chip.speed = r[3];
  if (kwIgnore == 1) g_chip.control &= ~0x8000;
  else g_chip.control |= 0x8000;
  g_chip.sendRemote = kwSend > 1 ? 0 : uint8_t(kwSend);
  g_chip.vlan = uint8_t(kwVlan);
  g_chip.rxFlow = uint8_t(kwRxFlow);
  g_chip.txFlow = uint8_t(kwTxFlow);
  g_chip.lspeed = kwLspeed;
}

// Must run before protocol_manager_info, which replaces the default module name set here with the
// section's own.
RT_INIT void fill_tables() {
  x4x::FillMacTables(t.cc, t.msc, t.mss, t.mud, &t.mcb,
                     {qn_sysreq, qn_genreq, qn_xmitchain, qn_xferdata, qn_rcvrelease, qn_indon, qn_indoff});
  const char name[] = "RXQ450";
  for (int i = 0; name[i]; ++i) t.cc.CcName[i] = name[i];
  common::MACSpecChar& m = t.msc;
  m.MscVenCode[0] = 0x08, m.MscVenCode[1] = 0x00, m.MscVenCode[2] = 0x2B;
  // Not placed in the initialisation data: the table keeps a far pointer to it, and the buffer
  // pool later overwrites that part.
  static const char kDesc[] = "SORVANT KT7PCI V1.00";
  m.MscVenAdaptDesc = FarOf(kDesc);
  common::MACSpecStat& s = t.mss;
  s.MssFRMCByt = s.MssFRBCByt = s.MssFSBCByt = s.MssFSMCByt = common::NOT_KEPT;
  s.MssM8Sp = FarOf(&t.m8);
  t.m8.Size = sizeof t.m8;
  t.m8.Version = 1;
  static const uint8_t kNotKept[] = {1, 3, 6, 11, 13};
  for (uint8_t c : kNotKept) t.m8.Counter[c] = common::NOT_KEPT;
  t.mcb.McbMax = kMcbMax;
  // Holds until the first SetLookAhead, which replaces it even with a smaller value; later calls
  // can only raise it.
  g.lookahead = 64;
}

RT_INIT const char* allocate_buffers() {
  static const char kNoMemory[] RT_INIT_RODATA = "Could not lock the buffer memory for DMA.\r\n";
  // The pool lies over the initialisation part (done with by the first
  // Bind) and must end inside our segment and in the memory DOS offers.
  uint16_t start = uint16_t((uintptr_t(__break) + 15) & ~15u);
  // The pool is 22304 bytes, so the highest start that passes is 43232 (A8E0h), which ends exactly
  // at 64K.
  if (uint32_t(start) + kPoolSize > 0x10000u) return kNoMemory;
  uint32_t end = (uint32_t(rt::code_seg()) << 4) + start + kPoolSize;
  if (_rt_dev_memend && end > rt::FarPtr::from_u32(_rt_dev_memend).linear()) return kNoMemory;
  g.pool = reinterpret_cast<uint8_t*>(uintptr_t(start));
  g.poolPhys = ndis::vds::physical(rt::data_seg(), start);
  if (ndis::vds::present()) {
    // One contiguous region, no automatic buffer: the chip reaches it by
    // bus-master DMA. A refusal fails the load.
    if (ndis::vds::lock(g_dds, rt::data_seg(), start, kPoolSize, ndis::vds::kNoAutoBuffer)) return kNoMemory;
    g_locked = true;
    // The descriptors get their addresses from poolPhys, so it must be the address the lock
    // reported, which can differ from segment times 16 under a memory manager.
    g.poolPhys = g_dds.Physical;
  }
  return nullptr;
}

// Writes two digits and no terminator; IRQ 11 shows as 0B.
RT_INIT void hex2(char* out, uint8_t v) {
  const char* d = "0123456789ABCDEF";
  out[0] = d[v >> 4];
  out[1] = d[v & 15];
}

// Answers null on success or the message for dev_init, which also undoes the open handle and the
// lock. Nothing here may write into the pool, since this code and its strings still lie under it.
RT_INIT const char* driver_init() {
  Say("\r\nQen Q910X PCI Ethernet Controller NDIS 2 MAC Driver Version 1.00\r\n\r\n");
  unsigned copy = ndis::pm::find_instance_name("QENLAN$", g_instance);
  if (copy == 0 || copy > 8) return "Driver Instance Limit(8) Exceeded.\r\n";
  x4x::g_tinyCounts = 12;
  kwLspeed = 1000;
  fill_tables();
  if (ndis::pm::open(g_pm)) {
    g_pm = 0xFFFF;
    return "Could not open Protocol Manager.\r\n";
  }
  protocol_manager_info();
  uint16_t addr = 0;
  if (const char* m = find_adapter(addr)) return m;
  if (const char* m = check_resources(addr)) return m;
  apply_keywords();
  // The keyword's range check lets any number from 500 to 1600 through, so 700 gets this far and
  // fails the load here.
  if (kwLspeed != 1000 && kwLspeed != 500 && kwLspeed != 1400 && kwLspeed != 1600)
    return "HPNA LineSpeed number must be one of {1000,500,1400,1600}";
  g_chip.lineSpeed = 10;
  g_chip.mediaChoice = uint8_t(kwMedia);
  Say(g_chip.kind == KIND_KT7707 ? "KT7707 adapter " : "Qen Q910X Controller");
  char irq[] = "  IRQ: 00";
  hex2(irq + 7, g.irq);
  Say(irq);
  Say("  Media Type: ");
  Say("  ");
  Say(kMediaValues[kwMedia < 6 ? kwMedia : 0].name);
  Say("\r\n");
  if (const char* m = allocate_buffers()) return m;
  common::SetDeviceName(qn_devhdr, g_instance);
  t.mss.MssFilter = 0;
  // The pool lies over this code: a Bind that came during the
  // registration would lay the rings out over it, so the driver counts
  // as initialised only once registered.
  if (ndis::pm::register_module(g_pm, FarOf(&t.cc))) {
    common::SetDeviceName(qn_devhdr, "");
    return "Could not register driver with Protocol Manager.\r\n";
  }
  // SystemRequest refuses Bind with DRIVER_NOT_INITIALIZED while these three bits are clear.
  t.mss.MssStatus = 7;
  ndis::pm::close(g_pm);
  g_pm = 0xFFFF;
  return nullptr;
}

}  // namespace
}  // namespace qn

extern "C" RT_INIT uint16_t dev_init(uint32_t req) {
  if (const char* m = qn::driver_init()) {
    if (qn::g_pm != 0xFFFF) ndis::pm::close(qn::g_pm);
    if (qn::g_locked) ndis::vds::unlock(qn::g_dds);
    qn::Say("MAC Init Error: ");
    qn::Say(m);
    // DOS device status: the error bit with code 0Ch, general failure.
    return 0x800C;
  }
  rt::FarPtr rq = rt::FarPtr::from_u32(req);
  // The resident part ends behind the pool, not behind the code, or DOS could load the next driver
  // over the rings.
  common::FarAddr brk = common::BreakAddressFor(rt::code_seg(), uint16_t(uintptr_t(qn::g.pool) + qn::kPoolSize));
  rt::far_write32(rq + offsetof(common::InitRequest, BreakAddress), uint32_t(brk.seg) << 16 | brk.off);
  return 0;
}
