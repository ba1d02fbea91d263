// The library's platform calls (PCI BIOS, VDS, interrupt lines, timer hook,
// far calls with callee-removed arguments) run in the bench by LIBPROBE.COM.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <vpc/fixture.h>
#include <vpc/pci.h>
#include <vpc/vds.h>

namespace {

class LibProbe : public vpc::PcTest {
 protected:
  void SetUp() override {
    vpc::PcTest::SetUp();
    options().check = true;  // 64 KB overruns and ESP high halves are faults
  }
  std::string probe(const std::string& what) {
    put_file("LIBPROBE.COM", LIBPROBE_COM);
    clear_out();
    auto r = run("LIBPROBE.COM", what);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.exit_code, 0);
    return out();
  }
};

TEST_F(LibProbe, PciBiosWrappers) {
  vpc::PciBus bus(machine());
  vpc::PciFunction dev(0xF00D, 0x1234, 0x020000, 0x21);
  dev.set_bar(0, {32, true});
  dev.set_interrupt_pin(1);
  bus.add(dev, 0, 3, 0, 11);
  EXPECT_EQ(probe("PCI"),
            "find 0018, second FFFF, other FFFF\r\n"
            "read 0000: F00D:1234 rev 21 class 020000 bar0 io 1 irq 11\r\n"
            "write16 0000: command 0005\r\n"
            "write8 0000: latency 40\r\n"
            "refused: FFFF, value kept 1\r\n");
  EXPECT_EQ(dev.command(), 0x0005);
}

TEST_F(LibProbe, NoPciBiosReadsAsNoDevice) {
  std::string s = probe("PCI");
  EXPECT_EQ(s.substr(0, s.find('\n') + 1), "find FFFF, second FFFF, other FFFF\r\n");
}

TEST_F(LibProbe, VdsLockGivesThePhysicalAddress) {
  EXPECT_EQ(probe("VDS"), "present 0\r\n");
  vpc::Vds vds(machine(), {.phys_offset = 0x01000000});
  EXPECT_EQ(probe("VDS"),
            "present 1\r\n"
            "lock 0000, size 256, physical - linear 01000000\r\n"
            "unlock 0000, again 0008\r\n");
  EXPECT_EQ(vds.locks(), 1u);
  EXPECT_EQ(vds.unlocks(), 1u);
}

TEST_F(LibProbe, InterruptLines) {
  EXPECT_EQ(probe("IRQ"),
            "irq 2: irq 9 vector 71 port A1 bit 02 shared 0 ours 1 masks FB FD\r\n"
            // IRQ 9 is left unmasked, as the cascade's own line
            "unhook 1, vector back 1, masks FB FD\r\n"
            "irq 10, owner in a program: irq 10 vector 72 port A1 bit 04 shared 1 ours 1 masks FB FB\r\n"
            "interrupt: ours 1, chained to the owner 1\r\n"
            "unhook 1, masks FB FB (the line stays open)\r\n"
            "irq 10, vector in the BIOS: irq 10 vector 72 port A1 bit 04 shared 0 ours 1 masks FB FB\r\n"
            "interrupt: ours 2, chained to the owner 1\r\n"
            "unhook after another hook 0, masks FB FB\r\n"
            "irq 5: irq 5 vector 0D port 21 bit 20 shared 0 ours 1 masks DB FB\r\n");
}

TEST_F(LibProbe, TimerHookRunsAfterThePreviousHandler) {
  EXPECT_EQ(probe("TIMER"), "works 2, each after the BIOS counted its tick 1\r\n");
}

TEST_F(LibProbe, FarCallsWithCalleeRemovedArguments) {
  EXPECT_EQ(probe("CALL"),
            "6 of 6: 007B, faults 0\r\n"
            "4 of 6: 000C, faults 1\r\n"
            "TransmitChain frame: 0000, faults 1\r\n"
            "SI changed: register faults 1, interrupt faults 0\r\n"
            "DI changed: register faults 2\r\n"
            "DS changed: register faults 3\r\n"
            "IF changed: register faults 3, interrupt faults 1\r\n"
            "stack faults 1\r\n");
}

// Callees that keep BP, SI, DI, DS, the interrupt flag and the stack but
// break every other register, the high halves and DF: the call gives back
// EBX, ESI, EDI, EBP in full, DS and ES, DF clear, counts no fault, and
// the callee finds every argument byte in place whatever the block's
// length (0 to 16, odd ones too).
TEST_F(LibProbe, FarCallsGiveBackOurRegistersFromACalleeThatBreaksTheRest) {
  EXPECT_EQ(probe("ROUGH"),
            "0 bytes: 0 in place, kept faults 0, call faults 0 0 0\r\n"
            "2 bytes: 2 in place, kept faults 0, call faults 0 0 0\r\n"
            "4 bytes: 4 in place, kept faults 0, call faults 0 0 0\r\n"
            "5 bytes: 5 in place, kept faults 0, call faults 0 0 0\r\n"
            "6 bytes: 6 in place, kept faults 0, call faults 0 0 0\r\n"
            "7 bytes: 7 in place, kept faults 0, call faults 0 0 0\r\n"
            "16 bytes: 16 in place, kept faults 0, call faults 0 0 0\r\n");
}

// The lean frames entered from another program's stack with every
// register set to a pattern: they answer on the private stack and give
// back every register, the stack and the interrupt flag; from our own
// stack they stay there; with no level free both are turned away
// (the entry with CF, the interrupt passed on) without their handlers.
TEST_F(LibProbe, LeanFramesKeepEveryRegisterAndTurnAwayWithoutALevel) {
  EXPECT_EQ(probe("FAST"),
            "entry 0042, faults 0, private stack 1, CF 0\r\n"
            "nested entry 0042, private stack 0, call faults 0 0 0\r\n"
            "interrupt: faults 0, private stack 1, passed on 0\r\n"
            "interrupt passed on: faults 0, passed on 1\r\n"
            "full: entry 0000, CF 1, faults 0, interrupt faults 0, passed on 2, handler calls 0, turned away 2\r\n");
}

}  // namespace
