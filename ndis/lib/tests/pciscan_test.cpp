// Adapter discovery run by PCISCAN.COM in the bench, against the bench's
// PCI bus with and without its BIOS and with either port mechanism.
#include <gtest/gtest.h>

#include <string>

#include <vpc/fixture.h>
#include <vpc/pci.h>

namespace {

class PciScanDos : public vpc::PcTest {
 protected:
  void SetUp() override {
    vpc::PcTest::SetUp();
    options().check = true;
  }
  std::string scan(vpc::PciBus::Options o) {
    vpc::PciBus bus(machine(), o);
    vpc::PciFunction a(0xF00D, 0x1234, 0x020000, 0x10), b(0xF00D, 0x5678, 0x020000, 0x31),
        other(0xF00D, 0x9999, 0x020000), mem(0xF00D, 0x1234, 0x020000);
    a.set_bar(0, {128, true});
    b.set_bar(0, {256, true});
    other.set_bar(0, {64, true});
    mem.set_bar(0, {4096, false});
    for (auto* f : {&a, &b, &other, &mem}) f->set_interrupt_pin(1);
    bus.add(a, 0, 3, 0, 11);
    bus.add(other, 0, 4, 0, 10);
    bus.add(mem, 0, 6, 0, 10);
    bus.add(b, 1, 9, 0, 5);
    put_file("PCISCAN.COM", PCISCAN_COM);
    clear_out();
    auto r = run("PCISCAN.COM", "");
    EXPECT_TRUE(r.ok()) << r.message;
    command = b.command();
    latency = uint8_t(b.config(vpc::pcireg::LATENCY, 1));
    return out();
  }
  uint16_t command = 0;
  uint8_t latency = 0;
};

TEST_F(PciScanDos, TheBiosRoad) {
  std::string s = scan({});
  EXPECT_NE(s.find("present: BIOS 1, mechanism 1 1, mechanism 2 0\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("2 found by BIOS, revision 31\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("irq 11 cache line"), std::string::npos) << s;
  EXPECT_NE(s.find("irq 5 cache line"), std::string::npos) << s;
  EXPECT_EQ(command & 0x0007, 0x0007);  // I/O, memory, bus master (special cycles: not kept by the bench)
  EXPECT_EQ(latency, 0x80);
}

TEST_F(PciScanDos, MechanismOneWithoutABios) {
  vpc::PciBus::Options o;
  o.bios = false;
  std::string s = scan(o);
  EXPECT_NE(s.find("present: BIOS 0, mechanism 1 1, mechanism 2 0\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("2 found by mechanism 1, revision 31\r\n"), std::string::npos) << s;
  EXPECT_EQ(command & 0x0007, 0x0007);  // I/O, memory, bus master (special cycles: not kept by the bench)
}

TEST_F(PciScanDos, MechanismTwoAlone) {
  vpc::PciBus::Options o;
  o.bios = false;
  o.mechanism1 = false;
  o.mechanism2 = true;
  std::string s = scan(o);
  EXPECT_NE(s.find("present: BIOS 0, mechanism 1 0, mechanism 2 1\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("2 found by mechanism 2, revision 31\r\n"), std::string::npos) << s;
  EXPECT_EQ(command & 0x0007, 0x0007);  // I/O, memory, bus master (special cycles: not kept by the bench)
}

TEST_F(PciScanDos, NoPciAtAll) {
  std::string s = scan({.mechanism1 = false, .mechanism2 = false, .bios = false});
  EXPECT_NE(s.find("present: BIOS 0, mechanism 1 0, mechanism 2 0\r\n0 found"), std::string::npos) << s;
}

}  // namespace
