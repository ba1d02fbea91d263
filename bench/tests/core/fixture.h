// A machine with the core BIOS and one of the guest test programs of
// tests/core/asm loaded at 1000:0000 (see asm/common.h for the conventions).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "benchtest/blob.h"
#include "vpc/bios.h"
#include "vpc/machine.h"

namespace coretest {

constexpr uint16_t SEG = 0x1000;
constexpr uint32_t RES = 0xF000;

using benchtest::read_blob;

struct Guest {
  std::unique_ptr<vpc::Machine> m;
  std::unique_ptr<vpc::Bios> bios;

  explicit Guest(const char* blob, vpc::Machine::Options o = {}) {
    m = std::make_unique<vpc::Machine>(o);
    bios = std::make_unique<vpc::Bios>(*m);
    auto code = read_blob(blob);
    EXPECT_FALSE(code.empty()) << blob;
    m->write(vpc::linear(SEG, 0), code.data(), code.size());
    for (vpc::Reg r : {vpc::Reg::DS, vpc::Reg::ES, vpc::Reg::SS}) m->set(r, SEG);
    m->set(vpc::Reg::ESP, 0xFFFE);
  }
  vpc::Stop run(int entry) {
    m->jump({SEG, uint16_t(3 * entry)});
    return m->run();
  }
  // Runs an entry and expects it to end through the exit port with code 0.
  void run_ok(int entry) {
    vpc::Stop s = run(entry);
    ASSERT_EQ(s, vpc::Stop::Exited) << m->fault_report();
    ASSERT_EQ(m->debug_exit_code(), 0);
  }
  uint16_t res16(uint32_t off) const { return m->rd16(vpc::linear(SEG, RES + off)); }
  uint8_t res8(uint32_t off) const { return m->rd8(vpc::linear(SEG, RES + off)); }
  void set_res16(uint32_t off, uint16_t v) { m->wr16(vpc::linear(SEG, RES + off), v); }
  vpc::Machine& operator*() { return *m; }
  vpc::Machine* operator->() { return m.get(); }
};

inline std::string hex4(uint16_t v) {
  char b[8];
  snprintf(b, sizeof b, "%04X", v);
  return b;
}

}  // namespace coretest
