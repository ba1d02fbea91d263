// PCI for the virtual PC: configuration space, the configuration mechanisms
// at the ports, the PCI BIOS on INT 1Ah, BAR decoding, level-triggered
// interrupt lines and bus-master DMA.
//
// A PciFunction is one function of a device: a 256-byte configuration space
// with the standard header (vendor, device, class, command and status, BARs
// that size themselves as the hardware does, interrupt line and pin) and
// hooks for a device model: its I/O and memory BARs decode to io_read/
// io_write and mem_read/mem_write while the command register enables them,
// set_irq() drives its INTx pin, dma_read/dma_write reach guest memory
// through the bus (and the Vds translation, when one is attached).
//
// The PciBus plays the host bridge and the BIOS's part of it:
//  - configuration mechanism #1 (dword address at CF8h, data at CFCh-CFFh in
//    bytes, words or dwords) and, when enabled, mechanism #2 (CSE byte at
//    CF8h, forward register at CFAh, space at C000h-CFFFh);
//  - the PCI BIOS (INT 1Ah AH=B1h: B101h present, B102h find device, B103h
//    find class code, B106h special cycle (unsupported), B108h-B10Dh read
//    and write configuration bytes, words and dwords), chained in front of
//    the BIOS's own INT 1Ah, so every other function still reaches it;
//  - power-on configuration of each added function: BARs placed in the
//    bridge's I/O and memory windows, I/O and memory decoding enabled, the
//    interrupt line register set to the IRQ it is routed to, and that IRQ
//    switched to level triggering in the ELCR;
//  - the interrupt lines: an IRQ is asserted while any function routed to it
//    asserts its pin (and has not set Interrupt Disable), so two devices
//    share a line.
// BARs decode only inside the bridge's windows (the I/O window, by default
// E000h-EFFFh, and the memory window above RAM); a BAR moved outside them
// reaches nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vpc/machine.h"

namespace vpc {

class PciBus;
class Vds;

namespace pcierr {
constexpr uint8_t SUCCESSFUL = 0x00, FUNC_NOT_SUPPORTED = 0x81, BAD_VENDOR_ID = 0x83,
                  DEVICE_NOT_FOUND = 0x86, BAD_REGISTER_NUMBER = 0x87, SET_FAILED = 0x88,
                  BUFFER_TOO_SMALL = 0x89;
}

// Standard configuration registers.
namespace pcireg {
constexpr unsigned VENDOR = 0x00, DEVICE = 0x02, COMMAND = 0x04, STATUS = 0x06, REVISION = 0x08,
                   CLASS = 0x09, CACHE_LINE = 0x0C, LATENCY = 0x0D, HEADER_TYPE = 0x0E, BAR0 = 0x10,
                   SUBSYS_VENDOR = 0x2C, SUBSYS_ID = 0x2E, ROM = 0x30, CAPABILITIES = 0x34,
                   INT_LINE = 0x3C, INT_PIN = 0x3D;
constexpr uint16_t CMD_IO = 1, CMD_MEM = 2, CMD_MASTER = 4, CMD_INTX_DISABLE = 0x400;
constexpr uint16_t STATUS_INT = 8;
}

class PciFunction {
 public:
  struct Bar {
    uint32_t size = 0;  // a power of two (I/O: 4..256, memory: 16 and up); 0 = not implemented
    bool io = true;
    bool prefetchable = false;
  };
  PciFunction(uint16_t vendor, uint16_t device, uint32_t class_code, uint8_t revision = 0);
  virtual ~PciFunction();
  PciFunction(const PciFunction&) = delete;
  PciFunction& operator=(const PciFunction&) = delete;

  // ---- set up before PciBus::add ----
  void set_bar(int i, Bar b);                    // i = 0..5
  void set_interrupt_pin(uint8_t pin);           // 1 = INTA# .. 4 = INTD#, 0 = none
  void set_subsystem(uint16_t vendor, uint16_t id);
  // Bits of a device-specific register (40h-FFh) that software may change;
  // all of them by default.
  void set_writable(unsigned reg, unsigned size, uint32_t mask);

  // ---- configuration space, as the bus reads and writes it ----
  uint32_t config_read(unsigned reg, unsigned size);
  void config_write(unsigned reg, unsigned size, uint32_t value);
  // The stored bytes, without side effects (for tests and models).
  uint32_t config(unsigned reg, unsigned size) const;
  void set_config(unsigned reg, unsigned size, uint32_t value);

  uint16_t command() const { return uint16_t(config(pcireg::COMMAND, 2)); }
  bool io_enabled() const { return command() & pcireg::CMD_IO; }
  bool mem_enabled() const { return command() & pcireg::CMD_MEM; }
  bool bus_master() const { return command() & pcireg::CMD_MASTER; }
  const Bar& bar(int i) const { return bars_[size_t(i)]; }
  uint32_t bar_address(int i) const;  // base the BAR holds now (without its flag bits)

  // ---- for device models ----
  void set_irq(bool asserted);        // the INTx pin's level
  bool irq_asserted() const { return irq_; }
  // Bus-master access to guest memory at a physical (bus) address. Without
  // bus mastering enabled nothing is transferred and false is returned.
  bool dma_read(uint32_t phys, void* dst, size_t n);
  bool dma_write(uint32_t phys, const void* src, size_t n);
  PciBus* bus() const { return bus_; }
  uint8_t bus_number() const { return busno_; }
  uint8_t devfn() const { return devfn_; }

 protected:
  // Accesses to an enabled BAR: `off` from the BAR's base.
  virtual uint32_t io_read(int bar, uint32_t off, unsigned size);
  virtual void io_write(int bar, uint32_t off, unsigned size, uint32_t value);
  virtual uint32_t mem_read(int bar, uint32_t off, unsigned size);
  virtual void mem_write(int bar, uint32_t off, unsigned size, uint32_t value);
  // After software wrote a configuration register (standard handling done).
  virtual void config_written(unsigned reg, unsigned size, uint32_t value);
  // Before a read: a model may supply a live value for its own registers.
  virtual bool config_live(unsigned reg, unsigned size, uint32_t& value);

 private:
  friend class PciBus;
  uint8_t cfg_[256] = {};
  uint8_t wmask_[256] = {};   // writable bits
  uint8_t w1c_[256] = {};     // write-one-to-clear bits
  Bar bars_[6];
  bool irq_ = false;
  PciBus* bus_ = nullptr;
  uint8_t busno_ = 0, devfn_ = 0;
  int line_ = -1;  // the IRQ the pin is routed to
};

class PciBus {
 public:
  struct Options {
    bool mechanism1 = true;
    bool mechanism2 = false;
    bool bios = true;               // the PCI BIOS on INT 1Ah
    uint16_t io_base = 0xE000, io_size = 0x1000;            // I/O window for BARs
    uint32_t mem_base = 0xFEB00000u, mem_size = 0x00100000u;  // memory window for BARs
  };
  // Destroy it before the Machine (it gives INT 1Ah back). Functions still
  // plugged in are left without a bus.
  PciBus(Machine& m, const Options& opt);
  explicit PciBus(Machine& m) : PciBus(m, Options{}) {}
  ~PciBus();
  PciBus(const PciBus&) = delete;
  PciBus& operator=(const PciBus&) = delete;

  // Plugs a function in at bus/device/function, routes its pin to `irq`
  // (-1: not connected) and configures it as a BIOS at power-on would
  // (assign = false leaves BARs and the command register at zero).
  void add(PciFunction& f, uint8_t bus, uint8_t dev, uint8_t fn = 0, int irq = -1, bool assign = true);
  PciFunction* find(uint8_t bus, uint8_t devfn) const;
  uint8_t last_bus() const;

  // Configuration cycles as the bridge runs them; no device: all ones.
  uint32_t config_read(uint8_t bus, uint8_t devfn, unsigned reg, unsigned size);
  void config_write(uint8_t bus, uint8_t devfn, unsigned reg, unsigned size, uint32_t v);

  // Bus-master DMA: physical (bus) address to guest memory, through the VDS
  // translation when one is attached, identity otherwise.
  void attach_vds(Vds* v) { vds_ = v; }
  Vds* vds() const { return vds_; }
  bool dma_read(uint32_t phys, void* dst, size_t n);
  bool dma_write(uint32_t phys, const void* src, size_t n);

  Machine& machine() { return m_; }
  const Options& options() const { return opt_; }
  bool irq_level(unsigned line) const;  // the line as the bus drives it now

 private:
  friend class PciFunction;
  void bios();
  void irq_changed(int line);
  uint32_t io_in(uint16_t port, unsigned size);
  void io_out(uint16_t port, unsigned size, uint32_t v);
  uint32_t cf8_in(uint16_t port, unsigned size);
  void cf8_out(uint16_t port, unsigned size, uint32_t v);
  uint32_t mech2_in(uint16_t port, unsigned size);
  void mech2_out(uint16_t port, unsigned size, uint32_t v);
  uint32_t mem_in(uint32_t a, unsigned size);
  void mem_out(uint32_t a, unsigned size, uint32_t v);
  struct Hit {
    PciFunction* f = nullptr;
    int bar = -1;
    uint32_t off = 0;
  };
  Hit io_hit(uint16_t port) const;
  Hit mem_hit(uint32_t a) const;

  Machine& m_;
  Options opt_;
  std::vector<PciFunction*> fns_;  // ordered by bus, device, function
  Vds* vds_ = nullptr;
  uint32_t cf8_ = 0;               // mechanism #1 address
  uint8_t cse_ = 0, forward_ = 0;  // mechanism #2
  uint16_t next_io_;
  uint32_t next_mem_;
  bool mem_mapped_ = false;
  uint16_t levels_ = 0;            // lines driven high
  Far stub_{}, iret_{};
};

}  // namespace vpc
