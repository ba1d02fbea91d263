// Adapter discovery over the PCI BIOS and configuration mechanisms #1 and
// #2 (see ndis/pcicfg.h).
#include <ndis/config.h>
#include <ndis/pcicfg.h>
#include <rt/io.h>
#if RT_DOS
#include <ndis/pci.h>
#include <rt/regs.h>
#endif

namespace ndis::pcicfg {

namespace {

// Finds the adapters whose ID is in the caller's list, enables them and records their I/O base,
// interrupt line and cache line size. find_adapters tries the PCI BIOS, then mechanism #1, then
// mechanism #2, and goes on only while the table is empty. scan walks the buses and devices and
// hands each one to probe, while read32 and write_command hide which road is in use.
constexpr uint8_t kRegId = 0x00, kRegCommand = 0x04, kRegRevision = 0x08, kRegCacheLine = 0x0C, kRegBar0 = 0x10,
                  kRegIntLine = 0x3C;

#if RT_DOS
// The function bits 0 to 2 stay 0, so this addresses function 0: bus 1, device 3 gives 0118h.
uint16_t bios_addr(uint8_t bus, uint8_t dev) { return uint16_t(bus << 8 | dev << 3); }
#else
// Null until set_host_bios is called; until then the BIOS counts as absent and its reads and
// writes fail.
const HostBios* g_bios;
#endif

bool bios_read(uint8_t bus, uint8_t dev, uint8_t reg, unsigned size, uint32_t& v) {
#if RT_DOS
  uint16_t a = bios_addr(bus, dev);
  if (size == 1) {
    uint8_t b = 0;
    if (ndis::pci::read8(a, reg, b)) return false;
    v = b;
    return true;
  }
  return ndis::pci::read32(a, reg, v) == 0;
#else
  return g_bios && g_bios->read(g_bios->ctx, bus, dev, reg, size, v);
#endif
}

bool bios_write(uint8_t bus, uint8_t dev, uint8_t reg, unsigned size, uint32_t v) {
#if RT_DOS
  uint16_t a = bios_addr(bus, dev);
  if (size == 2) return ndis::pci::write16(a, reg, uint16_t(v)) == 0;
  return ndis::pci::write32(a, reg, v) == 0;
#else
  return g_bios && g_bios->write(g_bios->ctx, bus, dev, reg, size, v);
#endif
}

uint32_t mech1_address(uint8_t bus, uint8_t dev, uint8_t reg) {
  // Bit 31 enables the configuration cycle, and the register is rounded down to a dword. Bus 0,
  // device 3, register 10h gives 80001810h.
  return 0x80000000u | uint32_t(bus) << 16 | uint32_t(dev) << 11 | (reg & 0xFCu);
}

uint16_t mech2_port(uint8_t dev, uint8_t reg) { return uint16_t(kMech2Space + dev * 0x100u + reg); }

bool write_command(Road road, uint8_t bus, uint8_t dev, uint32_t old) {
  switch (road) {
    case Road::Bios:
      // Keeps parity response (bit 6) and SERR# (bit 8) as they were and turns on I/O, memory, bus
      // mastering and special cycles. The upper half goes out as 0 because status bits are cleared
      // by writing 1 to them.
      return bios_write(bus, dev, kRegCommand, 4, (old & 0x0140u) | 0x000Fu);
    case Road::Mech1:
      rt::outl(kMech1Address, mech1_address(bus, dev, kRegCommand));
      rt::outl(kMech1Data, (old & 0x0140u) | 0x000Fu);
      return true;
    case Road::Mech2:
      rt::outw(mech2_port(dev, kRegCommand), uint16_t((old & 0x0040u) | 0x000Fu));
      return true;
  }
  return false;
}

bool listed(const Id* ids, uint8_t n, uint32_t id) {
  for (uint8_t i = 0; i < n; ++i)
    if ((uint32_t(ids[i].device) << 16 | ids[i].vendor) == id) return true;
  return false;
}

// One device; answers false when the table is full (the scan stops).
bool probe(Road road, uint8_t bus, uint8_t dev, const Id* ids, uint8_t idCount, FoundAdapterTable& t,
           uint8_t* revision) {
  uint32_t v;
  // True means that the scan goes on, not that a device was found; the same holds for the other
  // early returns.
  if (!read32(road, bus, dev, kRegId, v) || !listed(ids, idCount, v)) return true;
  uint32_t bar;
  // The low four bits must be 0001, an I/O base aligned to 16 ports: E001h is taken as E000h,
  // while E005h or a memory base is skipped.
  if (!read32(road, bus, dev, kRegBar0, bar) || (bar & 0xF) != 0x1) return true;
  uint16_t io = uint16_t(bar & 0xFFF0u);
  uint32_t line;
  bool ok = road == Road::Bios ? bios_read(bus, dev, kRegIntLine, 1, line) : read32(road, bus, dev, kRegIntLine, line);
  if (!ok) return true;
  uint32_t cmd;
  if (!read32(road, bus, dev, kRegCommand, cmd) || !write_command(road, bus, dev, cmd)) return true;
  uint32_t rev;
  if (!read32(road, bus, dev, kRegRevision, rev)) return true;
  if (revision) *revision = uint8_t(rev);
  uint32_t cl;
  if (road == Road::Bios) {
    if (!bios_read(bus, dev, kRegCacheLine, 4, cl)) return true;
    // The second byte is the latency timer. Below 80h it is raised to 80h and the cache line size
    // beside it is kept: 2008h becomes 8008h.
    if (uint8_t(cl >> 8) < 0x80 && !bios_write(bus, dev, kRegCacheLine, 2, (cl & 0xFFu) | 0x8000u)) return true;
  }
  if (!read32(road, bus, dev, kRegCacheLine, cl)) return true;
  for (uint16_t i = 0; i < t.count; ++i)
    if (t.ioBase[i] == io) return true;
  uint16_t k = t.count;
  t.ioBase[k] = io;
  t.irq[k] = uint8_t(line);
  t.cacheLine[k] = uint8_t(cl);
  t.inUse[k] = 0;
  t.count = uint16_t(k + 1);
  // Filling the last slot answers false, which ends both loops in scan.
  return t.count < kMaxAdapters;
}

}  // namespace

#if !RT_DOS
void set_host_bios(const HostBios* b) { g_bios = b; }
#endif

NDIS_INIT_ONLY bool bios_present() {
#if RT_DOS
  rt::Regs r;
  r.ax = 0xB101;
  r.edi = 0;
  rt::intr<0x1A>(r);
  // A clear carry alone proves little, as a BIOS that does not know the call may leave it clear;
  // AH and the signature in EDX must agree too.
  return !r.cf() && r.ah == 0 && r.edx == 0x20494350u;
#else
  return g_bios && g_bios->present(g_bios->ctx);
#endif
}

NDIS_INIT_ONLY bool mech1_present() {
  uint16_t f = rt::save_flags();
  rt::cli();
  // The address register is read first and put back after the test, with interrupts off so that
  // nothing else uses it in between.
  uint32_t old = rt::inl(kMech1Address);
  rt::outl(kMech1Address, 0x80000000u);
  bool ok = rt::inl(kMech1Address) == 0x80000000u;
  rt::outl(kMech1Address, old);
  rt::restore_flags(f);
  return ok;
}

NDIS_INIT_ONLY bool mech2_present() {
  uint16_t f = rt::save_flags();
  rt::cli();
  rt::outb(kMech2Enable, 0);
  rt::outb(kMech2Forward, 0);
  bool ok = rt::inb(kMech2Enable) == 0 && rt::inb(kMech2Forward) == 0;
  rt::restore_flags(f);
  return ok;
}

NDIS_INIT_ONLY bool read32(Road road, uint8_t bus, uint8_t dev, uint8_t reg, uint32_t& v) {
  switch (road) {
    case Road::Bios:
      return bios_read(bus, dev, reg, 4, v);
    case Road::Mech1:
      rt::outl(kMech1Address, mech1_address(bus, dev, reg));
      v = rt::inl(kMech1Data);
      return true;
    case Road::Mech2: {
      uint16_t p = mech2_port(dev, reg);
      uint32_t hi = rt::inw(uint16_t(p + 2));
      v = hi << 16 | rt::inw(p);
      return true;
    }
  }
  return false;
}

NDIS_INIT_ONLY void scan(Road road, const Id* ids, uint8_t idCount, FoundAdapterTable& t, uint8_t* revision) {
  // probe stores at t.count without a check of its own, so a full table must be turned away here.
  if (t.count >= kMaxAdapters) return;
  uint8_t last = road == Road::Mech2 ? kLastDeviceMech2 : kLastDevice;
  if (road == Road::Mech2) {
    // Only the two mechanism #2 registers are written: a dword at 0CF8h
    // would also reach 0CF9h, which many chipsets of that kind decode as
    // their reset control register.
    rt::outb(kMech2Enable, 0);
    rt::outb(kMech2Enable, kMech2EnableValue);
  }
  bool more = true;
  for (unsigned bus = 0; more && bus <= kLastBus; ++bus) {
    if (road == Road::Mech2) rt::outb(kMech2Forward, uint8_t(bus));
    for (uint8_t dev = 0; more && dev <= last; ++dev) more = probe(road, uint8_t(bus), dev, ids, idCount, t, revision);
  }
  // Closes the configuration window, so that its ports reach ordinary I/O again.
  if (road == Road::Mech2) rt::outb(kMech2Enable, 0);
}

NDIS_INIT_ONLY uint8_t find_adapters(const Id* ids, uint8_t idCount, FoundAdapterTable& t, Road* roadUsed) {
  t.count = 0;
  for (uint8_t i = 0; i < kMaxAdapters; ++i) {
    t.ioBase[i] = 0;
    t.cacheLine[i] = t.irq[i] = t.inUse[i] = 0;
  }
  uint8_t rev = 0;
  Road used = Road::Bios;
  if (bios_present()) scan(Road::Bios, ids, idCount, t, &rev);
  if (t.count == 0 && mech1_present()) {
    used = Road::Mech1;
    scan(Road::Mech1, ids, idCount, t, &rev);
  }
  if (t.count == 0 && mech2_present()) {
    used = Road::Mech2;
    scan(Road::Mech2, ids, idCount, t, &rev);
  }
  // This is the last road tried, whether or not it found anything; t.count tells if there is an
  // adapter.
  if (roadUsed) *roadUsed = used;
  return rev;
}

}  // namespace ndis::pcicfg
