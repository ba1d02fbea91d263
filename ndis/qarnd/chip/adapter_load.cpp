// The adapter at load: discovery on the PCI bus, the frame buffers and
// descriptor rings carved from the resident heap and made visible to
// bus-master DMA, and the start (chip set-up, link wait, interrupt hook,
// receive buffers). Load-time code: it lies in the driver's load-time
// segment and reaches the resident side (adapter.cpp) through gates.
#include <ndis/irq.h>
#include <ndis/pci.h>
#include <ndis/stack.h>
#include <rt/config.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <core/core.h>
#include <rt/regs.h>

#include "chip/ctx.h"
#include "core/core.h"

extern "C" {
extern ndis::irq::Hook qarnd_adapter_hook;
extern char qarnd_irq_stack_area[];
}

namespace qarnd::chip {

// The resident side (adapter.cpp).
extern FrameDesc* g_frames;
extern uint16_t g_frameCount;
common::FarAddr isr_address();

namespace {

// ---- initialisation only ----

#ifndef QARND_OEM
#define QARND_OEM 0
#endif

struct __attribute__((packed)) PciId {
  uint16_t vendor, device, subVendor, subId;
};
struct __attribute__((packed)) PciIdTable {
  char marker[6];
#if QARND_OEM
  PciId ids[4];
#else
  PciId ids[17];
#endif
};
#define ANY(d) {VENDOR, d, 0xFFFF, 0xFFFF}
#if QARND_OEM
constexpr uint16_t VENDOR = 0x1186;
RT_INIT_DATA volatile PciIdTable g_pciIds = {{'P', 'c', 'I', '_', 'i', 'D'},
                                             {ANY(0x4C00), ANY(0x4B00), ANY(0x4B01), {0, 0, 0, 0}}};
#else
constexpr uint16_t VENDOR = 0x11AB;
RT_INIT_DATA volatile PciIdTable g_pciIds = {
    {'P', 'c', 'I', '_', 'i', 'D'},
    {ANY(0x4320), ANY(0x4360), ANY(0x4361), ANY(0x4362), ANY(0x4350), ANY(0x4351), ANY(0x4340), ANY(0x4341),
     ANY(0x4342), ANY(0x4343), ANY(0x4344), ANY(0x4345), ANY(0x4346), ANY(0x4347), ANY(0x4363), ANY(0x4352),
     {0, 0, 0, 0}}};
#endif
#undef ANY

struct __attribute__((packed)) OemConf {
  char marker[8];
  uint16_t word;
};
RT_INIT_DATA volatile OemConf g_oemConf = {{'O', 'E', 'M', '_', 'C', 'o', 'n', 'f'}, QARND_OEM ? 0 : 1};

constexpr unsigned kFound = 10;
struct Found {
  uint16_t addr, io;
  uint8_t irq;
};
RT_INIT_DATA Found g_found[kFound];
RT_INIT_DATA uint16_t g_foundCount;

RT_INIT_RODATA const char kNotEnabled[] = "Controller I/O ports not enabled.";
RT_INIT_RODATA const char kMultiple[] = "Multiple Controller I/O port configuration.";
RT_INIT_RODATA const char kNoIo[] = "Controller I/O port config. error.";
RT_INIT_RODATA const char kNotFound[] = "Specified Controller not found.";
RT_INIT_RODATA const char kNone[] = "No Controller found.";
RT_INIT_RODATA const char kAlready[] = "Cannot search for link, already loaded.";
RT_INIT_RODATA const char kNoLink[] = "No Controller has a link.";
RT_INIT_RODATA const char kBoth[] = "Please specify both the bus and device number.";
RT_INIT_RODATA const char kRxCount[] = "Invalid number of rx buffers specified.";
RT_INIT_RODATA const char kTxCount[] = "Invalid number of tx buffers specified.";
RT_INIT_RODATA const char kTotal[] = "Invalid total number of rx tx buffers specified.";
RT_INIT_RODATA const char kMemory[] = "Out of memory.";
RT_INIT_RODATA const char kLock[] = "Unable to lock DMA region.";
RT_INIT_RODATA const char kInit[] = "Module init failed.";
RT_INIT_RODATA const char kPortLink[] = "No link on designated port.";
RT_INIT_RODATA const char kDefaultName[] = "Ethernet Controller";

// PCI configuration registers and bits the discovery reads.
enum : uint16_t {
  CFG_COMMAND = 0x04,          // command register
  CFG_BAR0 = 0x10, CFG_BAR5 = 0x24,  // the base address registers
  CFG_SUBVENDOR = 0x2C, CFG_SUBSYSTEM = 0x2E,
  CFG_IRQ_LINE = 0x3C,
  CFG_VPD_ADDR = 0x52,         // vital product data: address, bit 15 = data ready
  CFG_VPD_DATA = 0x54,         // the four bytes at that address
};
enum : uint16_t { CMD_IO = 0x0001, CMD_BUS_MASTER = 0x0004 };  // command register bits
constexpr uint32_t BAR_IO = 0x01;             // an I/O base address register
constexpr uint32_t BAR_IO_BASE = 0xFF00;      // of it, the 256-byte window's base
constexpr unsigned BAR_TYPE_SHIFT = 1;        // memory BAR: type in bits 2-1,
constexpr uint32_t BAR_TYPE_64 = 2;           // 2 = 64 bits wide
constexpr uint16_t VPD_READY = 0x8000;
constexpr uint8_t VPD_ID_STRING = 0x82;       // the identifier-string tag
constexpr uint16_t kAnyId = 0xFFFF;           // PciIdTable: any subsystem
constexpr uint16_t kWantAny = 0xFFFF, kWantLink = 0xFFFE;  // wanted adapter: any, the first with link

// The I/O configuration of a device: its I/O base and IRQ, or a message.
RT_INIT const char* check_io(uint16_t addr, uint16_t& io, uint8_t& irq) {
  uint16_t cmd = 0;
  if (ndis::pci::read16(addr, CFG_COMMAND, cmd)) return kNoIo;
  bool have = false;
  for (uint16_t reg = CFG_BAR0; reg <= CFG_BAR5; reg = uint16_t(reg + 4)) {
    uint32_t v = 0;
    if (ndis::pci::read32(addr, reg, v)) break;
    if (v & BAR_IO) {
      if (have) return kMultiple;
      have = true;
      io = uint16_t(v & BAR_IO_BASE);
    } else if (((v >> BAR_TYPE_SHIFT) & 3) == BAR_TYPE_64) {
      reg = uint16_t(reg + 4);  // a 64-bit memory BAR takes the next one too
    }
  }
  if (!have) return kNoIo;
  if (!(cmd & CMD_IO)) return kNotEnabled;
  if (ndis::pci::read8(addr, CFG_IRQ_LINE, irq)) return kNoIo;
  // A line the BIOS left unassigned (FFh, or 0, the timer's) names no
  // interrupt of the PIC: hooking it would take some other vector (FFh
  // would land on 67h).
  if (irq == 0 || irq > 15) return kNoIo;
  return nullptr;
}

RT_INIT bool subsystem_matches(const volatile PciId& e, uint16_t addr) {
  uint16_t sv = 0, sid = 0;
  if (ndis::pci::read16(addr, CFG_SUBVENDOR, sv) || ndis::pci::read16(addr, CFG_SUBSYSTEM, sid)) return false;
  if (e.subVendor == kAnyId && e.subId == kAnyId) return true;
  return e.subVendor == sv && (e.subId == kAnyId || e.subId == sid);
}

// Whether another copy drives the adapter at io: it is the adapter of the
// copy whose DLI answered, or its chip has an interrupt mask set (a
// started adapter always has; reset and stopped ones have none).
RT_INIT bool driven(uint16_t io, uint16_t skipIo) {
  if (skipIo && io == skipIo) return true;
  return rt::inl(uint16_t(io + R_MASK)) != 0;
}

RT_INIT const char* find_adapters(uint16_t wanted, uint16_t skipIo) {
  g_foundCount = 0;
  for (unsigned e = 0; g_pciIds.ids[e].vendor; ++e) {
    const volatile PciId& id = g_pciIds.ids[e];
    for (uint16_t index = 0; index < kFound; ++index) {
      uint16_t addr = ndis::pci::find_device(id.vendor, id.device, index);
      if (addr == ndis::pci::kFail) break;
      if (!subsystem_matches(id, addr)) continue;
      uint16_t io = 0;
      uint8_t irq = 0;
      if (const char* m = check_io(addr, io, irq)) return m;
      if (driven(io, skipIo)) continue;  // another copy drives this one
      bool wantedOne = wanted < kWantLink && (addr & 0xFFF8) == wanted;
      if (wanted < kWantLink && !wantedOne) continue;
      if (g_foundCount < kFound) g_found[g_foundCount++] = Found{addr, io, irq};
      if (wanted != kWantLink) return nullptr;  // the wanted one, or any
    }
  }
  if (g_foundCount) return nullptr;
  return wanted < kWantLink ? kNotFound : kNone;
}

RT_INIT void read_name(uint16_t addr, char* out) {
  uint8_t vpd[128];
  bool ok = true;
  for (uint16_t a = 0; a < 128 && ok; a = uint16_t(a + 4)) {
    ok = ndis::pci::write16(addr, CFG_VPD_ADDR, a) == 0;
    uint32_t t0 = TickClock();
    uint16_t flag = 0;
    while (ok) {
      if (ndis::pci::read16(addr, CFG_VPD_ADDR, flag)) ok = false;
      else if (flag & VPD_READY) break;
      else if (TickClock() - t0 > 18) ok = false;
    }
    uint32_t d = 0;
    if (ok && ndis::pci::read32(addr, CFG_VPD_DATA, d)) ok = false;
    for (unsigned k = 0; k < 4; ++k) vpd[a + k] = uint8_t(d >> (8 * k));
  }
  unsigned n = 0;
  if (ok && vpd[0] == VPD_ID_STRING) {
    unsigned len = vpd[1] | unsigned(vpd[2]) << 8;
    if (len > 80) len = 80;
    if (len > 125) len = 125;
    for (; n < len && vpd[3 + n]; ++n) out[n] = char(vpd[3 + n]);
  }
  if (!n)
    for (; kDefaultName[n]; ++n) out[n] = kDefaultName[n];
  out[n] = 0;
}

RT_INIT void* carve(uint16_t size, uint16_t align, bool& failed) {
  void* p = ResidentAllocAligned(size, align);
  if (!p) failed = true;
  return p;
}

RT_INIT const char* allocate_buffers(const Settings& s) {
  uint16_t R = s.rx_bufs, T = s.tx_bufs;
  if (R < 1 || R > 3) return kRxCount;
  if (T < 1 || T > 3) return kTxCount;
  if (R + T > 4) return kTotal;
  uint16_t n = uint16_t(R + T);
  bool failed = false;
  auto* frames = static_cast<FrameDesc*>(carve(uint16_t(n * sizeof(FrameDesc)), 4, failed));
  auto* rx = failed ? nullptr : static_cast<RingDesc*>(carve(uint16_t((R + 1) * sizeof(RingDesc)), 32, failed));
  auto* tx = failed ? nullptr : static_cast<RingDesc*>(carve(uint16_t(n * sizeof(RingDesc)), 32, failed));
  auto* areas = failed ? nullptr : static_cast<uint8_t*>(carve(uint16_t(n * kFrameArea), 8, failed));
  // The second generation's list areas and status list, in one 4 KB page.
  g_ctx.ioBase = g_adapter.ioBase;
  uint8_t id = rd8(R_CHIPID);
  ListBlock* lists = nullptr;
  if (!failed && id >= CHIP_B3 && id <= CHIP_B7)
    lists = static_cast<ListBlock*>(carve(sizeof(ListBlock), sizeof(ListBlock), failed));
  if (failed) return kMemory;

  // The DMA region: from the first receive descriptor to the heap top.
  uint32_t phys = 0, size = 0;
  if (!hw::map_dma(rx, ResidentHeapTop(), phys, size)) return kLock;
  g_adapter.dmaPhys = phys;
  g_adapter.dmaSize = size;
  g_adapter.rxBuffers = R;
  g_adapter.txBuffers = T;

  // Frame descriptors with their areas, and the two rings.
  g_frames = frames;
  g_frameCount = n;
  for (uint16_t i = 0; i < n; ++i) {
    FrameDesc& f = frames[i];
    uint8_t* b = reinterpret_cast<uint8_t*>(&f);
    for (unsigned k = 0; k < sizeof f; ++k) b[k] = 0;
    uint8_t* a = areas + uint32_t(i) * kFrameArea;
    f.data = hw::far_of(a);
    f.phys = hw::phys(a);
  }
  InitRings(rx, R, tx, n, rx + R);
  g_ctx.lists = nullptr;
  if (lists) InitLists(lists);
  g_ctx.rxWanted = R;
  return nullptr;
}

RT_INIT bool port_allowed(char letter, unsigned port) {
  return letter == 'L' || (letter == 'A' && port == 0) || (letter == 'B' && port == 1);
}

}  // namespace

uint8_t g_quiet RT_INIT_DATA;

RT_INIT FrameDesc* load_frames(uint16_t& count) {
  count = g_frameCount;
  return g_frames;
}

RT_INIT const char* SelectAdapter(const Settings& s, uint8_t otherDli) {
  if (s.bus_given != s.dev_given) return kBoth;
  // The address holds a bus below 256 and a device below 32: a larger
  // number names no adapter (cut to its low bits it would name another).
  if (s.bus_given && (s.bus > 0xFF || s.dev > 31)) return kNotFound;
  uint16_t wanted = kWantAny;
  if (s.bus_given) wanted = uint16_t((s.bus & 0xFF) << 8 | (s.dev & 31) << 3);
  else if (s.link_search) wanted = kWantLink;
  g_adapter.portLetter = s.port;

  // 1-2. Another copy refuses the link search; its adapter is never taken.
  if (wanted == kWantLink && otherDli) return kAlready;
  if (const char* m = find_adapters(wanted, hw::other_copy_io(otherDli))) return m;

  // 3. Link search: every adapter set up, then the first one with link.
  unsigned chosen = 0;
  if (wanted == kWantLink) {
    g_adapter.portLetter = 'L';
    bool ok[kFound] = {};
    for (unsigned i = 0; i < g_foundCount; ++i) {
      g_ctx.ioBase = g_found[i].io;
      uint16_t w = 0;
      if (ndis::pci::read16(g_found[i].addr, CFG_COMMAND, w) == 0)
        ndis::pci::write16(g_found[i].addr, CFG_COMMAND, uint16_t(w | CMD_BUS_MASTER));
      ok[i] = InitStage(g_ctx, 0) == 0 && InitStage(g_ctx, 1) == 0 && InitStage(g_ctx, 2) == 0;
    }
    uint16_t saved = rt::save_flags();
    rt::sti();
    uint32_t t0 = TickClock(), dot = t0;
    bool found = false;
    while (!found && TickClock() - t0 < 127) {
      for (unsigned i = 0; i < g_foundCount && !found; ++i) {
        if (!ok[i]) continue;
        g_ctx.ioBase = g_found[i].io;
        if (LinkSpeed()) chosen = i, found = true;
      }
      if (found) break;
      hw::idle();
      uint32_t now = TickClock();
      if (now - dot >= 8) {
        FormatPrint(".");
        dot = now;
      }
    }
    rt::restore_flags(saved);
    if (!found) return kNoLink;
  }

  // 4. Name and configuration of the chosen adapter.
  const Found& f = g_found[chosen];
  g_adapter.pciAddress = f.addr;
  read_name(f.addr, g_adapter.name);
  uint16_t io = 0;
  uint8_t irq = 0;
  if (const char* m = check_io(f.addr, io, irq)) return m;
  g_adapter.ioBase = io;
  g_adapter.irq = irq;
  g_ctx.ioBase = io;
  uint16_t cmd = 0;
  if (ndis::pci::read16(f.addr, CFG_COMMAND, cmd) == 0 && !(cmd & CMD_BUS_MASTER))
    ndis::pci::write16(f.addr, CFG_COMMAND, uint16_t(cmd | CMD_BUS_MASTER));  // bus master: the rings are in our memory
  FormatPrint("Using:\n %s\n in Bus %d Device %d. ", g_adapter.name, f.addr >> 8, (f.addr >> 3) & 31);

  // 5. Buffers and rings.
  return allocate_buffers(s);
}

RT_INIT const char* StartAdapter(const Settings& s) {
  Context& c = g_ctx;
  c.ioBase = g_adapter.ioBase;
  c.oem = uint8_t(g_oemConf.word);
  uint16_t saved = rt::save_flags();

  // 1. Chip set-up, with the connection type of a copper adapter.
  bool ok = InitStage(c, 0) == 0 && InitStage(c, 1) == 0;
  if (ok && c.copper && s.contype[0])
    for (unsigned p = 0; p < c.ports; ++p) ApplyContype(c.port[p], s.contype);
  if (ok && s.have_netaddr)
    for (unsigned p = 0; p < c.ports; ++p)
      for (unsigned k = 0; k < 6; ++k) c.port[p].current[k] = s.netaddr[k];
  ok = ok && InitStage(c, 2) == 0;
  if (!ok) return kInit;

  // 2. A one-port adapter has no port B.
  char letter = g_adapter.portLetter ? g_adapter.portLetter : 'L';
  if (c.ports == 1 && letter == 'B') letter = 'A';

  // 4-5. RAM split, then every port started through the event queue.
  for (unsigned p = 0; p < c.ports; ++p) DivideChipRam(c, p, c.ports == 2);
  for (unsigned p = 0; p < c.ports; ++p) QueueEvent(EV_HARDWARE, HE_START, p, 0);
  RunEvents();

  // 6. Link wait on a two-port adapter.
  unsigned active = 0;
  if (c.ports == 2) {
    rt::sti();
    uint32_t t0 = TickClock();
    bool found = false;
    uint32_t events = c.gen2 ? IS_EVENTS2 : IS_EVENTS1;
    while (!found && TickClock() - t0 < 126) {
      uint32_t src = rd32(R_SOURCE);
      if (src != IS_GONE && (src & events)) {
        ChipEvents(src);
        RunEvents();
      }
      for (unsigned p = 0; p < 2 && !found; ++p)
        if (c.port[p].linkUp && port_allowed(letter, p)) active = p, found = true;
      if (!found) hw::idle();
    }
    rt::cli();
    if (!found && letter != 'L') {
      StopAdapter();
      rt::restore_flags(saved);
      return kPortLink;
    }
    letter = active ? 'B' : 'A';
    FormatPrint("Active port: %c.\n", letter);
  } else {
    letter = 'A';
    FormatPrint("\n");
  }
  c.activePort = uint8_t(active);
  g_adapter.activePort = uint8_t(active);
  g_adapter.portLetter = letter;

  // 3. Station addresses of the active port.
  for (unsigned k = 0; k < 6; ++k) {
    g_adapter.permanent[k] = c.port[active].permanent[k];
    g_adapter.current[k] = c.port[active].current[k];
  }

  // 7. Interrupt line and chip mask.
  rt::cli();
  // The pattern shows how deep the first level (the top 512 bytes) is
  // used; the levels below hold the load road's buffers while INIT runs.
  ndis::stack::fill(qarnd_irq_stack_area + 2 * 512, 512, "STK STK ");
  ndis::irq::hook(qarnd_adapter_hook, g_adapter.irq, isr_address(), !QARND_OEM);
  c.mask = WantedMask();

  // 8. Receive buffers on the ring, queues started.
  c.started = 1;
  StartQueues(active);
  PostReceiveBuffers(g_frames, g_adapter.rxBuffers < g_frameCount ? g_adapter.rxBuffers : g_frameCount);
  g_adapter.linkSpeed = ReportedSpeed(active);
  wr32(R_MASK, c.mask);
  rt::restore_flags(saved);
  return nullptr;
}

}  // namespace qarnd::chip
