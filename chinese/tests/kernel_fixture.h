// The fixture of the resident kernel's tests: JQ.EXE in C:\JQ\, the
// kernel's symbols from its ELF file, and calls into the machine from the
// host.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <jq/kernel_config.h>
#include <x86elf/elf32.h>
#include "jq_fixture.h"
#include "vpc/memory_hosts.h"

namespace jqtest {

class KernelTest : public JqFixture {
 protected:
  void SetUp() override {
    JqFixture::SetUp();
    put_file("JQ/JQ.EXE", JQ_EXE);
    options().ext_kb = 3 * 1024;  // the font goes to extended memory
  }
  // The machine with the BIOS's block move, which the font driver uses.
  void Machine() {
    pc();
    if (!ext_) ext_ = std::make_unique<vpc::ExtMove>(machine());
  }
  void Install() {
    Machine();
    JqFixture::Install();
  }
  void TearDown() override {
    ext_.reset();
    JqFixture::TearDown();
  }
  std::unique_ptr<vpc::ExtMove> ext_;
  // The kernel installed under a V86 host: XMS, EMS and the VCPI side
  // that owns the page tables of the text windows.
  struct V86Host {
    explicit V86Host(vpc::Machine& m) : xms(m, {2048, {}}), ems(m, {256, 256, 0xE000, true}), vcpi(m) {}
    vpc::Xms xms;
    vpc::EmsHost ems;
    vpc::VcpiHost vcpi;
  };
  std::unique_ptr<V86Host> InstallUnderV86Host() {
    options().ext_kb = 8 * 1024;
    Machine();
    auto host = std::make_unique<V86Host>(machine());
    Install();
    return host;
  }
  // The kernel's offset of a symbol of its image.
  static uint16_t Sym(const std::string& name) {
    static const auto elf = elf32::File::load(JQ_KERNEL_ELF);
    const elf32::Symbol* s = elf ? elf->find_symbol(name) : nullptr;
    if (!s) ADD_FAILURE() << "no symbol " << name;
    return s ? uint16_t(s->value) : 0;
  }
  uint32_t K(uint16_t off) { return uint32_t(KernelSeg()) * 16 + off; }
  // INT n with AX, BX, CX, DX (and ES) from the host.
  void Int(uint8_t n, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, int es = -1) {
    machine().set_ax(ax);
    machine().set_bx(bx);
    machine().set_cx(cx);
    machine().set_dx(dx);
    if (es >= 0) machine().set(vpc::Reg::ES, uint16_t(es));
    ASSERT_EQ(machine().call_int(n), vpc::Stop::Returned);
  }
  // Every pixel of the 640x480 screen.
  std::vector<uint8_t> Pixels() {
    std::vector<uint8_t> p;
    p.reserve(640 * 480);
    for (unsigned y = 0; y < 480; ++y)
      for (unsigned x = 0; x < 640; ++x) p.push_back(uint8_t(pc().vga().pixel(x, y)));
    return p;
  }
  // The cells (8x18 pixels) where two screens differ, as row*100+column.
  static std::vector<unsigned> Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<unsigned> cells;
    for (unsigned i = 0; i < a.size() && i < b.size(); ++i)
      if (a[i] != b[i]) cells.push_back((i / 640 / 18) * 100 + i % 640 / 8);
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    return cells;
  }
  void Tick(unsigned n = 1) {
    for (unsigned i = 0; i < n; ++i) ASSERT_EQ(machine().call_int(0x08), vpc::Stop::Returned);
  }
  uint8_t DisplayState() {
    Int(0x10, 0xFF03);
    return machine().al();
  }
  void DisplayOn() {
    Int(0x10, 0xDB18, 0, 0, 0);
    Int(0x10, 0x0003);
  }
};

}  // namespace jqtest
