// Every kind of entry frame, entered from outside the program with all
// registers, FS/GS, the direction flag and a foreign SS:SP chosen by the
// test, and compared after: FRAMES.COM stays resident with one frame of
// each kind, and the test calls them through the bench (INT, far call, the
// 8259, re-entry from a service while a frame is active).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "probe_layout.h"
#include "vpc/fixture.h"

namespace {

using namespace frames;
using vpc::Far;
using vpc::Stop;

// The registers a handler found in its record.
Cpu from_record(const rt::Frame& f) {
  Cpu c{};
  c.eax = f.eax;
  c.ebx = f.ebx;
  c.ecx = f.ecx;
  c.edx = f.edx;
  c.esi = f.esi;
  c.edi = f.edi;
  c.ebp = f.ebp;
  c.ds = f.ds;
  c.es = f.es;
  c.fs = f.fs;
  c.gs = f.gs;
  c.flags = f.flags & kFlagMask;
  return c;
}

Cpu without_stack(Cpu c) {
  c.esp = 0;
  c.ss = 0;
  return c;
}

// Each test runs with the tiny-model probe (CS = DS) and with the
// small-model one (separate code and data segments).
class FramesTest : public vpc::PcTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    options().check = true;
    old61_ = machine().add_iret_entry([this] { on_old61(); });
    machine().set_vector(0x61, old61_);
    machine().set_service(0x64, [this] { on_call_back(); });
    std::string file = GetParam();
    std::string name = file.substr(file.rfind('/') + 1);
    vpc::Pc::Result r = run_blob(file, name);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(r.exit_code, 0);
    Far v = machine().vector(0x66);
    seg_ = v.seg;
    machine().read(v.linear(), &info_, sizeof info_);
    ASSERT_EQ(std::string(info_.magic, 4), "FRMS");
    code_seg_ = info_.code_seg;
    if (name == "FRAMES.EXE") {
      ASSERT_NE(code_seg_, seg_) << "the small model has its own data segment";
    }
    // Foreign stacks: three regions of free memory above the program.
    for (const vpc::Mcb& b : mcbs())
      if (b.owner == 0 && b.size >= 0x3000 && b.data() > seg_) {
        free_seg_ = b.data();
        break;
      }
    ASSERT_NE(free_seg_, 0);
  }

  void TearDown() override {
    std::string v;
    for (const std::string& s : machine().check_violations()) v += s + "\n";
    EXPECT_EQ(v, "");
    PcTest::TearDown();
  }

  uint16_t stack_seg(int i) const { return uint16_t(free_seg_ + 0x1000 * i); }

  probe::Seen seen(probe::Kind k) {
    probe::Seen s;
    machine().read(vpc::linear(seg_, info_.seen + k * sizeof(probe::Seen)), &s, sizeof s);
    return s;
  }
  rt::FrameStack stack_words() {
    rt::FrameStack w;
    machine().read(vpc::linear(seg_, info_.stack), &w, sizeof w);
    return w;
  }
  Far entry(probe::Kind k) const { return Far{code_seg_, info_.entry[k]}; }
  // Level n (1 = the first an entry takes) of the private stack.
  uint32_t level_top(int n) const { return info_.stack_area + (info_.levels - n + 1) * info_.stack_slice; }

  // Fills the caller's stack below ss:sp with a pattern, to see afterwards
  // how much of it a frame used.
  void paint(const Cpu& c) {
    std::vector<uint8_t> p(256, 0xE7);
    machine().write(vpc::linear(c.ss, uint16_t(c.esp) - 256), p.data(), p.size());
  }
  size_t used_below(const Cpu& c) {
    std::vector<uint8_t> p = memory(vpc::linear(c.ss, uint16_t(c.esp) - 256), 256);
    size_t i = 0;
    while (i < p.size() && p[i] == 0xE7) ++i;
    return 256 - i;
  }

  Cpu call_int(uint8_t vec, const Cpu& c) {
    load(machine(), c);
    Stop s = machine().call_int(vec);
    EXPECT_EQ(s, Stop::Returned) << machine().fault_report();
    return save(machine());
  }
  Cpu call_far(Far target, const Cpu& c) {
    load(machine(), c);
    Stop s = machine().call_far(target);
    EXPECT_EQ(s, Stop::Returned) << machine().fault_report();
    return save(machine());
  }

  // The old INT 61h vector: a ROM entry that records what it got and
  // changes EBP, then IRET.
  void on_old61() {
    old61_seen_ = save(machine());
    old61_flags_ = uint16_t(machine().get(Reg::EFLAGS) & kFlagMask);
    ++old61_count_;
    machine().set(Reg::EBP, machine().get(Reg::EBP) ^ 0x0F0F0F0F);
  }

  // INT 64h, which fe_up calls with AH = 03h: enter fe_up again from
  // outside, on another stack, while the frame that called us is active.
  // At the second level no level of the private stack is left: the test
  // then checks that each kind of frame turns the entry away.
  void on_call_back() {
    Machine& m = machine();
    Cpu back = save(m);
    uint16_t cs = uint16_t(m.get(Reg::CS));
    uint32_t eip = m.get(Reg::EIP);
    uint32_t eflags = m.get(Reg::EFLAGS);
    ++depth_;
    if (depth_ == 1) {
      Cpu in = caller(0x00BB0000, stack_seg(1), 0x0000FF00);
      in.eax = (in.eax & 0xFFFF00FF) | 0x0300;  // AH = 03h: go one deeper
      reentry_[0] = call_far(entry(probe::kUp1), in);
      reentry_in_[0] = in;
    } else if (depth_ == 2) {
      Cpu in = caller(0x00CC0000, stack_seg(2), 0x7777FF00);
      refused_far_in_ = in;
      refused_far_out_ = call_far(entry(probe::kUp1), in);
      Cpu plain = caller(0x00DD0000, stack_seg(2), 0x6666FF00);
      refused_int_in_ = plain;
      refused_int_out_ = call_int(0x60, plain);
      Cpu chained = caller(0x00EE0000, stack_seg(2), 0x0000FF00);
      chained.eax = (chained.eax & 0xFFFF00FF) | 0x0100;  // AH = 01h: the handler would take it
      refused_chain_in_ = chained;
      refused_chain_out_ = call_int(0x61, chained);
    }
    --depth_;
    load(m, back);
    m.set(Reg::EFLAGS, eflags);
    m.set(Reg::CS, cs);
    m.set(Reg::EIP, eip);
  }

  uint16_t seg_ = 0, code_seg_ = 0, free_seg_ = 0;  // data and code segments
  probe::Info info_{};
  Far old61_;
  Cpu old61_seen_{};
  uint16_t old61_flags_ = 0;
  int old61_count_ = 0;
  int depth_ = 0;
  Cpu reentry_in_[1]{}, reentry_[1]{};
  Cpu refused_far_in_{}, refused_far_out_{}, refused_int_in_{}, refused_int_out_{};
  Cpu refused_chain_in_{}, refused_chain_out_{};
};

// Checks what a handler saw inside a frame that switched to level `level`
// of the private stack, entered by a caller `c` that left `ret_off` bytes
// of its own frame (return address, IRET image) below its SP.
void expect_inside(const probe::Seen& s, uint16_t cs, uint16_t seg, const Cpu& c, uint32_t level_top,
                   uint32_t slice, uint16_t pushed, bool switched) {
  EXPECT_EQ(s.cs, cs);
  EXPECT_EQ(s.ds, seg);
  EXPECT_EQ(s.es, seg);
  EXPECT_EQ(s.ss, seg);
  EXPECT_EQ(s.esp >> 16, 0u) << "high half of ESP";
  EXPECT_EQ(s.flags_now & fl::DF, 0) << "direction flag inside the handler";
  EXPECT_EQ(diff(without_stack(c), from_record(s.rec)), "") << "the record";
  EXPECT_EQ(s.rec.caller_ss, c.ss);
  EXPECT_EQ(s.rec.caller_esp, (c.esp & 0xFFFF0000) | uint16_t(c.esp - pushed));
  EXPECT_EQ(s.rec.switched, switched ? 1 : 0);
  if (switched) {
    EXPECT_LT(s.esp, level_top);
    EXPECT_GE(s.esp, level_top - slice);
  }
}

TEST_P(FramesTest, InterruptHandlerKeepsEveryRegisterAndReturnsItsFlags) {
  Cpu in = caller(0, stack_seg(0), 0x5A5AFF00);  // a high half in ESP too
  paint(in);
  Cpu out = call_int(0x60, in);
  Cpu want = in;
  want.eax = ~in.eax;
  want.ebx = in.ebx + 1;
  want.flags = in.flags ^ (fl::CF | fl::ZF);
  EXPECT_EQ(diff(want, out), "");
  probe::Seen s = seen(probe::kPlain);
  EXPECT_EQ(s.count, 1);
  // The INT pushed 6 bytes; the frame 16 more on the caller's stack.
  expect_inside(s, code_seg_, seg_, in, level_top(1), info_.stack_slice, 6 + 16, true);
  EXPECT_EQ(s.rec.ret_off, 16);
  EXPECT_EQ(used_below(in), 6u + 16u);
  rt::FrameStack w = stack_words();
  EXPECT_EQ(w.top, level_top(1)) << "the level is free again";
  EXPECT_EQ(w.refused, 0);
}

TEST_P(FramesTest, EntryNestedInOurOwnCodeStaysOnOurStack) {
  Cpu in = caller(0x10, stack_seg(0), 0x0000FF00);
  in.eax = (in.eax & 0xFFFF00FF) | 0x0200;  // AH = 02h: INT 63h from inside
  Cpu out = call_int(0x60, in);
  Cpu want = in;
  want.eax = ~in.eax;
  want.ebx = in.ebx + 1;
  want.flags = in.flags ^ (fl::CF | fl::ZF);
  EXPECT_EQ(diff(want, out), "");
  probe::Seen outer = seen(probe::kPlain), inner = seen(probe::kNested);
  ASSERT_EQ(inner.count, 1);
  EXPECT_EQ(inner.rec.switched, 0);
  EXPECT_EQ(inner.rec.caller_ss, seg_);
  EXPECT_EQ(inner.ss, seg_);
  EXPECT_EQ(inner.ds, seg_);
  EXPECT_EQ(inner.flags_now & fl::DF, 0);
  // Below the outer handler, on the same level.
  EXPECT_LT(inner.esp, outer.esp);
  EXPECT_GE(inner.esp, level_top(1) - info_.stack_slice);
  EXPECT_EQ(stack_words().top, level_top(1));
}

TEST_P(FramesTest, NotMineGoesToTheOldVectorWithTheCallersRegisters) {
  Cpu in = caller(0x20, stack_seg(0), 0x0000FF00);
  in.eax = (in.eax & 0xFFFF00FF) | 0x0000;  // AH = 00h: not ours
  paint(in);
  Cpu out = call_int(0x61, in);
  ASSERT_EQ(old61_count_, 1);
  EXPECT_EQ(seen(probe::kChain).count, 0);
  // The old vector saw exactly what an INT straight to it would have given
  // it: every register, the stack with the IRET image on top, FLAGS with
  // IF and TF cleared.
  Cpu at_old = in;
  at_old.esp = in.esp - 6;
  at_old.flags = in.flags & ~(fl::IF | fl::TF);
  EXPECT_EQ(diff(at_old, old61_seen_), "");
  Cpu want = in;
  want.ebp = in.ebp ^ 0x0F0F0F0F;  // what the old handler did
  EXPECT_EQ(diff(want, out), "");
  // The frame's own words lay below the IRET image; all gone before the jump.
  EXPECT_EQ(used_below(in), 6u + 16u);
  EXPECT_EQ(stack_words().top, level_top(1));
}

TEST_P(FramesTest, MineIsAnsweredWithoutTheOldVector) {
  Cpu in = caller(0x30, stack_seg(0), 0x0000FF00);
  in.eax = (in.eax & 0xFFFF00FF) | 0x0100;  // AH = 01h: ours
  Cpu out = call_int(0x61, in);
  EXPECT_EQ(old61_count_, 0);
  Cpu want = in;
  want.edx = 0x600DF00D;
  EXPECT_EQ(diff(want, out), "");
  probe::Seen s = seen(probe::kChain);
  EXPECT_EQ(s.count, 1);
  expect_inside(s, code_seg_, seg_, in, level_top(1), info_.stack_slice, 6 + 16, true);
}

TEST_P(FramesTest, HardwareInterruptThroughThe8259) {
  Machine& m = machine();
  // HLT; NOP; RETF: waits for the interrupt, which arrives after the HLT.
  const uint8_t code[] = {0xF4, 0x90, 0xCB};
  Far stub{stack_seg(3), 0};
  m.write(stub.linear(), code, sizeof code);
  Cpu in = caller(0x40, stack_seg(0), 0x3C3CFF00);
  m.add_timer(m.now_ns() + 20000, [&m] {
    m.raise_irq(5);
    m.lower_irq(5);
  });
  Cpu out = call_far(stub, in);
  EXPECT_EQ(diff(in, out), "");
  probe::Seen s = seen(probe::kIrq);
  ASSERT_EQ(s.count, 1);
  // Interrupted inside the stub, below its far return address.
  expect_inside(s, code_seg_, seg_, in, level_top(1), info_.stack_slice, 4 + 6 + 16, true);
  EXPECT_EQ(s.args[0] | s.args[1] << 8, stub.off + 1) << "interrupted after the HLT";
  EXPECT_EQ(s.args[2] | s.args[3] << 8, stub.seg);
  EXPECT_EQ(m.pic().isr(), 0) << "end of interrupt sent";
}

TEST_P(FramesTest, FarEntryGetsItsArgumentsAndRemovesThem) {
  Machine& m = machine();
  Far fe = entry(probe::kArgs);
  // PUSH 1111h; PUSH 2222h; PUSH 3333h (declared order); CALL FAR fe; RETF.
  const uint8_t code[] = {0x68, 0x11, 0x11, 0x68, 0x22, 0x22, 0x68, 0x33, 0x33, 0x9A,
                          uint8_t(fe.off), uint8_t(fe.off >> 8), uint8_t(fe.seg), uint8_t(fe.seg >> 8),
                          0xCB};
  Far stub = m.rom_code(code, sizeof code);
  Cpu in = caller(0x50, stack_seg(0), 0x1234FF00);
  paint(in);
  // The stub's RETF reaches the test only if the callee took exactly its 6
  // bytes of arguments off the stack.
  Cpu out = call_far(stub, in);
  Cpu want = in;
  want.eax = 0x22223333;
  want.edx = (in.edx & 0xFFFF0000) | 0x1111;
  want.flags = in.flags | fl::ZF;
  EXPECT_EQ(diff(want, out), "");
  probe::Seen s = seen(probe::kArgs);
  ASSERT_EQ(s.count, 1);
  const uint8_t args[6] = {0x33, 0x33, 0x22, 0x22, 0x11, 0x11};  // the last pushed first
  EXPECT_EQ(std::memcmp(s.args, args, 6), 0);
  // Below the caller's SP: the stub's return address (4), the arguments (6),
  // the far return (4), the frame's 12 bytes.
  expect_inside(s, code_seg_, seg_, in, level_top(1), info_.stack_slice, 4 + 6 + 4 + 12, true);
  EXPECT_EQ(s.rec.ret_off, 12);
  EXPECT_EQ(used_below(in), 4u + 6u + 4u + 12u);
}

TEST_P(FramesTest, UpcallTakesRegistersAndGivesBackRegistersAndFlags) {
  Cpu in = caller(0x60, stack_seg(0), 0x4242FF00);
  Cpu out = call_far(entry(probe::kUp1), in);
  Cpu want = in;
  want.ecx = in.edx;
  want.edx = in.ecx;
  want.flags = in.flags & ~fl::CF;
  EXPECT_EQ(diff(want, out), "");
  probe::Seen s = seen(probe::kUp1);
  ASSERT_EQ(s.count, 1);
  expect_inside(s, code_seg_, seg_, in, level_top(1), info_.stack_slice, 4 + 12, true);
}

TEST_P(FramesTest, DeviceStrategyAndInterruptRoutines) {
  Machine& m = machine();
  uint16_t rseg = stack_seg(3);
  const uint8_t req[13] = {13, 0, 0x05, 0, 0};  // length, unit, command 05h, status 0
  m.write(vpc::linear(rseg, 0x40), req, sizeof req);

  Cpu in = caller(0x70, stack_seg(0), 0x0000FF00);
  in.es = rseg;
  in.ebx = (in.ebx & 0xFFFF0000) | 0x40;
  EXPECT_EQ(diff(in, call_far(entry(probe::kStrategy), in)), "");
  probe::Seen s = seen(probe::kStrategy);
  ASSERT_EQ(s.count, 1);
  EXPECT_EQ(s.rec.es, rseg);
  EXPECT_EQ(s.rec.bx, 0x40);
  expect_inside(s, code_seg_, seg_, in, level_top(1), info_.stack_slice, 4 + 12, true);

  Cpu in2 = caller(0x71, stack_seg(1), 0x0000FF00);
  EXPECT_EQ(diff(in2, call_far(entry(probe::kInterrupt), in2)), "");
  EXPECT_EQ(m.rd16(vpc::linear(rseg, 0x43)), 0x0105) << "status: done, for command 05h";
  EXPECT_EQ(seen(probe::kInterrupt).count, 1);
}

TEST_P(FramesTest, EntryFromOutsideWhileActiveTakesTheNextLevelOrIsTurnedAway) {
  Cpu in = caller(0x80, stack_seg(0), 0x0000FF00);
  in.eax = (in.eax & 0xFFFF00FF) | 0x0300;  // AH = 03h: INT 64h from inside
  Cpu out = call_far(entry(probe::kUp1), in);
  Cpu want = in;
  want.ecx = in.edx;
  want.edx = in.ecx;
  want.flags = in.flags & ~fl::CF;
  EXPECT_EQ(diff(want, out), "");

  // First level: the outer call; second level: the test's call from INT 64h
  // on another stack while the first was active.
  probe::Seen outer = seen(probe::kUp1), inner = seen(probe::kUp2);
  ASSERT_EQ(outer.count, 1);
  ASSERT_EQ(inner.count, 1);
  expect_inside(outer, code_seg_, seg_, in, level_top(1), info_.stack_slice, 4 + 12, true);
  expect_inside(inner, code_seg_, seg_, reentry_in_[0], level_top(2), info_.stack_slice, 4 + 12, true);
  Cpu want_inner = reentry_in_[0];
  want_inner.ecx = reentry_in_[0].edx;
  want_inner.edx = reentry_in_[0].ecx;
  want_inner.flags = reentry_in_[0].flags & ~fl::CF;
  EXPECT_EQ(diff(want_inner, reentry_[0]), "");

  // Third: no level left. Each entry returned at once without its handler,
  // registers unchanged: the far entry with CF set, the interrupt handler
  // as it was called, the chained one through the old vector.
  Cpu want_far = refused_far_in_;
  want_far.flags |= fl::CF;
  EXPECT_EQ(diff(want_far, refused_far_out_), "");
  EXPECT_EQ(diff(refused_int_in_, refused_int_out_), "");
  Cpu want_chain = refused_chain_in_;
  want_chain.ebp ^= 0x0F0F0F0F;
  EXPECT_EQ(diff(want_chain, refused_chain_out_), "");
  EXPECT_EQ(old61_count_, 1);
  EXPECT_EQ(seen(probe::kPlain).count, 0);
  EXPECT_EQ(seen(probe::kChain).count, 0);

  rt::FrameStack w = stack_words();
  EXPECT_EQ(w.refused, 3);
  EXPECT_EQ(w.top, level_top(1)) << "every level given back";
}

INSTANTIATE_TEST_SUITE_P(Models, FramesTest, ::testing::Values(FRAMES_COM, FRAMES_EXE),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.index == 0 ? "Tiny" : "Small");
                         });

}  // namespace
