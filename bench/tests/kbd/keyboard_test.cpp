// The keyboard on a Machine: key scripts typed through port 60h and IRQ 1,
// seen by guest programs through INT 16h, INT 09h hooks and INT 15h AH=4Fh.
#include <gtest/gtest.h>


#include "benchtest/blob.h"
#include "vpc/bios.h"
#include "vpc/keyboard.h"
#include "vpc/machine.h"

using namespace vpc;

namespace {

constexpr uint16_t SEG = 0x1000;

struct Pc {
  Machine m;
  Bios bios{m};
  Keyboard kbd;
  explicit Pc(Keyboard::Options o = {}) : kbd(m, o) {}
  Machine* operator->() { return &m; }

  // Loads a test program; `fn` patches the INT 16h function byte at offset 4
  // of those that have one (readkeys, pollkeys).
  void load(const char* path, int fn = -1) {
    auto b = benchtest::read_blob(path);
    ASSERT_FALSE(b.empty()) << path;
    m.write(linear(SEG, 0), b.data(), b.size());
    if (fn >= 0) m.wr8(linear(SEG, 4), uint8_t(fn));
    for (Reg r : {Reg::DS, Reg::ES, Reg::SS}) m.set(r, SEG);
    m.set(Reg::ESP, 0xFFFE);
    m.jump(Far{SEG, 0});
  }
  // Key words the program wrote to the debug console.
  std::vector<uint16_t> words() const {
    const std::string& c = m.debug_console();
    std::vector<uint16_t> w;
    for (size_t i = 0; i + 1 < c.size(); i += 2) w.push_back(uint16_t(uint8_t(c[i]) | uint8_t(c[i + 1]) << 8));
    return w;
  }
  Stop run_until_waiting() {
    Stop s = m.run();
    EXPECT_EQ(s, Stop::Halted) << m.fault_report();
    EXPECT_NE(kbd.stop_reason().find("waits for a key"), std::string::npos) << kbd.stop_reason();
    return s;
  }
};

using Words = std::vector<uint16_t>;

TEST(Keyboard, TypedKeysArriveInOrderThroughInt16) {
  struct Case {
    const char* script;
    uint8_t fn;
    Words want;
  } cases[] = {
      {"dir{Enter}", 0x00, {0x2064, 0x1769, 0x1372, 0x1C0D}},
      {"Hi!{Esc}{F5}", 0x00, {0x2348, 0x1769, 0x0221, 0x011B, 0x3F00}},
      {"{Ctrl+C}{Alt+X}{Shift+Tab}", 0x00, {0x2E03, 0x2D00, 0x0F00}},
      {"{Up}{PgDn}{Home}{End}{Ins}{Del}", 0x00, {0x4800, 0x5100, 0x4700, 0x4F00, 0x5200, 0x5300}},
      {"{Up}{PgDn}{KPEnter}{F12}", 0x10, {0x48E0, 0x51E0, 0xE00D, 0x8600}},
      {"{F12}{Ctrl+Up}x", 0x00, {0x2D78}},  // the standard read skips enhanced-only keys
  };
  for (const auto& c : cases) {
    Pc pc;
    pc.load(BLOB_READKEYS, c.fn);
    pc.kbd.type(c.script);
    pc.run_until_waiting();
    EXPECT_EQ(pc.words(), c.want) << c.script;
    EXPECT_TRUE(pc.kbd.script_done());
  }
}

TEST(Keyboard, PollingSeesTheSameKeysAsReading) {
  for (uint8_t fn : {0x00, 0x10}) {
    Pc pc(Keyboard::Options{50'000'000, 500'000, 2'000'000'000});
    pc.load(BLOB_POLLKEYS, fn);
    pc.kbd.type("ab{Right}{wait 1s}c");
    Stop s = pc->run();
    EXPECT_EQ(s, Stop::Halted);
    EXPECT_NE(pc.kbd.stop_reason().find("keeps polling"), std::string::npos) << pc.kbd.stop_reason();
    Words want = {0x1E61, 0x3062, uint16_t(fn ? 0x4DE0 : 0x4D00), 0x2E63};
    EXPECT_EQ(pc.words(), want);
    // The polls skipped ahead to the keys and then to the 2 s limit: little
    // guest work for over three seconds of virtual time.
    EXPECT_GT(pc->now_ns(), 3'000'000'000u);
    EXPECT_LT(pc->insns(), 2'000'000u);
  }
}

// A status poll with interrupts on moves time on to the next event; with
// them off it answers at once and time passes only by the instructions
// run. Either way the tick count keeps up with the time that passed.
TEST(Keyboard, StatusPollsWaitOnlyWhenInterruptsCanComeIn) {
  constexpr double TICK_NS = 65536 * 1e9 / 1193182;
  for (bool sti : {false, true}) {
    SCOPED_TRACE(sti ? "interrupts on" : "interrupts off");
    Pc pc;
    pc.load(BLOB_STATUSPOLL);
    if (sti) pc->wr8(linear(SEG, 0), 0xFB);
    pc.kbd.type("{wait 100s}q");
    uint32_t ticks = pc->rd32(0x46C);
    ASSERT_EQ(pc->run(), Stop::Exited) << pc->fault_report();
    double elapsed = double(pc->rd32(0x46C) - ticks);
    EXPECT_NEAR(elapsed, double(pc->now_ns()) / TICK_NS, 1.0) << "no tick lost";
    if (sti) EXPECT_GT(pc->now_ns(), 50'000'000'000u) << "every poll waits for the next tick";
    else EXPECT_LT(pc->now_ns(), 10'000'000u) << "no poll waits";
  }
}

TEST(Keyboard, WaitingCostsNoGuestWorkAndTheRunEndsWithTheScript) {
  Pc pc;
  pc.load(BLOB_READKEYS, 0);
  pc.kbd.type("{wait 30s}q");
  pc.run_until_waiting();
  EXPECT_EQ(pc.words(), (Words{0x1071}));
  EXPECT_GT(pc->now_ns(), 30'000'000'000u);
  EXPECT_LT(pc->insns(), 200'000u) << "the wait loop halts until an interrupt";
  // The run can go on with more keys.
  pc.kbd.type("w");
  pc.run_until_waiting();
  EXPECT_EQ(pc.words(), (Words{0x1071, 0x1177}));
  // No script at all: the first wait ends the run.
  Pc idle;
  idle.load(BLOB_READKEYS, 0);
  idle.run_until_waiting();
  EXPECT_TRUE(idle.words().empty());
}

TEST(Keyboard, ShiftFlagsInTheDataAreaFollowTheKeys) {
  Pc pc;
  pc.load(BLOB_READKEYS, 0);
  pc.kbd.type("{LShift down}{RCtrl down}");
  pc.run_until_waiting();
  EXPECT_EQ(pc->rd8(0x417), 0x06);
  EXPECT_EQ(pc->rd8(0x496) & 0x04, 0x04);
  pc.kbd.type("{RCtrl up}{LShift up}{CapsLock}a");
  pc.run_until_waiting();
  EXPECT_EQ(pc->rd8(0x417), 0x40);
  EXPECT_EQ(pc.words(), (Words{0x1E41}));
}

TEST(Keyboard, CtrlBreakCallsInt1bAndQueuesAnEmptyKey) {
  Pc pc;
  pc.load(BLOB_CTRLBREAK);
  pc.kbd.type("x{Ctrl+Break}y");
  pc.run_until_waiting();
  const std::string& c = pc->debug_console();
  // x, then the INT 1Bh handler saw the flag, then the 0000h key, then y.
  EXPECT_EQ(c, std::string("x\x2D" "F\0\0y\x15", 7));
  EXPECT_EQ(pc->rd8(0x471), 0x80);
}

TEST(Keyboard, Int09HookSeesPort60AndChainsToTheBios) {
  Pc pc;
  pc.load(BLOB_HOOK09);
  pc.kbd.type("a{Up}");
  pc.run_until_waiting();
  EXPECT_EQ(pc->debug_console(), std::string("\x1E\x61\x1E\x9E\xE0\x48\x00\x48\xE0\xC8", 10));
}

TEST(Keyboard, Int15InterceptDropsAndChangesScanCodes) {
  Pc pc;
  pc.load(BLOB_HOOK15);
  pc.kbd.type("abd");
  pc.run_until_waiting();
  EXPECT_EQ(pc.words(), (Words{0x2E63, 0x2064}));
}

TEST(Keyboard, PushedKeysAndAFullBuffer) {
  Pc pc;
  pc.load(BLOB_PUSH05);
  EXPECT_EQ(pc->run(), Stop::Exited);
  std::string want("\x00\x34\x12", 3);
  want += std::string(15, '\0') + "\x01";
  for (int i = 1; i <= 15; ++i) want += char(i);
  EXPECT_EQ(pc->debug_console(), want);
}

TEST(Keyboard, ScriptWaitsWhileTheBufferIsFull) {
  // Nobody reads: the buffer fills with 15 keys and the script holds the rest.
  Pc pc;
  pc->set(Reg::SS, 0);
  pc->set(Reg::ESP, 0x7000);
  const uint8_t loop[] = {0xFB, 0xF4, 0xEB, 0xFC};  // sti; hlt; jmp
  pc->write(0x500, loop, sizeof loop);
  pc->jump(Far{0, 0x500});
  pc.kbd.type("abcdefghijklmnopqrst");
  pc->add_timer(5'000'000'000, [&] { pc->request_stop(); });
  EXPECT_EQ(pc->run(), Stop::Requested);
  EXPECT_TRUE(pc.kbd.bios().full());
  EXPECT_FALSE(pc.kbd.script_done());
  EXPECT_EQ(pc.kbd.overflows(), 0u);
  // Then a reader takes all twenty.
  pc.load(BLOB_READKEYS, 0);
  pc.run_until_waiting();
  EXPECT_EQ(pc.words().size(), 20u);
  EXPECT_EQ(pc.words().back(), 0x1474);
}

TEST(Keyboard, ControllerPortsAndCommands) {
  Pc pc;
  EXPECT_EQ(pc->io_read(0x64, 1) & 1, 0u);
  pc.load(BLOB_CTRLPORT);
  pc.kbd.type("z");
  EXPECT_EQ(pc->run(), Stop::Exited);
  EXPECT_EQ(pc->debug_exit_code(), 0);
  EXPECT_EQ(pc->debug_console(), "\xFA\xFA\x2C");
  EXPECT_GT(pc->now_ns(), 60'000'000u);
}

TEST(Keyboard, NestedReadsFromTheHostWaitAndEndWithTheScript) {
  // A DOS stand-in reads keys by calling INT 16h from its own service.
  Pc pc;
  pc->set(Reg::SS, 0);
  pc->set(Reg::ESP, 0x7000);
  pc.kbd.type("k{wait 2s}");
  pc->set_ax(0x0000);
  ASSERT_EQ(pc->call_int(0x16), Stop::Returned);
  EXPECT_EQ(pc->ax(), 0x256B);
  pc->set_ax(0x1000);
  EXPECT_EQ(pc->call_int(0x16), Stop::Halted) << "the stop unwinds the nested call";
  EXPECT_GT(pc->now_ns(), 2'000'000'000u);
  EXPECT_FALSE(pc.kbd.stop_reason().empty());
}

TEST(Keyboard, ScriptErrorsReachTheCaller) {
  Pc pc;
  EXPECT_THROW(pc.kbd.type("{Nope}"), KeyScriptError);
  EXPECT_TRUE(pc.kbd.script_done());
}

}  // namespace
