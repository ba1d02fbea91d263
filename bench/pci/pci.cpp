// PCI configuration space, the configuration mechanisms, BAR decoding,
// interrupt lines, bus-master DMA and the PCI BIOS.
#include "vpc/pci.h"

#include <algorithm>
#include <stdexcept>

#include "vpc/vds.h"

namespace vpc {
namespace {
// The mask for an access of size bytes, also used as the value of a read nobody answers: size 2
// gives FFFFh. Four bytes are a case of their own because shifting a 32-bit value by 32 is
// undefined.
uint32_t ones(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }
}  // namespace

// ============================================================== PciFunction

PciFunction::PciFunction(uint16_t vendor, uint16_t device, uint32_t class_code, uint8_t revision) {
  // set_config ignores the write masks, so the identity can be stored here whatever the guest may
  // write. The 24-bit class code goes in as a low byte and a word above it: 020000h is stored as
  // 00h and 0200h.
  set_config(pcireg::VENDOR, 2, vendor);
  set_config(pcireg::DEVICE, 2, device);
  set_config(pcireg::REVISION, 1, revision);
  set_config(pcireg::CLASS, 1, class_code & 0xFF);
  set_config(pcireg::CLASS + 1, 2, (class_code >> 8) & 0xFFFF);
  wmask_[pcireg::COMMAND] = 0x47;      // I/O, memory, bus master, parity response
  wmask_[pcireg::COMMAND + 1] = 0x05;  // SERR, interrupt disable
  w1c_[pcireg::STATUS + 1] = 0xF9;     // error bits
  wmask_[pcireg::CACHE_LINE] = 0xFF;
  wmask_[pcireg::LATENCY] = 0xFF;
  wmask_[pcireg::INT_LINE] = 0xFF;
  // The device's own area starts out fully writable; set_writable() narrows it.
  for (unsigned r = 0x40; r < 256; ++r) wmask_[r] = 0xFF;
}

PciFunction::~PciFunction() {
  if (bus_) {
    auto& v = bus_->fns_;
    // Taken off the list before the line is worked out again, so that irq_changed() no longer
    // counts this function. A shared line stays high if another function still asserts it.
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (irq_) {
      irq_ = false;
      bus_->irq_changed(line_);
    }
  }
}

// Sets up a BAR with address 0, so it has to come before add() if the bus is to assign the
// address. Size 0 makes the BAR read as zero and ignore writes.
void PciFunction::set_bar(int i, Bar b) {
  if (i < 0 || i > 5) throw std::invalid_argument("PCI BAR index out of range");
  if (b.size && (b.size & (b.size - 1))) throw std::invalid_argument("PCI BAR size is not a power of two");
  if (b.size && b.size < (b.io ? 4u : 16u)) b.size = b.io ? 4 : 16;
  bars_[size_t(i)] = b;
  unsigned reg = pcireg::BAR0 + 4 * unsigned(i);
  // The writable address bits are those above the size, which is how software sizes a BAR: for 256
  // bytes of I/O the mask is FFFFFF00h, and after writing FFFFFFFFh it reads FFFFFF01h. The low
  // flag bits are outside the mask and survive writes. This works only for powers of two, hence
  // the check above.
  uint32_t mask = b.size ? ~(b.size - 1) & (b.io ? 0xFFFFFFFCu : 0xFFFFFFF0u) : 0;
  uint32_t flags = !b.size ? 0 : b.io ? 1u : (b.prefetchable ? 8u : 0u);
  for (unsigned k = 0; k < 4; ++k) {
    wmask_[reg + k] = uint8_t(mask >> (8 * k));
    cfg_[reg + k] = uint8_t(flags >> (8 * k));
  }
}

// Pins 1 to 4 are INTA to INTD, 0 is none. Call it before add(), which gives no interrupt line to
// a function whose pin is 0.
void PciFunction::set_interrupt_pin(uint8_t pin) { cfg_[pcireg::INT_PIN] = pin > 4 ? 0 : pin; }

void PciFunction::set_subsystem(uint16_t vendor, uint16_t id) {
  set_config(pcireg::SUBSYS_VENDOR, 2, vendor);
  set_config(pcireg::SUBSYS_ID, 2, id);
}

// Changes which bits the guest can write, from 40h up; bytes of the range below that keep the
// masks of the standard header.
void PciFunction::set_writable(unsigned reg, unsigned size, uint32_t mask) {
  for (unsigned k = 0; k < size && reg + k < 256; ++k)
    if (reg + k >= 0x40) wmask_[reg + k] = uint8_t(mask >> (8 * k));
}

// The stored bytes, without asking config_live(). Bytes past the 256-byte space read FFh.
uint32_t PciFunction::config(unsigned reg, unsigned size) const {
  uint32_t v = 0;
  for (unsigned k = 0; k < size; ++k) v |= uint32_t(reg + k < 256 ? cfg_[reg + k] : 0xFF) << (8 * k);
  return v;
}

// The device's own way to store a value: no write masks, no write-one-to-clear and no call of
// config_written().
void PciFunction::set_config(unsigned reg, unsigned size, uint32_t value) {
  for (unsigned k = 0; k < size && reg + k < 256; ++k) cfg_[reg + k] = uint8_t(value >> (8 * k));
}

// The guest's read. A device can supply a live value through config_live(); otherwise the stored
// bytes are returned.
uint32_t PciFunction::config_read(unsigned reg, unsigned size) {
  uint32_t v;
  if (config_live(reg, size, v)) return v & ones(size);
  return config(reg, size);
}

void PciFunction::config_write(unsigned reg, unsigned size, uint32_t value) {
  bool intx = false;
  for (unsigned k = 0; k < size && reg + k < 256; ++k) {
    unsigned r = reg + k;
    uint8_t b = uint8_t(value >> (8 * k));
    uint8_t old = cfg_[r];
    // Bits outside the write mask keep their old value; then bits written as 1 are cleared where
    // w1c_ allows it. With a write mask of 0 and w1c_ F9h, writing 10h over 30h leaves 20h.
    uint8_t nv = uint8_t((old & ~wmask_[r]) | (b & wmask_[r]));
    nv = uint8_t(nv & ~(b & w1c_[r]));
    cfg_[r] = nv;
    // The interrupt disable bit lies in the high byte of the command register, hence the shift by
    // 8. Only a change of it counts, and the line is updated after the loop, when the whole
    // command is stored.
    if (r == pcireg::COMMAND + 1) intx |= (nv ^ old) & (pcireg::CMD_INTX_DISABLE >> 8);
  }
  if (bus_ && intx) bus_->irq_changed(line_);
  // Called last, so the device finds the new register contents; the value passed is the one
  // written, before masking.
  config_written(reg, size, value);
}

// The address without the flag bits. An unused BAR gives 0, which the decoders take as not
// assigned.
uint32_t PciFunction::bar_address(int i) const {
  const Bar& b = bars_[size_t(i)];
  if (!b.size) return 0;
  uint32_t v = config(pcireg::BAR0 + 4 * unsigned(i), 4);
  return b.io ? v & ~3u : v & ~15u;
}

// The status bit follows the device even while the interrupt is disabled in the command register;
// irq_changed() applies the disable. Before add() there is no bus to tell, and add() then picks up
// the state from irq_.
void PciFunction::set_irq(bool asserted) {
  if (irq_ == asserted) return;
  irq_ = asserted;
  if (asserted) cfg_[pcireg::STATUS] |= pcireg::STATUS_INT;
  else cfg_[pcireg::STATUS] &= uint8_t(~pcireg::STATUS_INT);
  if (bus_) bus_->irq_changed(line_);
}

// Fails without touching memory when the function is on no bus or is not a bus master. add()
// enables I/O and memory decoding but not mastering, so the driver has to turn that on.
bool PciFunction::dma_read(uint32_t phys, void* dst, size_t n) {
  return bus_ && bus_master() && bus_->dma_read(phys, dst, n);
}
bool PciFunction::dma_write(uint32_t phys, const void* src, size_t n) {
  return bus_ && bus_master() && bus_->dma_write(phys, src, n);
}

// Defaults for a device that does not override them: reads give all ones, like an address nobody
// decodes, and writes are dropped.
uint32_t PciFunction::io_read(int, uint32_t, unsigned size) { return ones(size); }
void PciFunction::io_write(int, uint32_t, unsigned, uint32_t) {}
uint32_t PciFunction::mem_read(int, uint32_t, unsigned size) { return ones(size); }
void PciFunction::mem_write(int, uint32_t, unsigned, uint32_t) {}
void PciFunction::config_written(unsigned, unsigned, uint32_t) {}
bool PciFunction::config_live(unsigned, unsigned, uint32_t&) { return false; }

// ============================================================== PciBus

PciBus::PciBus(Machine& m, const Options& opt)
    : m_(m), opt_(opt), next_io_(opt.io_base), next_mem_(opt.mem_base) {
  // Both mechanisms have registers in this range, so one pair of handlers serves it and sorts the
  // accesses by port and size.
  if (opt_.mechanism1 || opt_.mechanism2)
    m_.on_io(0xCF8, 0xCFF, [this](uint16_t p, unsigned s) { return cf8_in(p, s); },
             [this](uint16_t p, unsigned s, uint32_t v) { cf8_out(p, s, v); });
  if (opt_.mechanism2)
    m_.on_io(0xC000, 0xCFFF, [this](uint16_t p, unsigned s) { return mech2_in(p, s); },
             [this](uint16_t p, unsigned s, uint32_t v) { mech2_out(p, s, v); });
  // The whole window is claimed once; which function answers is looked up on each access, so
  // moving a BAR needs no new handlers.
  if (opt_.io_size)
    m_.on_io(opt_.io_base, uint16_t(opt_.io_base + opt_.io_size - 1),
             [this](uint16_t p, unsigned s) { return io_in(p, s); },
             [this](uint16_t p, unsigned s, uint32_t v) { io_out(p, s, v); });
  if (opt_.bios) {
    // In front of the present INT 1Ah: a trap that serves AH=B1h and returns
    // through an IRET, and otherwise falls through to a far jump onward.
    Far next = m_.vector(0x1A);
    stub_ = m_.trap_point([this] { bios(); });
    // EAh is a far jump, offset first and then segment, to the handler that was there before.
    uint8_t jmp[5] = {0xEA, uint8_t(next.off), uint8_t(next.off >> 8), uint8_t(next.seg), uint8_t(next.seg >> 8)};
    Far j = m_.rom_code(jmp, sizeof jmp);
    // When bios() returns without jumping, execution goes on right behind the one-byte trap, so
    // the far jump has to start exactly there.
    if (j.seg != stub_.seg || j.off != stub_.off + 1) throw std::logic_error("PCI BIOS stub is not contiguous");
    uint8_t iret = 0xCF;
    iret_ = m_.rom_code(&iret, 1);
    m_.set_vector(0x1A, stub_);
  }
}

PciBus::~PciBus() {
  // The functions are not owned by the bus. Clearing their pointer keeps their later set_irq()
  // calls and destructors from reaching a bus that is gone.
  for (PciFunction* f : fns_) f->bus_ = nullptr;
  // Restored only if the vector still points at the stub; a handler installed later stays in
  // place. The trap is at +0 and the jump opcode at +1, so the offset is at +2 and the segment at
  // +4.
  if (opt_.bios && m_.vector(0x1A) == stub_) {
    // The far jump after the trap holds where INT 1Ah went before.
    m_.set_vector(0x1A, Far{m_.rd16(stub_.linear() + 4), m_.rd16(stub_.linear() + 2)});
  }
}

// Puts a function on the bus, which keeps a pointer to it. Its BARs and interrupt pin must be set
// by now. Without assign, the BAR addresses, command register and interrupt line register are left
// as they are.
void PciBus::add(PciFunction& f, uint8_t bus, uint8_t dev, uint8_t fn, int irq, bool assign) {
  if (dev > 31 || fn > 7) throw std::invalid_argument("PCI device or function number out of range");
  uint8_t devfn = uint8_t(dev << 3 | fn);
  if (find(bus, devfn)) throw std::invalid_argument("PCI slot already taken");
  f.bus_ = this;
  f.busno_ = bus;
  f.devfn_ = devfn;
  // No pin, or an irq outside 0 to 15, gives -1, which irq_changed() ignores.
  f.line_ = f.cfg_[pcireg::INT_PIN] && irq >= 0 && irq < 16 ? irq : -1;
  auto key = [](const PciFunction* p) { return (unsigned(p->busno_) << 8) | p->devfn_; };
  // Kept sorted by bus, device and function, so the BIOS searches count matches in that order,
  // whatever the order of the add() calls.
  fns_.insert(std::upper_bound(fns_.begin(), fns_.end(), &f,
                               [&](const PciFunction* a, const PciFunction* b) { return key(a) < key(b); }),
              &f);
  // Function 0 of a device with several functions says so in its header type.
  for (PciFunction* p : fns_)
    if (p->busno_ == bus && (p->devfn_ >> 3) == dev && (p->devfn_ & 7) == 0)
      for (PciFunction* q : fns_)
        if (q->busno_ == bus && (q->devfn_ >> 3) == dev && (q->devfn_ & 7) != 0) p->cfg_[pcireg::HEADER_TYPE] |= 0x80;

  bool any_io = false, any_mem = false;
  for (int i = 0; i < 6; ++i) {
    const PciFunction::Bar& b = f.bars_[size_t(i)];
    if (!b.size) continue;
    (b.io ? any_io : any_mem) = true;
    if (!assign) continue;
    unsigned reg = pcireg::BAR0 + 4 * unsigned(i);
    uint32_t flags = f.config(reg, 4) & (b.io ? 3u : 15u);
    if (b.io) {
      // Rounded up to a multiple of the size, since the BAR cannot hold lower address bits: with
      // next_io_ 1010h and a size of 20h the base is 1020h.
      uint32_t base = (uint32_t(next_io_) + b.size - 1) & ~(b.size - 1);
      if (base + b.size > uint32_t(opt_.io_base) + opt_.io_size) throw std::runtime_error("PCI I/O window full");
      f.set_config(reg, 4, base | flags);
      next_io_ = uint16_t(base + b.size);
    } else {
      // Memory BARs start on a 4 KB boundary and take up at least 4 KB, so two of them do not
      // share a page: after a 256-byte BAR at E0000000h the next can start at E0001000h. The sums
      // are 64-bit so that they cannot wrap at 4 GB.
      uint32_t align = std::max<uint32_t>(b.size, 0x1000);
      uint64_t base = (uint64_t(next_mem_) + align - 1) & ~uint64_t(align - 1);
      if (base + b.size > uint64_t(opt_.mem_base) + opt_.mem_size) throw std::runtime_error("PCI memory window full");
      f.set_config(reg, 4, uint32_t(base) | flags);
      next_mem_ = uint32_t(base + std::max<uint32_t>(b.size, 0x1000));
    }
  }
  // One mapping covers the memory window for all functions, made when the first one with a memory
  // BAR arrives.
  if (any_mem && !mem_mapped_ && opt_.mem_size) {
    m_.on_mmio(opt_.mem_base, opt_.mem_size, [this](uint32_t a, unsigned s) { return mem_in(a, s); },
               [this](uint32_t a, unsigned s, uint32_t v) { mem_out(a, s, v); });
    mem_mapped_ = true;
  }
  if (assign) {
    uint16_t cmd = uint16_t(f.command() | (any_io ? pcireg::CMD_IO : 0) | (any_mem ? pcireg::CMD_MEM : 0));
    f.set_config(pcireg::COMMAND, 2, cmd);
    // FFh in the interrupt line register tells software that no line is connected.
    f.set_config(pcireg::INT_LINE, 1, f.line_ >= 0 ? uint32_t(f.line_) : 0xFFu);
  }
  if (f.line_ >= 0) {
    // Functions can share a line, which needs level triggering. The update that follows raises the
    // line if the device asserted its interrupt before it was added.
    m_.pic().set_level_triggered(unsigned(f.line_), true);
    irq_changed(f.line_);
  }
}

PciFunction* PciBus::find(uint8_t bus, uint8_t devfn) const {
  for (PciFunction* f : fns_)
    if (f->busno_ == bus && f->devfn_ == devfn) return f;
  return nullptr;
}

uint8_t PciBus::last_bus() const {
  uint8_t b = 0;
  for (PciFunction* f : fns_) b = std::max(b, f->busno_);
  return b;
}

// An empty slot reads as all ones; a vendor ID of FFFFh is how a bus scan sees that nothing is
// there.
uint32_t PciBus::config_read(uint8_t bus, uint8_t devfn, unsigned reg, unsigned size) {
  PciFunction* f = find(bus, devfn);
  return f ? f->config_read(reg, size) : ones(size);
}

void PciBus::config_write(uint8_t bus, uint8_t devfn, unsigned reg, unsigned size, uint32_t v) {
  if (PciFunction* f = find(bus, devfn)) f->config_write(reg, size, v);
}

// ---- interrupts

bool PciBus::irq_level(unsigned line) const { return line < 16 && (levels_ >> line) & 1; }

void PciBus::irq_changed(int line) {
  if (line < 0 || line > 15) return;
  bool level = false;
  for (PciFunction* f : fns_)
    if (f->line_ == line && f->irq_ && !(f->command() & pcireg::CMD_INTX_DISABLE)) level = true;
  if (level == irq_level(unsigned(line))) return;
  levels_ = uint16_t(level ? levels_ | (1u << line) : levels_ & ~(1u << line));
  if (level) m_.raise_irq(unsigned(line));
  else m_.lower_irq(unsigned(line));
}

// ---- decoding

// The decoders look at the BARs and the command register on every access,
// so a change takes effect at once.
PciBus::Hit PciBus::io_hit(uint16_t port) const {
  for (PciFunction* f : fns_) {
    if (!f->io_enabled()) continue;
    for (int i = 0; i < 6; ++i) {
      const PciFunction::Bar& b = f->bars_[size_t(i)];
      if (!b.size || !b.io) continue;
      uint32_t base = f->bar_address(i);
      // Base 0 counts as unassigned. With base 1000h and size 100h, port 10FFh hits at offset FFh
      // and 1100h misses. Where BARs overlap, the first function in bus order wins.
      if (base && port >= base && port - base < b.size) return Hit{f, i, port - base};
    }
  }
  return {};
}

PciBus::Hit PciBus::mem_hit(uint32_t a) const {
  for (PciFunction* f : fns_) {
    if (!f->mem_enabled()) continue;
    for (int i = 0; i < 6; ++i) {
      const PciFunction::Bar& b = f->bars_[size_t(i)];
      if (!b.size || b.io) continue;
      uint32_t base = f->bar_address(i);
      // Compares the distance from the base, because base + size would wrap to 0 for a BAR that
      // ends at 4 GB.
      if (base && a >= base && a - base < b.size) return Hit{f, i, a - base};
    }
  }
  return {};
}

uint32_t PciBus::io_in(uint16_t port, unsigned size) {
  Hit h = io_hit(port);
  return h.f ? h.f->io_read(h.bar, h.off, size) & ones(size) : ones(size);
}
void PciBus::io_out(uint16_t port, unsigned size, uint32_t v) {
  Hit h = io_hit(port);
  if (h.f) h.f->io_write(h.bar, h.off, size, v & ones(size));
}
uint32_t PciBus::mem_in(uint32_t a, unsigned size) {
  Hit h = mem_hit(a);
  return h.f ? h.f->mem_read(h.bar, h.off, size) & ones(size) : ones(size);
}
void PciBus::mem_out(uint32_t a, unsigned size, uint32_t v) {
  Hit h = mem_hit(a);
  if (h.f) h.f->mem_write(h.bar, h.off, size, v & ones(size));
}

// ---- configuration mechanisms

uint32_t PciBus::cf8_in(uint16_t port, unsigned size) {
  // A dword access is needed to reach the address register; smaller ones at CF8h go to the byte
  // registers below.
  if (port == 0xCF8 && size == 4 && opt_.mechanism1) return cf8_;
  if (port >= 0xCFC) {
    if (!opt_.mechanism1 || !(cf8_ & 0x80000000u)) return ones(size);
    // The low bits of the port select the byte within the dword. With 80005810h in cf8_, a word
    // read at CFEh gets register 12h of bus 0, devfn 58h, which is device 11, function 0.
    unsigned reg = (cf8_ & 0xFC) + (port - 0xCFC);
    return config_read(uint8_t(cf8_ >> 16), uint8_t(cf8_ >> 8), reg, size);
  }
  // CF8h-CFBh in bytes: mechanism #2's registers.
  uint32_t v = 0;
  for (unsigned k = 0; k < size; ++k) {
    uint16_t p = uint16_t(port + k);
    uint8_t b = 0xFF;
    if (opt_.mechanism2 && p == 0xCF8) b = cse_;
    if (opt_.mechanism2 && p == 0xCFA) b = forward_;
    v |= uint32_t(b) << (8 * k);
  }
  return v;
}

void PciBus::cf8_out(uint16_t port, unsigned size, uint32_t v) {
  if (port == 0xCF8 && size == 4 && opt_.mechanism1) {
    // Keeps the enable bit, bus, device, function and dword register; bits 24 to 30 and 0 to 1
    // read back as 0.
    cf8_ = v & 0x80FFFFFCu;
    return;
  }
  if (port >= 0xCFC) {
    if (!opt_.mechanism1 || !(cf8_ & 0x80000000u)) return;
    unsigned reg = (cf8_ & 0xFC) + (port - 0xCFC);
    config_write(uint8_t(cf8_ >> 16), uint8_t(cf8_ >> 8), reg, size, v & ones(size));
    return;
  }
  // Taken byte by byte, so a wider write also reaches the registers it covers: a dword at CF8h
  // without mechanism 1 sets both cse_ and forward_.
  for (unsigned k = 0; k < size; ++k) {
    uint16_t p = uint16_t(port + k);
    uint8_t b = uint8_t(v >> (8 * k));
    if (opt_.mechanism2 && p == 0xCF8) cse_ = b;
    if (opt_.mechanism2 && p == 0xCFA) forward_ = b;
  }
}

uint32_t PciBus::mech2_in(uint16_t port, unsigned size) {
  // The high four bits of cse_ switch the window on; while they are 0 it reads as all ones. The
  // device comes from the port and the function from cse_: with cse_ F2h, port C504h is device 5,
  // function 1, register 04h.
  if (!(cse_ & 0xF0)) return ones(size);
  uint8_t devfn = uint8_t(((port >> 8) & 0x0F) << 3 | ((cse_ >> 1) & 7));
  return config_read(forward_, devfn, port & 0xFF, size);
}

void PciBus::mech2_out(uint16_t port, unsigned size, uint32_t v) {
  // Decodes as mech2_in() does; with the window off the write is lost.
  if (!(cse_ & 0xF0)) return;
  uint8_t devfn = uint8_t(((port >> 8) & 0x0F) << 3 | ((cse_ >> 1) & 7));
  config_write(forward_, devfn, port & 0xFF, size, v);
}

// ---- DMA

bool PciBus::dma_read(uint32_t phys, void* dst, size_t n) {
  uint32_t lin = phys;
  // With vds_ set, it decides whether the range is allowed and where it lies. Otherwise the
  // physical address is used as it is and checked against the memory size, in 64 bits so that a
  // range near 4 GB cannot wrap past the test.
  if (vds_) {
    if (!vds_->translate(phys, uint32_t(n), false, lin)) return false;
  } else if (uint64_t(phys) + n > m_.mem_size()) {
    return false;
  }
  m_.read(lin, dst, n);
  return true;
}

bool PciBus::dma_write(uint32_t phys, const void* src, size_t n) {
  uint32_t lin = phys;
  if (vds_) {
    // The true marks a transfer into memory. On failure nothing has been written.
    if (!vds_->translate(phys, uint32_t(n), true, lin)) return false;
  } else if (uint64_t(phys) + n > m_.mem_size()) {
    return false;
  }
  m_.write(lin, src, n);
  return true;
}

// ---- the PCI BIOS

void PciBus::bios() {
  if (m_.ah() != 0xB1) return;  // on to the BIOS's INT 1Ah
  uint8_t code = pcierr::SUCCESSFUL;
  const uint8_t bus = m_.bh(), devfn = m_.bl();
  const unsigned reg = uint16_t(m_.get(Reg::EDI));
  // A register must be a multiple of the size and lie wholly within the 256 bytes: FEh is good for
  // a word but not for a dword, where the highest is FCh.
  auto bad_reg = [&](unsigned size) { return reg > 0x100 - size || reg % size; };
  switch (m_.al()) {
    case 0x01:  // installation check
      m_.set_al(uint8_t((opt_.mechanism1 ? 1 : 0) | (opt_.mechanism2 ? 2 : 0)));
      m_.set_bx(0x0210);
      m_.set_lo(Reg::ECX, last_bus());
      m_.set(Reg::EDX, 0x20494350u);  // "PCI "
      m_.set(Reg::EDI, 0);
      break;
    case 0x02: {  // find device
      uint16_t dev = m_.cx(), ven = m_.dx();
      // The index counts matches, not functions: it goes down only after vendor and device have
      // both matched, so 1 finds the second card of the same kind.
      unsigned index = uint16_t(m_.get(Reg::ESI));
      if (ven == 0xFFFF) {
        code = pcierr::BAD_VENDOR_ID;
        break;
      }
      code = pcierr::DEVICE_NOT_FOUND;
      for (PciFunction* f : fns_)
        if (f->config(pcireg::VENDOR, 2) == ven && f->config(pcireg::DEVICE, 2) == dev && index-- == 0) {
          m_.set_bx(uint16_t(f->busno_ << 8 | f->devfn_));
          code = pcierr::SUCCESSFUL;
          break;
        }
      break;
    }
    case 0x03: {  // find class code
      // The three class bytes are compared together, the programming interface lowest; the index
      // works as in the device search.
      uint32_t cls = m_.get(Reg::ECX) & 0xFFFFFF;
      unsigned index = uint16_t(m_.get(Reg::ESI));
      code = pcierr::DEVICE_NOT_FOUND;
      for (PciFunction* f : fns_)
        if (f->config(pcireg::CLASS, 3) == cls && index-- == 0) {
          m_.set_bx(uint16_t(f->busno_ << 8 | f->devfn_));
          code = pcierr::SUCCESSFUL;
          break;
        }
      break;
    }
    case 0x08: case 0x09: case 0x0A: {  // read configuration byte, word, dword
      unsigned size = m_.al() == 0x08 ? 1 : m_.al() == 0x09 ? 2 : 4;
      if (bad_reg(size)) {
        code = pcierr::BAD_REGISTER_NUMBER;
        break;
      }
      // An empty slot still reports success and returns all ones. The byte and word forms leave
      // the rest of ECX as it was.
      uint32_t v = config_read(bus, devfn, reg, size);
      if (size == 1) m_.set_lo(Reg::ECX, uint8_t(v));
      else if (size == 2) m_.set_cx(uint16_t(v));
      else m_.set(Reg::ECX, v);
      break;
    }
    case 0x0B: case 0x0C: case 0x0D: {  // write configuration byte, word, dword
      unsigned size = m_.al() == 0x0B ? 1 : m_.al() == 0x0C ? 2 : 4;
      if (bad_reg(size)) {
        code = pcierr::BAD_REGISTER_NUMBER;
        break;
      }
      // Goes the same way as a write through the ports, so the write masks and config_written()
      // apply here too.
      config_write(bus, devfn, reg, size, m_.get(Reg::ECX) & ones(size));
      break;
    }
    default:  // B106h special cycles, IRQ routing and the rest
      code = pcierr::FUNC_NOT_SUPPORTED;
      break;
  }
  m_.set_ah(code);
  // The caller's flags are in the INT frame at SS:SP; return through the IRET.
  uint32_t frame = linear(uint16_t(m_.get(Reg::SS)), uint16_t(m_.get(Reg::ESP)));
  uint16_t fl = m_.rd16(frame + 4);
  m_.wr16(frame + 4, uint16_t(code ? fl | flag::CF : fl & ~flag::CF));
  // Leaves through the IRET instead of falling into the far jump, so the earlier INT 1Ah handler
  // does not see a call that was served here.
  m_.jump(iret_);
}

}  // namespace vpc
