// A machine with the BIOS and a PCI bus, and a small device model for the
// PCI and VDS tests.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "benchtest/blob.h"
#include "vpc/bios.h"
#include "vpc/machine.h"
#include "vpc/pci.h"
#include "vpc/vds.h"

namespace pcitest {

constexpr uint16_t SEG = 0x1000;
constexpr uint32_t RES = 0xF000;
constexpr uint16_t VEN = 0xF00D;

using benchtest::read_blob;

// BAR0: 32 I/O ports (0: status, bit 0 = interrupt requested, any write
// clears it; 4: a scratch dword). BAR1: 4 KB of scratch memory.
class TestDevice : public vpc::PciFunction {
 public:
  explicit TestDevice(uint16_t device, uint32_t cls = 0x020000)
      : PciFunction(VEN, device, cls, 0x21), mem(4096, 0) {
    set_bar(0, {32, true});
    set_bar(1, {4096, false});
    set_interrupt_pin(1);
  }
  uint32_t scratch = 0;
  std::vector<uint8_t> mem;
  unsigned io_reads = 0, io_writes = 0;

 protected:
  uint32_t io_read(int bar, uint32_t off, unsigned) override {
    ++io_reads;
    if (bar == 0 && off == 0) return irq_asserted() ? 1 : 0;
    if (bar == 0 && off == 4) return scratch;
    return 0xFFFFFFFF;
  }
  void io_write(int bar, uint32_t off, unsigned, uint32_t v) override {
    ++io_writes;
    if (bar == 0 && off == 0) set_irq(false);
    if (bar == 0 && off == 4) scratch = v;
  }
  uint32_t mem_read(int, uint32_t off, unsigned size) override {
    uint32_t v = 0;
    for (unsigned k = 0; k < size; ++k) v |= uint32_t(mem[(off + k) & 4095]) << (8 * k);
    return v;
  }
  void mem_write(int, uint32_t off, unsigned size, uint32_t v) override {
    for (unsigned k = 0; k < size; ++k) mem[(off + k) & 4095] = uint8_t(v >> (8 * k));
  }
};

struct Board {
  std::unique_ptr<vpc::Machine> m;
  std::unique_ptr<vpc::Bios> bios;
  std::unique_ptr<vpc::PciBus> bus;
  explicit Board(vpc::PciBus::Options o = {}) {
    m = std::make_unique<vpc::Machine>();
    bios = std::make_unique<vpc::Bios>(*m);
    bus = std::make_unique<vpc::PciBus>(*m, o);
    for (vpc::Reg r : {vpc::Reg::DS, vpc::Reg::ES, vpc::Reg::SS}) m->set(r, SEG);
    m->set(vpc::Reg::ESP, 0xFFFE);
  }
  void load(const char* blob) {
    auto code = read_blob(blob);
    ASSERT_FALSE(code.empty()) << blob;
    m->write(vpc::linear(SEG, 0), code.data(), code.size());
  }
  // Runs from entry k (3 bytes apart) or offset 0 to the exit port.
  void run_ok(uint16_t at) {
    m->jump({SEG, at});
    ASSERT_EQ(m->run(), vpc::Stop::Exited) << m->fault_report();
    ASSERT_EQ(m->debug_exit_code(), 0);
  }
  uint32_t res32(uint32_t off) const { return m->rd32(vpc::linear(SEG, RES + off)); }
  uint16_t res16(uint32_t off) const { return m->rd16(vpc::linear(SEG, RES + off)); }
  uint8_t res8(uint32_t off) const { return m->rd8(vpc::linear(SEG, RES + off)); }
  void set_res16(uint32_t off, uint16_t v) { m->wr16(vpc::linear(SEG, RES + off), v); }
};

}  // namespace pcitest
