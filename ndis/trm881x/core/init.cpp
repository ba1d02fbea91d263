// TRM881X INIT: the banner, the processor check, the protocol manager,
// the adapters on the PCI buses, the instance and its PROTOCOL.INI
// section, the choice and start of one adapter, the DMA memory locked
// before the registration, the report lines and the break address. A
// failure prints why and leaves nothing: no hook, no in-use mark on the
// adapter, nothing resident.
#include <common/devhdr.h>
#include <common/protman.h>
#include <ndis/ini.h>
#include <ndis/maclinks.h>
#include <ndis/pci.h>
#include <ndis/pm.h>
#include <ndis/vds.h>
#include <rt/config.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/io.h>
#include <rt/regs.h>
#include <rt/start.h>

#include "core/trm.h"

extern "C" {
extern common::DeviceHeader trm_devhdr;
void trm_sysreq();
void trm_genreq();
void trm_xmitchain();
void trm_xferdata();
void trm_rcvrelease();
void trm_indon();
void trm_indoff();
}

namespace trm {
extern uint32_t g_dmaPhys;
extern Dma g_dma;
void HookTimerTick();
void Print(const char* s);
// The ring memory without FULLSIZE: 1024 bytes hold 32 descriptors of 32 bytes. lock_dma gives the
// first array to areaA and the second to areaB, and relies on the two being adjacent for areaB's
// physical address.
uint8_t g_ringAreas[2][1024] __attribute__((aligned(64)));

namespace {

#include "core/messages.inc"

// Device IDs in search order; the 0 at the end stops both loops in find_adapters, so it must stay
// last.
constexpr uint16_t kIds[] RT_INIT_RODATA = {
    0x1600, 0x1601, 0x16F7, 0x16FD, 0x16FE, 0x16DD, 0x169D, 0x167E, 0x167D, 0x167C, 0x1677, 0x1676,
    0x1659, 0x1658, 0x166E, 0x169C, 0x16C7, 0x16C6, 0x1696, 0x166D, 0x16A8, 0x170E, 0x170D, 0x165E,
    0x165D, 0x1654, 0x1653, 0x16A7, 0x16A6, 0x164D, 0x1648, 0x1647, 0x1646, 0x1645, 0x1644, 0};
const char kDriverNames[8][6] RT_INIT_RODATA = {"T88$", "T882$", "T883$", "T884$", "T885$", "T886$", "T887$", "T888$"};

// Parallel arrays with one entry per adapter or port. A word is bus << 8 | device << 3 | function,
// with bit 2 added for two-port devices. 0xFFFF in word takes an entry out of the running: in use,
// or already chosen.
struct Found {
  uint16_t word[8];
  uint8_t twoPort[8];
  uint16_t id[8];
  uint8_t count;
};
Found g_found RT_INIT_DATA;
// Protocol manager handle; 0xFFFF means not open, which is how dev_init knows whether a failed
// start still has to close it.
uint16_t g_pm RT_INIT_DATA = 0xFFFF;
uint8_t g_instance RT_INIT_DATA;
FarAddr g_section RT_INIT_DATA;
// Location asked for in PROTOCOL.INI. 0xFFFF means not given, which choose_adapter must tell apart
// from a valid 0.
uint16_t g_bus RT_INIT_DATA = 0xFFFF, g_devnum RT_INIT_DATA = 0xFFFF, g_func RT_INIT_DATA = 0xFFFF;
// Duplex is 0 when not given, 1 half, 2 full, and 3 when it was given without a speed and is
// therefore not applied. Speed 0 means not given.
uint16_t g_duplex RT_INIT_DATA, g_speed RT_INIT_DATA;
// Selects the wording of location lines: message 27 while nonzero, message 32 once PORTNUM has set
// it to 0.
uint8_t g_funcLabel RT_INIT_DATA = 0xFF;
uint8_t g_subsystemOk RT_INIT_DATA = 0xFF;
uint8_t g_fullSize RT_INIT_DATA, g_noTag RT_INIT_DATA, g_fixOff RT_INIT_DATA;
uint8_t g_address[6] RT_INIT_DATA;
uint8_t g_addressGiven RT_INIT_DATA;
// Set as soon as ChipConfigure has run, whatever its result, so that dev_init releases the adapter
// after any later failure.
uint8_t g_chipMarked RT_INIT_DATA;
uint8_t g_locked RT_INIT_DATA, g_lockedLarge RT_INIT_DATA;
ndis::vds::Dds g_dds RT_INIT_DATA, g_ddsLarge RT_INIT_DATA;
uint16_t g_breakSeg RT_INIT_DATA, g_breakOff RT_INIT_DATA;

RT_INIT void msg(uint8_t n) { Print(kMessages[n]); }
RT_INIT void nl() { Print("\r\n"); }

// Digits are written backwards from the end of the buffer. Six bytes fit the largest value, 65535,
// with its terminator, and the do-while makes 0 print as "0" and not as nothing.
RT_INIT void decimal(uint16_t v) {
  char b[6];
  int i = 5;
  b[i] = 0;
  do {
    b[--i] = char('0' + v % 10);
    v = uint16_t(v / 10);
  } while (v);
  Print(b + i);
}

RT_INIT void hex_byte(uint8_t v) {
  static const char kDigits[] RT_INIT_RODATA = "0123456789ABCDEF";
  char b[3] = {kDigits[v >> 4], kDigits[v & 15], 0};
  Print(b);
}

// Gives 0xFF for anything but a hex digit. That includes the terminator, so node_address stops at
// the end of a short string without a length check.
RT_INIT uint8_t hex_value(char c) {
  if (c >= '0' && c <= '9') return uint8_t(c - '0');
  if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
  return 0xFF;
}

RT_INIT bool same_no_case(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? char(*a - 32) : *a;
    char y = *b >= 'a' && *b <= 'z' ? char(*b - 32) : *b;
    if (x != y) return false;
    if (!x) return true;
  }
}

RT_INIT bool two_port_id(uint16_t id) {
  return id == 0x1668 || id == 0x1669 || id == 0x1678 || id == 0x1679 || id == 0x1648 || id == 0x16A8;
}

RT_INIT bool listed(uint16_t w) {
  for (uint8_t i = 0; i < g_found.count; ++i)
    if (g_found.word[i] == w) return true;
  return false;
}

// Drops repeats and anything past the eighth entry. Repeats are expected, because the search by ID
// and the direct scan can reach the same device.
RT_INIT void add(uint16_t w, uint16_t i, uint8_t two) {
  if (g_found.count >= 8 || listed(w)) return;
  g_found.word[g_found.count] = w, g_found.id[g_found.count] = i, g_found.twoPort[g_found.count] = two;
  ++g_found.count;
}

RT_INIT void record(uint16_t word, uint16_t id) {
  if (two_port_id(id)) {
    // Both ports are entered from one find, with bit 2 as a marker: bus 2, device 1 comes in as
    // 0x0208 and becomes 0x020C and 0x020D. cfg_address and choose_adapter strip the marker before
    // they use the function number.
    uint16_t base = uint16_t((word & 0xFFF8) | 4);
    add(base, id, 1);
    add(uint16_t(base + 1), id, 1);
  } else {
    add(word, id, 0);
  }
}

// Builds the value for port 0CF8h with the register bits left 0. For two-port word 0x020D: bus 2
// gives 0x20000, device 1 gives 0x800, function 1 (5 & 3) gives 0x100, so the result is
// 0x80020900.
RT_INIT uint32_t cfg_address(uint16_t word, bool twoPort) {
  uint32_t fn = twoPort ? (word & 3) : (word & 7);
  return 0x80000000u | uint32_t(word >> 8) << 16 | uint32_t((word >> 3) & 0x1F) << 11 | fn << 8;
}

RT_INIT uint32_t mech1_read(uint8_t bus, uint8_t dev, uint8_t reg) {
  uint16_t f = rt::save_flags();
  // The address and data ports form a pair, so nothing may use them between the two accesses. The
  // old address goes back before interrupts return.
  rt::cli();
  uint32_t old = rt::inl(0x0CF8);
  rt::outl(0x0CF8, 0x80000000u | uint32_t(bus) << 16 | uint32_t(dev) << 11 | reg);
  uint32_t v = rt::inl(0x0CFC);
  rt::outl(0x0CF8, old);
  rt::restore_flags(f);
  return v;
}

RT_INIT uint16_t find_pci_device(uint16_t id, uint16_t index) {
  uint16_t a = ndis::pci::find_device(kVendor, id, index);
  if (a == ndis::pci::kFail || id != 0x166E) return a;
  // Only ID 0x166E gets here. The low half of the dword at 2Ch is the subsystem vendor; another
  // vendor changes the wording in report but doesn't reject the adapter. The flag is shared by all
  // finds of this ID.
  uint32_t sub;
  if (ndis::pci::read32(a, 0x2C, sub)) return ndis::pci::kFail;
  if (uint16_t(sub) != kVendor) g_subsystemOk = 0;
  return a;
}

// Fills g_found in two passes, by ID through find_device and then by reading configuration space
// directly, and sorts it by location. False means that no adapter was found, and the message is
// already printed.
RT_INIT bool find_adapters() {
  uint16_t last = 0xFFFF;
  bool many = false;  // 16 finds of one ID end the whole search
  for (uint8_t k = 0; kIds[k] && g_found.count < 8 && !many; ++k) {
    uint8_t finds = 0;
    for (uint16_t index = 0; g_found.count < 8; ++index) {
      uint16_t a = find_pci_device(kIds[k], index);
      if (a == ndis::pci::kFail) break;
      record(a, kIds[k]);
      last = a;
      // record has entered both ports, so the index of the second one is passed over.
      if (two_port_id(kIds[k])) ++index;
      // Since add drops repeats, a find_device that kept returning one location would never fill
      // the table; this count ends such a search.
      if (++finds == 16) {
        many = true;
        break;
      }
    }
  }
  if (g_found.count < 8) {
    // The direct scan starts at the device after the last find, 0x0210 after 0x020A for instance,
    // or at bus 0 when the first pass found nothing.
    uint16_t start = last == 0xFFFF ? 0 : uint16_t((last & 0xFFF8) + 8);
    // w is 32 bits wide because a 16-bit counter would wrap to 0 and never reach 0x10000. Steps of
    // 8 visit function 0 of each device.
    for (uint32_t w = start; w < 0x10000 && g_found.count < 8; w += 8) {
      uint32_t id = mech1_read(uint8_t(w >> 8), uint8_t((w >> 3) & 0x1F), 0);
      if (uint16_t(id) != kVendor) continue;
      for (uint8_t k = 0; kIds[k]; ++k)
        if (kIds[k] == uint16_t(id >> 16)) record(uint16_t(w), kIds[k]);
    }
  }
  if (!g_found.count) {
    nl(), msg(11), nl();
    return false;
  }
  // Insertion sort by location. The three arrays must be swapped together, or an entry would lose
  // its ID and port flag. The order decides which adapter choose_adapter tries first.
  for (uint8_t i = 1; i < g_found.count; ++i)
    for (uint8_t j = i; j && g_found.word[j - 1] > g_found.word[j]; --j) {
      uint16_t w = g_found.word[j], id = g_found.id[j];
      uint8_t two = g_found.twoPort[j];
      g_found.word[j] = g_found.word[j - 1], g_found.id[j] = g_found.id[j - 1], g_found.twoPort[j] = g_found.twoPort[j - 1];
      g_found.word[j - 1] = w, g_found.id[j - 1] = id, g_found.twoPort[j - 1] = two;
    }
  return true;
}

// Accepts exactly one numeric parameter within lo..hi, both included. out is written only on
// success, so callers may use it only after true.
RT_INIT bool number_param(FarAddr kw, uint16_t lo, uint16_t hi, uint16_t& out) {
  if (ndis::ini_num_params(kw) != 1) return false;
  FarAddr p = ndis::ini_param(kw, 0);
  if (ndis::ini_param_type(p) != common::PARAM_NUMBER) return false;
  uint32_t v = ndis::ini_param_number(p);
  if (v < lo || v > hi) return false;
  out = uint16_t(v);
  return true;
}

RT_INIT bool string_param(FarAddr kw, char* out, size_t n) {
  out[0] = 0;
  FarAddr p = ndis::ini_param(kw, 0);
  if (p.is_null() || ndis::ini_param_type(p) != common::PARAM_STRING) return false;
  ndis::ini_param_string(p, out, n);
  return true;
}

// Takes exactly 12 hex digits. A bad value doesn't stop INIT: message 14 is printed and
// start_adapter falls back to the adapter's permanent address.
RT_INIT void node_address(FarAddr kw) {
  char s[16];
  bool ok = string_param(kw, s, sizeof s);
  uint8_t a[6] = {};
  for (int i = 0; ok && i < 12; ++i) {
    uint8_t v = hex_value(s[i]);
    if (v == 0xFF) ok = false;
    else a[i / 2] = uint8_t(a[i / 2] << 4 | v);
  }
  // A thirteenth character makes the string too long. The next test refuses an address with the
  // group bit set, since a station address must be an individual one.
  if (ok && s[12]) ok = false;
  if (ok && (a[0] & 1)) ok = false;
  if (!ok) {
    nl(), msg(14), nl();
    g_addressGiven = 0;
    return;
  }
  for (int i = 0; i < 6; ++i) g_address[i] = a[i];
  g_addressGiven = 1;
}

RT_INIT bool fail_with(uint8_t m) {
  nl(), msg(m);
  return false;
}

// Picks this copy's instance number, finds the matching driver section and stores its keywords in
// the g_ variables that choose_adapter and start_adapter read. The protocol manager must be open.
// Keywords that match no name are skipped; most bad values end INIT with a message.
RT_INIT bool process_protocol_ini() {
  char name[9];
  const char* base = "TRM881X$";
  for (int i = 0; i < 9; ++i) name[i] = base[i];
  g_instance = 0;
  for (uint8_t n = 1; n <= 4; ++n) {
    // Replaces the "1", giving TRM881X$ to TRM884X$. A name that opens belongs to a copy already
    // loaded, so the first one that fails to open is ours; with all four taken INIT fails.
    name[5] = char('0' + n);
    uint16_t h;
    if (rt::dos::open(name, 0, h) == 0) {
      rt::dos::close(h);
      continue;
    }
    g_instance = n;
    break;
  }
  if (!g_instance) return fail_with(41);
  FarAddr first;
  uint16_t version;
  if (ndis::pm::get_info(g_pm, first, version)) return fail_with(5);
  g_section = ndis::ini_find_driver_section(first, kDriverNames[g_instance - 1]);
  if (g_section.is_null()) return fail_with(1);
  common::SetDeviceName(trm_devhdr, name);
  for (ndis::KeywordWalk w(g_section); w; w.next()) {
    const FarAddr kw = w.kw;
    char k[16], s[8];
    ndis::ini_keyword_name(kw, k);
    uint16_t v;
    if (same_no_case(k, "NODEADDRESS")) {
      node_address(kw);
    } else if (same_no_case(k, "BUSNUM")) {
      if (!number_param(kw, 0, 255, v)) return fail_with(28);
      g_bus = v;
      // A bus or device number alone means function 0. The test keeps a FUNCNUM or PORTNUM that
      // came earlier in the section, and a later one simply overwrites the 0.
      if (g_func == 0xFFFF) g_func = 0;
    } else if (same_no_case(k, "DEVNUM")) {
      if (!number_param(kw, 0, 31, v)) return fail_with(29);
      g_devnum = v;
      if (g_func == 0xFFFF) g_func = 0;
    } else if (same_no_case(k, "FUNCNUM")) {
      if (!number_param(kw, 0, 7, v)) return fail_with(30);
      g_func = v, g_funcLabel = 0xFF;
    } else if (same_no_case(k, "PORTNUM")) {
      if (!number_param(kw, 0, 7, v)) return fail_with(33);
      g_func = v, g_funcLabel = 0;
    } else if (same_no_case(k, "DUPLEX")) {
      if (!string_param(kw, s, sizeof s)) return fail_with(25);
      if (same_no_case(s, "HALF")) g_duplex = 1;
      else if (same_no_case(s, "FULL")) g_duplex = 2;
      else return fail_with(25);
    } else if (same_no_case(k, "LINESPEED")) {
      if (!number_param(kw, 10, 1000, v)) return fail_with(26);
      g_speed = v;
    } else if (same_no_case(k, "FULLSIZE")) {
      g_fullSize = 1;
    } else if (same_no_case(k, "NOTAGSTATUS")) {
      g_noTag = 1;
    } else if (same_no_case(k, "FIXCHECKSUMOFF")) {
      g_fixOff = 1;
    }
  }
  return true;
}

RT_INIT uint16_t start_chip(uint8_t i) {
  return StartChipFar(cfg_address(g_found.word[i], g_found.twoPort[i]));
}

RT_INIT void print_location(uint16_t bus, uint16_t dev, uint16_t fn) {
  decimal(bus), msg(22), decimal(dev);
  if (fn) msg(g_funcLabel ? 27 : 32), decimal(fn);
}

// Tries the adapter named in PROTOCOL.INI first, then every entry left, in sorted order. On true,
// chosen indexes g_found and that chip has been through start_chip.
RT_INIT bool choose_adapter(uint8_t& chosen) {
  bool named = g_bus != 0xFFFF || g_devnum != 0xFFFF || g_func != 0xFFFF;
  if (named) {
    // Parts not given count as 0. BUSNUM 2, DEVNUM 1, PORTNUM 1 gives 0x0209, which matches the
    // stored 0x020D once its marker bit is cleared.
    uint16_t want = uint16_t((g_bus == 0xFFFF ? 0 : g_bus) << 8 | (g_devnum == 0xFFFF ? 0 : g_devnum) << 3 |
                             (g_func == 0xFFFF ? 0 : g_func & 7));
    bool hit = false;
    for (uint8_t i = 0; i < g_found.count; ++i) {
      uint16_t w = g_found.twoPort[i] ? uint16_t(g_found.word[i] & ~4) : g_found.word[i];
      if (g_found.word[i] == 0xFFFF || w != want) continue;
      hit = true;
      // Result 2 means the adapter is in use, so it leaves the table. Any other result accepts a
      // named adapter here, while the search below demands 0.
      if (start_chip(i) == 2) {
        g_found.word[i] = 0xFFFF;
        nl(), msg(39);
        // With one adapter and no bus named there is nothing to fall back on; otherwise the
        // location is printed and the search below picks another.
        if (g_found.count == 1 && g_bus == 0xFFFF) return false;
        msg(40), print_location(want >> 8, (want >> 3) & 0x1F, want & 7), nl(), nl();
        break;
      }
      chosen = i;
      return true;
    }
    if (!hit) {
      nl(), msg(13), print_location(want >> 8, (want >> 3) & 0x1F, want & 7), nl(), nl();
    }
  }
  for (uint8_t i = 0; i < g_found.count; ++i) {
    if (g_found.word[i] == 0xFFFF) continue;
    uint16_t r = start_chip(i);
    if (r == 0) {
      chosen = i;
      return true;
    }
    // Entries that failed in another way stay in the table, so driver_init still lists them among
    // the adapters not used.
    if (r == 2) g_found.word[i] = 0xFFFF;
  }
  nl(), msg(11), nl();
  return false;
}

RT_INIT void report(uint8_t i) {
  uint16_t id = g_found.id[i];
  if (id == 0x167E || id == 0x164D || id == 0x166D || id == 0x170D) msg(36);
  else if (id == 0x166E) msg(g_subsystemOk ? 36 : 44);
  else if (id == 0x169C || id == 0x169D) msg(45);
  else msg(10);
  if (id == 0x1696) msg(38);
  nl();
  msg(g_dev.overrideAddress ? 37 : 20);
  for (uint8_t b : g_dev.station) hex_byte(b);
  nl();
  uint16_t speed = g_dev.speed;
  if (speed == 10 || speed == 100 || speed == 1000) {
    msg(speed == 10 ? 15 : speed == 100 ? 16 : 17);
    msg(g_dev.duplex == 2 ? 24 : 23);
    // Message 42 appears only if both speed and duplex were given, and not for 1000 on copper.
    // Duplex 3, the setting without a speed, gets message 31 further down.
    if ((g_duplex == 1 || g_duplex == 2) && g_speed && !(g_speed == 1000 && !g_dev.fibre)) msg(42);
  } else {
    msg(18);
  }
  uint16_t w = g_dev.cfgWord;
  msg(4), decimal(g_dev.irq), msg(21), decimal(w >> 8), msg(22), decimal((w >> 3) & 0x1F);
  if (g_found.twoPort[i]) msg(g_funcLabel ? 27 : 32), decimal(w & 3);
  if (g_duplex == 3) nl(), nl(), msg(31);
  nl(), nl();
}

// The DMA memory, locked before the registration (a Bind may come with
// it): the status block and buffers, and the two ring areas (1 KB each in
// the resident part; with FULLSIZE 32 KB and 16 KB behind the image).
RT_INIT bool lock(ndis::vds::Dds& dds, uint8_t& locked, uint16_t seg, uint16_t off, uint32_t len, uint32_t& phys) {
  // Without the DMA services the computed physical address stands. With them, the address the lock
  // returns replaces it, and locked tells dev_init to undo the lock after a failure.
  phys = ndis::vds::physical(seg, off);
  if (!ndis::vds::present()) return true;
  if (ndis::vds::lock(dds, seg, off, len, 6)) return false;
  phys = dds.Physical;
  locked = 1;
  return true;
}

// Locks the data segment from offset 0 up to the break, so one physical base serves the status
// block, the buffers and the small ring areas. It also sets the break address that dev_init
// reports. It needs g_dev.fullSize, so it must follow ChipConfigure.
RT_INIT bool lock_dma() {
  uint16_t ds = rt::data_seg();
  uint16_t top = uint16_t(uintptr_t(__break));
  g_breakSeg = ds, g_breakOff = top;
  if (!lock(g_dds, g_locked, ds, 0, top, g_dmaPhys)) return false;
  g_dmaPhys += uint16_t(uintptr_t(&g_dma));
  if (g_dev.fullSize) {
    // Over the load-time parts behind the break, which DOS gets back: the
    // rings are laid out at Bind, and a Bind is refused until INIT is done.
    uint16_t seg = uint16_t(ds + (uint32_t(top) + 15) / 16);
    // The segment was rounded up to the next paragraph: ds 0x1000 with top 0x5005 gives 0x1501.
    // From there 0xC000 bytes are needed, 32 KB for areaB and 16 KB for areaA, and they must end
    // within the memory DOS granted, if that limit is known.
    uint32_t end = (uint32_t(seg) << 4) + 0xC000;
    if (_rt_dev_memend && end > rt::FarPtr::from_u32(_rt_dev_memend).linear()) return false;
    uint32_t phys;
    if (!lock(g_ddsLarge, g_lockedLarge, seg, 0, 0xC000, phys)) return false;
    g_dev.areaB = Area{rt::FarPtr(seg, 0), phys};
    g_dev.areaA = Area{rt::FarPtr(seg, 0x8000), phys + 0x8000};
    // The break moves behind the rings, so they stay resident.
    g_breakSeg = seg, g_breakOff = 0xC000;
  } else {
    // Takes g_dma's offset off again to get back to the segment's physical base, then adds the
    // ring areas' offset.
    uint32_t phys = g_dmaPhys - uint16_t(uintptr_t(&g_dma)) + uint16_t(uintptr_t(g_ringAreas));
    g_dev.areaA = Area{rt::far_of(g_ringAreas[0]), phys};
    g_dev.areaB = Area{rt::far_of(g_ringAreas[1]), phys + 1024};
  }
  return true;
}

RT_INIT void fill_tables() {
  // Far addresses of resident code: the load segment (DS here; this code
  // runs in a segment of its own).
  ndis::link_mac_tables(t, {trm_sysreq, trm_genreq, trm_xmitchain, trm_xferdata, trm_rcvrelease, trm_indon, trm_indoff},
                        rt::data_seg());
  common::CommChar& cc = t.cc;
  cc.CcSize = sizeof cc;
  cc.CcLvl = 2, cc.CcSpLvl = 0, cc.CcMjrVer = 2, cc.CcMnrVer = 0, cc.CcBindFnc = 1;
  cc.CcUPLevel = 1, cc.CcUIType = 1, cc.CcLPLevel = 0, cc.CcLIType = 0;
  common::MACSpecChar& m = t.msc;
  m.MscSize = 96;
  const char* type = "DIX+802.3";
  for (int i = 0; type[i]; ++i) m.MscType[i] = type[i];
  m.MscStnAdrSz = 0;
  m.MscService = 0x0000DC3Bu;
  m.MscMaxFrame = m.MscTBlkSz = m.MscRBlkSz = 1514;
  m.MscTBufCap = m.MscRBufCap = 1514;
  m.MscVenAdaptDesc = FarOf(kAdapterDescription);
  m.MscTxQDepth = 12;
  m.MscMaxNumDataBlks = 8;
  common::MACSpecStat& s = t.mss;
  s.MssSize = sizeof s;
  // NOT_KEPT marks statistics that the driver doesn't count. The Counter array is filled with it
  // first, and the entries listed in kKept then start from 0.
  s.MssRFLack = s.MssRFErr = s.MssRFMin = s.MssDiagDT = s.MssClearDT = common::NOT_KEPT;
  t.m8.Size = 64, t.m8.Version = 1;
  for (int i = 0; i < 15; ++i) t.m8.Counter[i] = common::NOT_KEPT;
  static const uint8_t kKept[] = {0, 2, 4, 5, 7, 8, 9, 10, 12, 14};
  for (uint8_t k : kKept) t.m8.Counter[k] = 0;
  t.mcb.McbMax = kMcbMax;
}

RT_INIT bool start_adapter() {
  uint8_t i = 0;
  if (!choose_adapter(i)) return false;
  uint16_t word = g_found.word[i];
  // Taken out so that driver_init lists only the adapters this copy doesn't use.
  g_found.word[i] = 0xFFFF;
  // Speed and duplex count only as a pair. DUPLEX alone becomes 3, which is passed on as 0 and
  // reported; LINESPEED alone means half duplex. The order matters little to the result, but both
  // must precede the copy into g_dev.
  if (g_duplex && !g_speed) g_duplex = 3;
  if (g_speed && !g_duplex) g_duplex = 1;
  g_dev.cfgAddress = cfg_address(word, g_found.twoPort[i]);
  g_dev.cfgWord = word;
  g_dev.fullSizeWanted = g_fullSize;
  g_dev.notagStatus = g_noTag;
  g_dev.wantSpeed = g_speed;
  g_dev.wantDuplex = g_duplex == 3 ? 0 : g_duplex;
  // ChipConfigure: the adapter information, the line settings applied
  // once it is read, the PHY set up, the in-use mark.
  uint16_t failed = ChipConfigure();
  g_chipMarked = 1;
  if (failed) return false;
  g_dev.overrideAddress = g_addressGiven;
  for (int k = 0; k < 6; ++k) g_dev.station[k] = g_addressGiven ? g_address[k] : g_dev.permanent[k];
  if (g_dev.irq < 2 || g_dev.irq > 15) {
    nl(), msg(43), nl();
    return false;
  }
  if (HostRingsWithoutProgram()) {
    static const char kHostRings[] RT_INIT_RODATA =
        "On-chip receive program not available: the controller runs with host rings.\r\n";
    Print(kHostRings);
  }
  char name[16];
  ndis::ini_module_name(g_section, name);
  for (int k = 0; k < 16; ++k) t.cc.CcName[k] = name[k];
  g.fixChecksum = !g_fixOff;
  if (!lock_dma()) {
    static const char kNoDma[] RT_INIT_RODATA = "Could not lock the DMA memory.\r\n";
    Print(kNoDma);
    return false;
  }
  // Must be set before the registration, since a Bind can arrive during that call.
  g_dev.adapterState = STATE_NOT_STARTED;
  if (ndis::pm::register_module(g_pm, FarOf(&t.cc))) return false;
  report(i);
  // Comes last, when nothing can fail any more: dev_init's failure path has no step that unhooks
  // the timer.
  HookTimerTick();
  return true;
}

// The processor check comes before anything is opened or touched. After that the order is fixed:
// the adapter table and the keywords must both exist before start_adapter can choose. On false,
// dev_init undoes whatever had been done.
RT_INIT bool driver_init() {
  msg(3), msg(9), nl(), msg(12), nl();
  if (!HasTsc()) {
    static const char kNoTsc[] RT_INIT_RODATA = "This driver needs a processor with a time-stamp counter.\r\n";
    Print(kNoTsc);
    return false;
  }
  fill_tables();
  InitUpper();
  if (ndis::pm::open(g_pm)) {
    // Resets the handle after a failed open, so that dev_init doesn't close it.
    g_pm = 0xFFFF;
    return fail_with(5);
  }
  if (!find_adapters() || !process_protocol_ini() || !start_adapter()) return false;
  ndis::pm::close(g_pm);
  g_pm = 0xFFFF;
  bool first = true;
  // What is left in the table are adapters found but not taken by this copy; message 34 introduces
  // the first and 35 the others.
  for (uint8_t i = 0; i < g_found.count; ++i) {
    uint16_t w = g_found.word[i];
    if (w == 0xFFFF) continue;
    msg(first ? 34 : 35);
    first = false;
    decimal(w >> 8), msg(22), decimal((w >> 3) & 0x1F);
    if (g_found.twoPort[i]) msg(g_funcLabel ? 27 : 32), decimal(w & 3);
    nl();
  }
  return true;
}

}  // namespace
}  // namespace trm

extern "C" RT_INIT uint16_t dev_init(uint32_t req) {
  using namespace trm;
  // Each undo step tests its own flag, so a failure at any stage gives back just what was
  // acquired. The device name is cleared as well, so a failed copy doesn't occupy an instance
  // name.
  if (!driver_init()) {
    if (g_pm != 0xFFFF) ndis::pm::close(g_pm);
    if (g_lockedLarge) ndis::vds::unlock(g_ddsLarge);
    if (g_locked) ndis::vds::unlock(g_dds);
    // The adapter is free again for another copy.
    if (g_chipMarked) ReleaseAdapter();
    common::SetDeviceName(trm_devhdr, "");
    msg(7), nl();
    return 0x800C;
  }
  rt::FarPtr rq = rt::FarPtr::from_u32(req);
  // The break address goes in as segment:offset, segment in the high word. It marks the end of
  // what stays resident, so it has to cover the FULLSIZE rings when they are used.
  rt::far_write32(rq + offsetof(common::InitRequest, BreakAddress), uint32_t(g_breakSeg) << 16 | g_breakOff);
  g.loaded = 1;
  return 0;
}
