// INT dispatch through the vector table, IRET and flags, hooking and
// chaining, services, host calls into the guest, faults and shadows.
#include "fixture.h"

using namespace vpc;
using namespace coretest;

namespace {

void service60(Machine& m, bool through_int = true) {
  m.set_service(0x60, [&m, through_int] {
    EXPECT_TRUE(m.in_rom_service());
    EXPECT_EQ(m.current_vector(), 0x60);
    if (through_int) EXPECT_EQ(m.get(Reg::EFLAGS) & flag::IF, 0u) << "INT clears IF";
    if (m.ax() == 0) {
      m.set_cf(false);
      m.set_zf(false);
    } else {
      m.set_ax(m.ax() + 1);
      m.set_cf(true);
      m.set_zf(true);
    }
  });
}

TEST(Interrupts, ServiceFlagsReachTheCallerThroughIret) {
  Guest g(BLOB_INTS);
  service60(*g);
  g.run_ok(0);
  uint16_t f1 = g.res16(0), f2 = g.res16(4);
  EXPECT_EQ(g.res16(2), 0x1235);
  EXPECT_TRUE(f1 & flag::CF);
  EXPECT_TRUE(f1 & flag::ZF);
  EXPECT_TRUE(f1 & flag::IF) << "IRET restores IF";
  EXPECT_FALSE(f2 & flag::CF);
  EXPECT_FALSE(f2 & flag::ZF);
  EXPECT_FALSE(g->in_rom_service());
}

TEST(Interrupts, GuestHandlerSeesRealModeFrame) {
  Guest g(BLOB_INTS);
  g.run_ok(1);
  uint16_t inside = g.res16(0), pushed = g.res16(6), after = g.res16(10);
  EXPECT_EQ(g.res16(2), g.res16(8)) << "return IP is the instruction after INT";
  EXPECT_EQ(g.res16(4), SEG) << "return CS";
  EXPECT_FALSE(inside & flag::IF);
  EXPECT_FALSE(inside & flag::TF);
  EXPECT_TRUE(inside & flag::DF) << "DF is kept";
  EXPECT_TRUE(pushed & flag::IF);
  EXPECT_TRUE(after & flag::IF);
}

TEST(Interrupts, HookChainsToOldHandlerWithPushfCallFar) {
  Guest g(BLOB_INTS);
  service60(*g);
  g.run_ok(2);
  EXPECT_EQ(g.res16(4), 2) << "the hook ran for both calls";
  EXPECT_EQ(g.res16(2), 6);
  EXPECT_TRUE(g.res16(0) & flag::CF) << "CF from the service through the chained frame";
  EXPECT_EQ(g.res16(6), 7);
}

TEST(Interrupts, RomVectorReachableByFarCall) {
  Guest g(BLOB_INTS);
  service60(*g, false);
  EXPECT_EQ(g->vector(0x60), g->rom_vector(0x60));
  g.run_ok(3);
  EXPECT_EQ(g.res16(2), 8);
  EXPECT_TRUE(g.res16(0) & flag::CF);
}

TEST(Interrupts, VectorsStartAtDistinctRomStubs) {
  Machine m;
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(m.vector(uint8_t(v)), m.rom_vector(uint8_t(v)));
    EXPECT_EQ(m.rom_vector(uint8_t(v)).seg, 0xF000);
    if (v) EXPECT_NE(m.rom_vector(uint8_t(v)).off, m.rom_vector(uint8_t(v - 1)).off);
  }
  m.set_vector(0x60, {0x1234, 0x5678});
  EXPECT_EQ(m.vector(0x60), (Far{0x1234, 0x5678}));
  EXPECT_EQ(m.rd16(0x180), 0x5678);
  EXPECT_EQ(m.rd16(0x182), 0x1234);
}

// Host calls into the guest, nested: INT 60h's service far-calls guest code
// that does INT 61h, whose service calls INT 62h handled by guest code.
TEST(Interrupts, CallFarAndCallIntNest) {
  Machine m;
  // 1000:0000  fn:   mov cx, 0x1111; int 61h; add cx, 1; retf
  // 1000:0010  h62:  mov dx, 0x6262; iret
  // 1000:0020  main: int 60h; out F4h, al
  const uint8_t fn[] = {0xB9, 0x11, 0x11, 0xCD, 0x61, 0x83, 0xC1, 0x01, 0xCB};
  const uint8_t h62[] = {0xBA, 0x62, 0x62, 0xCF};
  const uint8_t main_[] = {0xCD, 0x60, 0xB0, 0x00, 0xE6, 0xF4};
  m.write(0x10000, fn, sizeof fn);
  m.write(0x10010, h62, sizeof h62);
  m.write(0x10020, main_, sizeof main_);
  m.set_vector(0x62, {0x1000, 0x10});
  std::vector<std::string> order;
  m.set_service(0x60, [&] {
    uint16_t sp = uint16_t(m.get(Reg::ESP));
    order.push_back("60 in");
    EXPECT_EQ(m.call_far({0x1000, 0}), Stop::Returned);
    EXPECT_EQ(uint16_t(m.get(Reg::ESP)), sp) << "stack balanced after call_far";
    EXPECT_EQ(m.current_vector(), 0x60);
    order.push_back("60 out cx=" + hex4(m.cx()) + " dx=" + hex4(m.dx()));
  });
  m.set_service(0x61, [&] {
    order.push_back("61 in cx=" + hex4(m.cx()));
    EXPECT_EQ(m.current_vector(), 0x61);
    EXPECT_EQ(m.call_int(0x62), Stop::Returned);
    order.push_back("61 out dx=" + hex4(m.dx()));
    m.set_cx(0x2000);
  });
  m.set(Reg::SS, 0x2000);
  m.set(Reg::ESP, 0x1000);
  m.jump({0x1000, 0x20});
  ASSERT_EQ(m.run(), Stop::Exited) << m.fault_report();
  EXPECT_EQ(order, (std::vector<std::string>{"60 in", "61 in cx=1111", "61 out dx=6262",
                                             "60 out cx=2001 dx=6262"}));
  EXPECT_EQ(m.get(Reg::ESP), 0x1000u);
}

TEST(Interrupts, CallFarFromTheHostAndUnbalancedReturn) {
  Machine m;
  const uint8_t add1[] = {0x40, 0xCB};        // inc ax; retf
  const uint8_t bad[] = {0xCA, 0x02, 0x00};   // retf 2: returns with SP 2 too high
  m.write(0x10000, add1, sizeof add1);
  m.write(0x10010, bad, sizeof bad);
  m.set(Reg::SS, 0x2000);
  m.set(Reg::ESP, 0x1000);
  m.set_ax(41);
  Far before{uint16_t(m.get(Reg::CS)), uint16_t(m.get(Reg::EIP))};
  EXPECT_EQ(m.call_far({0x1000, 0}), Stop::Returned);
  EXPECT_EQ(m.ax(), 42);
  EXPECT_EQ((Far{uint16_t(m.get(Reg::CS)), uint16_t(m.get(Reg::EIP))}), before);
  EXPECT_EQ(m.call_far({0x1000, 0x10}), Stop::Fault);
  EXPECT_NE(m.fault_report().find("unbalanced"), std::string::npos) << m.fault_report();
}

struct FaultCase {
  int entry;
  const char* what;
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, ReportNamesWhatAndWhere) {
  Guest g(BLOB_FAULTS);
  Stop s = g.run(GetParam().entry);
  ASSERT_EQ(s, Stop::Fault);
  std::string r = g->fault_report();
  EXPECT_NE(r.find(GetParam().what), std::string::npos) << r;
  EXPECT_NE(r.find("1000:" + hex4(g.res16(0))), std::string::npos) << r;
  EXPECT_NE(r.find("EAX="), std::string::npos) << r;
  EXPECT_NE(r.find("last instructions"), std::string::npos) << r;
}

INSTANTIATE_TEST_SUITE_P(Core, Faults,
                         ::testing::Values(FaultCase{0, "divide error"}, FaultCase{1, "invalid opcode"},
                                           FaultCase{2, "null"}, FaultCase{4, "while entering a fault handler"}));

TEST(Interrupts, DivideErrorHandlerResumes) {
  Guest g(BLOB_FAULTS);
  g.run_ok(3);
  EXPECT_EQ(g.res16(0), 2);
}

TEST(Interrupts, SoftwareIntToUnservicedVectorReturns) {
  Machine m;
  const uint8_t code[] = {0xB8, 0x34, 0x12, 0xCD, 0x77, 0xCD, 0x50, 0xB0, 0x00, 0xE6, 0xF4};
  m.write(0x10000, code, sizeof code);
  m.jump({0x1000, 0});
  EXPECT_EQ(m.run(), Stop::Exited) << m.fault_report();
  EXPECT_EQ(m.ax(), 0x1200);
}

// Shadows: entry, and whether the pending IRQ is raised by the service
// directly (IF=0 case) or by a timer between the two instructions.
TEST(Interrupts, StiShadowDelaysIrqOneInstruction) {
  Guest g(BLOB_SHADOW);
  g->set_service(0x60, [&] { g->raise_irq(3); g->lower_irq(3); });
  g->io_write(0x21, 1, g->io_read(0x21, 1) & ~0x08);
  g.run_ok(0);
  EXPECT_EQ(g.res16(2), g.res16(6)) << "taken after the instruction following STI";
  EXPECT_EQ(g.res8(4), 1);
}

class SsShadow : public ::testing::TestWithParam<int> {};

TEST_P(SsShadow, IrqBetweenSsLoadAndNextInstructionWaits) {
  Guest g(BLOB_SHADOW);
  g->io_write(0x21, 1, g->io_read(0x21, 1) & ~0x08);
  Machine& m = *g;
  // Fire IRQ 3 at the boundary just after MOV/POP SS: the service returns
  // through the stub's IRET (1 instruction), then MOV/POP SS (2nd).
  m.set_service(0x60, [&m] {
    uint64_t t = m.now_ns() + 2 * 10;
    m.add_timer(t, [&m] { m.raise_irq(3); m.lower_irq(3); });
  });
  g.run_ok(GetParam());
  EXPECT_EQ(g.res16(2), g.res16(6)) << "taken after the instruction following the SS load";
}

INSTANTIATE_TEST_SUITE_P(Core, SsShadow, ::testing::Values(1, 2));

TEST(Interrupts, MaskedIrqWaitsForUnmask) {
  Guest g(BLOB_SHADOW);
  g->set_service(0x60, [&] { g->raise_irq(3); g->lower_irq(3); });
  g.run_ok(3);
  EXPECT_EQ(g.res16(2), g.res16(6)) << "taken right after the OUT that unmasked it";
  EXPECT_EQ(g.res8(4), 1);
  EXPECT_EQ(g->pic().isr(), 0) << "handler sent EOI";
}

}  // namespace

namespace {

// ROM entries other than vectors: a far entry that pops its arguments
// (RETF n) and returns CF in FLAGS, an IRET entry installed as a vector, and
// a trap point whose service redirects the guest.
TEST(RomEntries, FarEntryPopsArgumentsAndReturnsFlags) {
  Machine m;
  uint16_t a = 0, b = 0;
  Far far = m.add_far_entry(
      [&] {
        EXPECT_TRUE(m.in_rom_service());
        uint32_t sp = linear(uint16_t(m.get(Reg::SS)), uint16_t(m.get(Reg::ESP)));
        b = m.rd16(sp + 4);  // pushed last
        a = m.rd16(sp + 6);
        m.set_ax(uint16_t(a - b));
        m.set_cf(true);
      },
      4);
  Far iret = m.add_iret_entry([&] { m.set_bx(0xBEEF); m.set_cf(true); });
  m.set_vector(0x66, iret);
  // push 9; push 4; call far F000:xxxx; jnc fail; mov cx, sp; clc; int 66h; jnc fail; out F4h, al; fail: hlt
  uint8_t code[] = {0x6A, 0x09, 0x6A, 0x04, 0x9A, uint8_t(far.off), uint8_t(far.off >> 8), 0x00, 0xF0,
                    0x73, 0x0A, 0x89, 0xE1, 0xF8, 0xCD, 0x66, 0x73, 0x03, 0xE6, 0xF4, 0xF4, 0xF4};
  m.write(0x10000, code, sizeof code);
  m.set(Reg::SS, 0x2000);
  m.set(Reg::ESP, 0x1000);
  m.jump({0x1000, 0});
  ASSERT_EQ(m.run(), Stop::Exited) << m.fault_report();
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(m.ax(), 5);
  EXPECT_EQ(m.cx(), 0x1000) << "RETF 4 removed the arguments";
  EXPECT_EQ(m.bx(), 0xBEEF);
  EXPECT_FALSE(m.in_rom_service());
}

TEST(RomEntries, TrapPointServiceMayRedirect) {
  Machine m;
  const uint8_t mov_ax[] = {0xB8, 0x11, 0x11};  // runs after the trap unless redirected
  const uint8_t out_[] = {0xE6, 0xF4};
  Far t = m.trap_point([&] {
    if (m.bx() == 1) m.jump({0x1000, 0x10});  // skip the MOV
  });
  Far c = m.rom_code(mov_ax, 3);
  m.rom_code(out_, 2);
  ASSERT_EQ(c.off, t.off + 1);
  const uint8_t at10[] = {0xE6, 0xF4};
  m.write(0x10010, at10, 2);
  m.set_ax(0);
  m.set_bx(0);
  m.jump(t);
  ASSERT_EQ(m.run(), Stop::Exited) << m.fault_report();
  EXPECT_EQ(m.ax(), 0x1111);
  m.set_ax(0);
  m.set_bx(1);
  m.jump(t);
  ASSERT_EQ(m.run(), Stop::Exited) << m.fault_report();
  EXPECT_EQ(m.ax(), 0) << "the service's CS:IP won";
}

// A hardware interrupt nobody handles still gets its EOI, so lower lines
// keep working; IRQ 9 is handed on to INT 0Ah as on an AT.
TEST(RomEntries, UnhandledIrqsAreAcknowledged) {
  Machine m;
  bool int0a = false;
  m.set_service(0x0A, [&] {
    int0a = true;
    m.pic().isr() & 4 ? m.io_write(0x20, 1, 0x62) : void();
  });
  const uint8_t code[] = {0xFB, 0x90, 0x90, 0x90, 0xE6, 0xF4};  // sti; nop x3; out F4h, al
  m.write(0x10000, code, sizeof code);
  m.io_write(0x21, 1, 0x00);
  m.io_write(0xA1, 1, 0x00);
  m.raise_irq(5);
  m.lower_irq(5);
  m.raise_irq(9);
  m.lower_irq(9);
  m.jump({0x1000, 0});
  ASSERT_EQ(m.run(), Stop::Exited) << m.fault_report();
  EXPECT_EQ(m.pic().isr(), 0);
  EXPECT_EQ(m.pic().irr() & 0x0220, 0);
  EXPECT_TRUE(int0a);
}

}  // namespace
