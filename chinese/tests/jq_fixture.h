// The fixture of the JQ bench tests: JQ.EXE in C:\JQ\ of a fresh machine.
#pragma once
#include <gtest/gtest.h>

#include <string>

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

}  // namespace jqtest
