// The processor with and without a time-stamp counter: CPUID function 1
// EDX bit 4, and RDTSC running or raising an invalid opcode.
#include <gtest/gtest.h>

#include "vpc/bios.h"
#include "vpc/machine.h"
#include "vpc/pc.h"

namespace {

constexpr uint16_t SEG = 0x1000;
constexpr uint16_t kRdtscAt = 0x17;  // offset of RDTSC in the program below

struct Result {
  int exit;
  uint32_t leaf0_ebx, leaf1_eax, leaf1_edx;
  uint16_t fault_ip;
};

Result run(vpc::Machine& m) {
  static const uint8_t prog[] = {
      0x66, 0x31, 0xC0,                    // 00 xor eax,eax
      0x0F, 0xA2,                          // 03 cpuid
      0x66, 0x89, 0x1E, 0x00, 0xF0,        // 05 mov [F000],ebx
      0x66, 0xB8, 0x01, 0x00, 0x00, 0x00,  // 0A mov eax,1
      0x0F, 0xA2,                          // 10 cpuid
      0x66, 0x89, 0x16, 0x04, 0xF0,        // 12 mov [F004],edx
      0x0F, 0x31,                          // 17 rdtsc
      0x66, 0xA3, 0x08, 0xF0,              // 19 mov [F008],eax
      0xB0, 0x00, 0xE6, 0xF4,              // 1D exit 0
  };
  static const uint8_t ud_handler[] = {
      0x55,                    // push bp
      0x89, 0xE5,              // mov bp,sp
      0x8B, 0x46, 0x02,        // mov ax,[bp+2]: the faulting IP
      0xA3, 0x0C, 0xF0,        // mov [F00C],ax
      0xB0, 0x06, 0xE6, 0xF4,  // exit 6
  };
  m.write(vpc::linear(SEG, 0), prog, sizeof prog);
  m.write(vpc::linear(SEG, 0x100), ud_handler, sizeof ud_handler);
  m.set_vector(6, {SEG, 0x100});
  for (vpc::Reg r : {vpc::Reg::DS, vpc::Reg::SS}) m.set(r, SEG);
  m.set(vpc::Reg::ESP, 0xFFFE);
  m.set(vpc::Reg::EAX, 0x11111111);
  m.jump({SEG, 0});
  vpc::Stop s = m.run();
  EXPECT_EQ(s, vpc::Stop::Exited) << m.fault_report();
  m.set(vpc::Reg::EAX, 0);
  return {m.debug_exit_code(), m.rd32(vpc::linear(SEG, 0xF000)), 0, m.rd32(vpc::linear(SEG, 0xF004)),
          m.rd16(vpc::linear(SEG, 0xF00C))};
}

Result run(bool tsc) {
  vpc::Machine::Options o;
  o.tsc = tsc;
  vpc::Machine m(o);
  vpc::Bios bios(m);
  return run(m);
}

TEST(Tsc, HiddenFromCpuidAndRdtscFaults) {
  Result with = run(true), without = run(false);
  EXPECT_EQ(with.exit, 0) << "RDTSC ran";
  EXPECT_TRUE(with.leaf1_edx & 0x10);
  EXPECT_EQ(without.exit, 6) << "invalid opcode";
  EXPECT_EQ(without.fault_ip, kRdtscAt) << "the handler returns to the RDTSC itself";
  EXPECT_EQ(without.leaf1_edx, with.leaf1_edx & ~0x10u) << "only the time-stamp flag is gone";
  EXPECT_EQ(without.leaf0_ebx, with.leaf0_ebx) << "other functions unchanged";
  EXPECT_NE(with.leaf0_ebx, 0u);
}

TEST(Tsc, PcPassesTheKnobOn) {
  vpc::Pc::Options o;
  o.tsc = false;
  vpc::Pc pc(o);
  EXPECT_EQ(run(pc.machine()).exit, 6);
}

}  // namespace
