// VLNODE / PVRND2 INIT: banner, PCI BIOS, instance name, the protocol
// manager and the PROTOCOL.INI section, the adapter by SLOT, the host
// bridge, the station address, the buffer pool (sized and locked) and the
// registration. Every failure prints its message and leaves nothing:
// nothing is hooked before Bind, and the protocol manager has not
// registered us.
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

#include "core/vlnode.h"

extern "C" {
extern common::DeviceHeader vl_devhdr;
void vl_sysreq();
void vl_genreq();
void vl_xmitchain();
void vl_xferdata();
void vl_rcvrelease();
void vl_indon();
void vl_indoff();
}

namespace vl {

#ifdef VL_PVRND2
constexpr Build kBuild = Build::Pvrnd2;
const char kName[] = "PVRND2";
const char kBase[] = "PVRND2$";
const char kDesc[] = "Crestmoorway PVR-610TX Fast Ethernet Adapter Driver            Vd";
const char kBanner[] = "\r\nCrestmoorway PVR-610TX Fast Ethernet Adapter Driver   v1.00\r\n";
const PciId* const kIds = kPvrnd2Ids;
const uint8_t& kIdCount = kPvrnd2IdCount;
#else
constexpr Build kBuild = Build::Vlnode;
const char kName[] = "VLNODE";
const char kBase[] = "VLNODE$";
const char kDesc[] = "PCI 10/100 Fast Ethernet Adapter Driver                Vd";
const char kBanner[] = "\r\nPCI 10/100 Fast Ethernet Adapter Driver                          v1.10\r\n";
const PciId* const kIds = kVlnodeIds;
const uint8_t& kIdCount = kVlnodeIdCount;
#endif

// The value 0xFFFF stands for "no handle": fail() closes the handle only when this holds something
// else, so every close must put 0xFFFF back.
uint16_t g_pm RT_INIT_DATA = 0xFFFF;  // PROTMAN$ handle while open
char g_instance[16] RT_INIT_DATA;
uint8_t g_slot RT_INIT_DATA;
uint16_t g_pool RT_INIT_DATA;  // the end of the pool
// Filled by the lock in plan_pool and meaningful only while g_locked is true, which is what fail()
// tests before it unlocks.
ndis::vds::Dds g_dds RT_INIT_DATA;
bool g_locked RT_INIT_DATA;

RT_INIT void hex2(char* out, uint8_t v) {
  const char* d = "0123456789ABCDEF";
  out[0] = d[v >> 4];
  out[1] = d[v & 15];
}

RT_INIT void fill_tables() {
  x4x::FillMacTables(t.cc, t.msc, t.mss, t.mud, &t.mcb,
                     {vl_sysreq, vl_genreq, vl_xmitchain, vl_xferdata, vl_rcvrelease, vl_indon, vl_indoff});
  // A first name only: protocol_manager later overwrites all 16 bytes with the module name of the
  // PROTOCOL.INI section.
  for (int i = 0; kName[i]; ++i) t.cc.CcName[i] = kName[i];
  t.msc.MscVenCode[2] = 0xE8;
  t.msc.MscVenAdaptDesc = FarOf(kDesc);
  t.mcb.McbMax = kMcbMax;
}

// When s is shorter than prefix, its terminating zero differs from the prefix character, so the
// loop ends there and never reads past s.
RT_INIT bool starts_with(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (*s != *prefix) return false;
  return true;
}

// The first keyword of the section that begins with name and has the
// parameter type.
RT_INIT FarAddr find_keyword(FarAddr mod, const char* name, uint16_t type) {
  for (ndis::KeywordWalk w(mod); w; w.next()) {
    const FarAddr kw = w.kw;
    char k[16];
    ndis::ini_keyword_name(kw, k);
    // Names match by prefix, so a keyword SLOTX would also be taken for SLOT. The parameter count
    // is checked before the type, because a keyword without parameters has no parameter 0 to look
    // at.
    if (!starts_with(k, name) || ndis::ini_num_params(kw) < 1) continue;
    if (ndis::ini_param_type(ndis::ini_param(kw, 0)) == type) return kw;
  }
  return FarAddr{};
}

RT_INIT uint32_t number(FarAddr kw) { return ndis::ini_param_number(ndis::ini_param(kw, 0)); }

// A keyword that is absent changes nothing, so the defaults driver_init stored beforehand stay:
// the slot from the copy number, 10 receive and 5 transmit buffers, and the media of a fresh Chip.
RT_INIT void process_keywords(FarAddr mod) {
  FarAddr kw = find_keyword(mod, "SLOT", common::PARAM_NUMBER);
  if (!kw.is_null()) {
    uint32_t v = number(kw);
    if (v >= 1 && v <= 4) {
      // SLOT counts from 1 and g_slot from 0: SLOT=3 gives index 2. An out-of-range value falls
      // back to index 0, not to the slot derived from the copy number.
      g_slot = uint8_t(v - 1);
    } else {
      Say("ERROR : Can't Find the card by parameter 'SLOT' in Protocol.ini, Using default slot now!\r\n");
      g_slot = 0;
    }
  }
  kw = find_keyword(mod, "MEDIA", common::PARAM_STRING);
  if (!kw.is_null()) {
    char v[16];
    ndis::ini_param_string(ndis::ini_param(kw, 0), v, sizeof v);
    // The order matters because the comparison is by prefix: "UTP_100FD" also begins with
    // "UTP_100" and with "UTP", so the longer names must come first. kSettings runs parallel to
    // this list.
    static const char* const kValues[] = {"AUTODETECT", "UTP_100FD", "UTP_100", "UTP_FD", "UTP"};
    static const uint8_t kSettings[] = {SET_AUTO, SET_UTP_100FD, SET_UTP_100, SET_UTP_FD, SET_UTP};
    // A string that matches none of the names therefore means automatic selection.
    g_chip.mediaSetting = SET_AUTO;
    for (int i = 0; i < 5; ++i)
      if (starts_with(v, kValues[i])) {
        g_chip.mediaSetting = kSettings[i];
        break;
      }
    if (g_chip.mediaSetting != SET_AUTO) g_chip.media = SettingMedia(g_chip.mediaSetting);
  }
  kw = find_keyword(mod, "RX_BUFFER", common::PARAM_NUMBER);
  if (!kw.is_null()) {
    uint32_t v = number(kw);
    if (v >= 1 && v <= 30) g.rxCount = uint8_t(v);
    else Say("ERROR : Can't use the Rx buffer number by paramter 'RX_BUFFER' in Protocol.ini, Using default number now!\r\n");
  }
  kw = find_keyword(mod, "TX_BUFFER", common::PARAM_NUMBER);
  if (!kw.is_null()) {
    uint32_t v = number(kw);
    if (v >= 1 && v <= 30) g.txCount = uint8_t(v);
    else Say("ERROR : Can't use the Tx buffer number by paramter 'TX_BUFFER' in Protocol.ini, Using default number now!\r\n");
  }
}

// Answers null on success, otherwise the message to print. The handle stays open on success, since
// register_module needs it at the end of driver_init; after a later failure fail() closes it.
RT_INIT const char* protocol_manager() {
  if (ndis::pm::open(g_pm)) {
    // The open failed, so the handle is marked as absent again and fail() will not close it.
    g_pm = 0xFFFF;
    return "ERROR : Can't Open Protocol Manager\r\n";
  }
  FarAddr first;
  uint16_t version;
  if (ndis::pm::get_info(g_pm, first, version)) return "ERROR : Can't get module config information\r\n";
  FarAddr mod = ndis::ini_find_driver_section(first, g_instance);
  if (mod.is_null()) return "ERROR : Can't Find driver name in Protocol.ini\r\n";
  char name[16];
  ndis::ini_module_name(mod, name);
  for (int i = 0; i < 16; ++i) t.cc.CcName[i] = name[i];
  process_keywords(mod);
  return nullptr;
}

RT_INIT const char* find_adapter() {
  static const char kNoCard[] RT_INIT_RODATA = "ERROR : Can't find the adapter or its configuration space \r\n";
  uint16_t addr = ndis::pci::kFail;
  // The IDs are tried in table order, each with the same index g_slot, and the first hit ends the
  // search and fixes the chip kind that later steps branch on.
  for (uint8_t i = 0; i < kIdCount && addr == ndis::pci::kFail; ++i) {
    addr = ndis::pci::find_device(kIds[i].vendor, kIds[i].device, g_slot);
    if (addr != ndis::pci::kFail) g_chip.kind = kIds[i].kind;
  }
  if (addr == ndis::pci::kFail) return kNoCard;
  uint32_t bar;
  uint8_t irq;
  uint16_t cmd;
  if (ndis::pci::read32(addr, 0x10, bar) || ndis::pci::read8(addr, 0x3C, irq) || ndis::pci::read16(addr, 4, cmd))
    return kNoCard;
  // Bit 0 of a PCI base address marks I/O space; a memory address cannot be used with port
  // instructions. The interrupt line must be one of the 16 of the PC, which also rejects 0xFF, the
  // value for "not connected".
  if (!(bar & 1) || irq > 15) return kNoCard;
  // Clears the flag bits and aligns the base to the 128 bytes of CSR0-CSR15: 0xE001 becomes
  // 0xE000.
  x4x::g_io.base = uint16_t(bar & 0xFF80);
  x4x::g_io.window = WindowOf(g_chip.kind);
  // On an AT the IRQ 2 line arrives as IRQ 9, so hooking and end-of-interrupt use 9, while the
  // characteristics table reports the number read from configuration space.
  g.irq = irq == 2 ? 9 : irq;
  t.msc.MscInterrupt = irq;
  if (g_chip.kind == KIND_21143 && ndis::pci::write32(addr, 0x40, 0)) return kNoCard;
  // This dword holds the cache line size in its low byte and the latency timer in the next one, so
  // the write sets them to 0 and 0x50 (80 bus clocks).
  if (ndis::pci::write32(addr, 0x0C, 0x00005000u)) return kNoCard;
  // Both values enable I/O access and bus mastering, without which the chip could not fetch
  // descriptors. PVRND2 replaces the whole command word; VLNODE keeps the bits already set and
  // adds the low three.
  cmd = kBuild == Build::Pvrnd2 ? uint16_t(0x0145) : uint16_t(cmd | 7);
  if (ndis::pci::write16(addr, 4, cmd)) return kNoCard;
  return nullptr;
}

// A machine without a host bridge is no error and is passed on as "not found"; only a bridge whose
// configuration cannot be read stops the load.
RT_INIT const char* check_host_bridge() {
  uint16_t addr = ndis::pci::find_class(0x060000, 0);
  if (addr == ndis::pci::kFail) {
    ApplyHostBridge(false, 0, 0);
    return nullptr;
  }
  uint32_t id;
  uint8_t rev;
  if (ndis::pci::read32(addr, 0, id) || ndis::pci::read8(addr, 8, rev))
    return "Search HOST bridge error or read configuraion space error !";
  ApplyHostBridge(true, id, rev);
  return nullptr;
}

// The pool: its size checked against our segment and the memory DOS
// offers, and locked for DMA as one contiguous region.
RT_INIT const char* plan_pool() {
  static const char kNoMemory[] RT_INIT_RODATA = "ERROR : Error in allocate buffer memory";
  // One buffer and one 32-byte descriptor per ring entry, plus 4 * 31 = 124 bytes, the most that
  // aligning LayOutRings' four areas to 32 bytes can cost. LayOutRings repeats this formula, so
  // both must change together.
  uint32_t need = uint32_t(g.txCount + g.rxCount) * (kBufferSize + 32) + 124;
  uint16_t start = uint16_t(uintptr_t(__break));
  // The descriptors keep near 16-bit offsets of their buffers, so the pool has to end within the
  // 64 KB segment.
  if (need > kPoolSize || start + need > 0x10000u) return kNoMemory;
  uint32_t end = (uint32_t(rt::code_seg()) << 4) + start + need;
  if (_rt_dev_memend && end > rt::FarPtr::from_u32(_rt_dev_memend).linear()) return kNoMemory;
  g.pool = reinterpret_cast<uint8_t*>(uintptr_t(start));
  // This address stands only when no DMA services are present. With them, memory may be remapped,
  // and the address the lock reports replaces it.
  g.poolPhys = ndis::vds::physical(rt::data_seg(), start);
  if (ndis::vds::present()) {
    // Automatic substitution of another buffer is refused: the chip must work in this very memory,
    // so a region that cannot be locked as it lies fails the load.
    if (ndis::vds::lock(g_dds, rt::data_seg(), start, need, ndis::vds::kNoAutoBuffer)) return kNoMemory;
    g_locked = true;
    g.poolPhys = g_dds.Physical;
  }
  g_pool = uint16_t(start + need);
  return nullptr;
}

// The steps depend on each other: the keywords override defaults set before them, the adapter
// search needs the slot, the address read needs the I/O base and chip kind, and the pool size
// needs the final buffer counts. The first message returned ends the load.
RT_INIT const char* driver_init() {
  Say(kBanner);
  if (!ndis::pcicfg::bios_present()) return "ERROR : Can't find PCI BIOS \r\n";
  unsigned copy = ndis::pm::find_instance_name(kBase, g_instance);
  if (copy == 0) return "ERROR : Too many copies of the driver are loaded\r\n";
  // The copy number counts from 1, so without a SLOT keyword the second loaded copy drives index
  // 1.
  g_slot = uint8_t(copy - 1);
  g_chip = Chip{};
  g_chip.build = kBuild;
  g.rxCount = 10;
  g.txCount = 5;
  fill_tables();
  if (const char* m = protocol_manager()) return m;
  if (const char* m = find_adapter()) return m;
  if (const char* m = check_host_bridge()) return m;
  char line[32] = "Slot (Index) number :1\r\n";
  line[21] = char('1' + g_slot);
  Say(line);
  char irq[] = "IRQ number :00\r\n";
  // The number is printed in hexadecimal: interrupt 11 shows as 0B.
  hex2(irq + 12, uint8_t(t.msc.MscInterrupt));
  Say(irq);
  if (!ReadStationAddress(t.msc.MscPermStnAdr)) return "ERROR : Error reading EEPROM or EEPROM format error\n\r";
  // Both addresses start out equal; SetStationAddress later changes only the current one.
  for (int i = 0; i < 6; ++i) t.msc.MscCurrStnAdr[i] = t.msc.MscPermStnAdr[i];
  char mac[] = "Ethernet Address : 00-00-00-00-00-00\r\n";
  for (int i = 0; i < 6; ++i) hex2(mac + 19 + 3 * i, t.msc.MscPermStnAdr[i]);
  Say(mac);
  if (const char* m = plan_pool()) return m;
  common::SetDeviceName(vl_devhdr, g_instance);
  // Bind is taken only once registered (the rings will lie over this code).
  if (ndis::pm::register_module(g_pm, FarOf(&t.cc))) {
    common::SetDeviceName(vl_devhdr, "");
    return "ERROR : Can't register common characteristic table\r\n";
  }
  // SystemRequest accepts Bind only while the status is exactly 7, so this assignment is what
  // opens the driver to binding.
  t.mss.MssStatus = 7;
  ndis::pm::close(g_pm);
  g_pm = 0xFFFF;
  return nullptr;
}

// The end of a failed load: its message, the protocol manager closed,
// the DMA region given back.
RT_INIT void fail(const char* m) {
  Say(m);
  if (g_pm != 0xFFFF) ndis::pm::close(g_pm);
  g_pm = 0xFFFF;
  if (g_locked) ndis::vds::unlock(g_dds);
  g_locked = false;
}

}  // namespace vl

extern "C" RT_INIT uint16_t dev_init(uint32_t req) {
  if (const char* m = vl::driver_init()) {
    vl::fail(m);
    // The DOS status word for a failed request: the error bit with code 0Ch, general failure.
    return 0x800C;
  }
  rt::FarPtr rq = rt::FarPtr::from_u32(req);
  // DOS keeps the memory up to the break address, so it must lie at the end of the pool for the
  // rings and buffers to stay resident.
  common::FarAddr brk = common::BreakAddressFor(rt::code_seg(), vl::g_pool);
  rt::far_write32(rq + offsetof(common::InitRequest, BreakAddress), uint32_t(brk.seg) << 16 | brk.off);
  return 0;
}
