// Finding a driver's adapters by scanning PCI configuration space itself:
// through the PCI BIOS when it answers, else through configuration
// mechanism #1 (address port 0CF8h, data port 0CFCh) and then mechanism #2
// (enable register 0CF8h, forward register 0CFAh, space C000h-CFFFh), each
// port mechanism only when its presence test passes. The results go into a
// FoundAdapterTable.
//
//   static const ndis::pcicfg::Id ids[] = {{0x13F0, 0x1021}, {0x1186, 0x4000}};
//   ndis::pcicfg::FoundAdapterTable t;
//   uint8_t rev = ndis::pcicfg::find_adapters(ids, 2, t);   // never fails
//
// A device counts as an adapter when its vendor:device dword is in the
// list and BAR0 is an I/O BAR (low 4 bits 0001b). For each the scan
// enables I/O, memory, bus master and special cycles in the command
// register (keeping parity-error response, and SERR enable on the BIOS
// and #1 roads), raises a latency timer below 80h to 80h (BIOS road), and
// records the I/O base, interrupt line and cache line size. A second
// device with an I/O base already listed is skipped; at 8 the scan stops.
// Only function 0 of devices 0-30 (0-15 on mechanism #2) is looked at.
//
// The port mechanisms are portable code over rt/io.h, so the host tests
// run them against a fake configuration space; the BIOS road is DOS-only
// (in host builds it finds no BIOS unless a test installs one).
#pragma once
#include <stdint.h>

#include <rt/config.h>

namespace ndis::pcicfg {

struct Id {
  uint16_t vendor, device;
};

constexpr uint8_t kMaxAdapters = 8;
constexpr uint8_t kLastBus = 255;
constexpr uint8_t kLastDevice = 30;       // BIOS and mechanism #1
constexpr uint8_t kLastDeviceMech2 = 15;

constexpr uint16_t kMech1Address = 0x0CF8;
constexpr uint16_t kMech1Data = 0x0CFC;
constexpr uint16_t kMech2Enable = 0x0CF8;
constexpr uint16_t kMech2Forward = 0x0CFA;
constexpr uint8_t kMech2EnableValue = 0x20;  // key 2, function 0
constexpr uint16_t kMech2Space = 0xC000;

struct FoundAdapterTable {
  uint16_t count;
  uint16_t ioBase[kMaxAdapters];   // BAR0 with its low 4 bits cleared
  uint8_t cacheLine[kMaxAdapters]; // configuration byte 0Ch after the scan's writes
  uint8_t irq[kMaxAdapters];       // interrupt line (3Ch)
  uint8_t inUse[kMaxAdapters];     // set by adapter selection
};

enum class Road : uint8_t { Bios, Mech1, Mech2 };

// Runs the roads in turn until one finds an adapter; fills t (count may be
// 0) and answers the revision ID of the last matching device scanned (0
// when none). roadUsed, when given, tells which road found them.
uint8_t find_adapters(const Id* ids, uint8_t idCount, FoundAdapterTable& t, Road* roadUsed = nullptr);

// One road alone (find_adapters calls these); appends to t and updates
// *revision for every matching device.
void scan(Road road, const Id* ids, uint8_t idCount, FoundAdapterTable& t, uint8_t* revision);

// Presence tests of the port mechanisms. #1: the address register keeps
// 80000000h written to it (its old value is put back). #2: the enable and
// forward registers read back 0 after 0 is written to them.
bool mech1_present();
bool mech2_present();
// The PCI BIOS answers PCI_BIOS_PRESENT with carry clear, AH 0 and "PCI ".
bool bios_present();

// Configuration dword access on one road: bus, device (function 0),
// register (a multiple of 4). Mechanism #2 expects the space enabled and
// the bus in the forward register (scan does this).
bool read32(Road road, uint8_t bus, uint8_t dev, uint8_t reg, uint32_t& v);

#if !RT_DOS
// Host builds: a fake PCI BIOS for the tests (null: none).
struct HostBios {
  bool (*present)(void* ctx);
  bool (*read)(void* ctx, uint8_t bus, uint8_t dev, uint8_t reg, unsigned size, uint32_t& v);
  bool (*write)(void* ctx, uint8_t bus, uint8_t dev, uint8_t reg, unsigned size, uint32_t v);
  void* ctx;
};
void set_host_bios(const HostBios* b);
#endif

}  // namespace ndis::pcicfg
