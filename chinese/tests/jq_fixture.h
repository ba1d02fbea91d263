// The fixture of the JQ bench tests: JQ.EXE in C:\JQ\ of a fresh machine.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include <jq/kernel_config.h>
#include "vpc/fixture.h"

namespace jqtest {

class JqFixture : public vpc::PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    mkdir("JQ");
    put_file("JQ/JQ.EXE", JQ_EXE);
  }
  vpc::Pc::Result jq(const std::string& args = "") { return run("JQ\\JQ.EXE", args); }
  // Installs with the defaults; the test stops when that fails.
  void Install() {
    auto r = jq();
    ASSERT_TRUE(r.ok()) << r.message << out();
    ASSERT_EQ(exit_code(), 0) << out();
  }
  uint16_t KernelSeg() { return machine().vector(0x10).seg; }
};

// Calls of the display driver the resident kernel was given, made the way
// the kernel makes them.
class DriverCalls : public JqFixture {
 protected:
  void FindDriver() {
    const uint32_t e = uint32_t(KernelSeg()) * 16 + jq::kcfg::kSettings + 69;
    entry_ = vpc::Far{machine().rd16(e + 2), machine().rd16(e)};
  }
  void Call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    machine().set_ax(ax);
    machine().set_bx(bx);
    machine().set_cx(cx);
    machine().set_dx(dx);
    ASSERT_EQ(machine().call_far(entry_), vpc::Stop::Returned);
  }
  void Set(vpc::Reg r, uint32_t v) { machine().set(r, v); }
  // The driver's text field (offset 10h).
  std::string DriverText(size_t n) { return mem_string(uint32_t(entry_.seg) * 16 + 0x10, n); }
  vpc::Far entry_;
};

}  // namespace jqtest
