// Configuration space, the PCI BIOS, the configuration mechanisms, BAR
// sizing and decoding, and a shared level-triggered interrupt line.
#include "fixture.h"
#include "vpc/wire.h"

using namespace pcitest;
namespace reg = vpc::pcireg;

namespace {

// Exercises the PCI side of an emulated PC by reaching one configuration space along several
// paths: INT 1Ah calls made by int1a, port accesses from the host or from guest programs, and
// direct calls on the device models. A value set along one path is mostly checked along another,
// so an error in one path cannot hide itself. Later tests check that decoding follows the BARs and
// command register, and that two functions can share an interrupt line. Each test builds its own
// Board, but the steps inside a test often build on the state left by earlier ones.
struct Bios {
  uint8_t ah;
  bool cf;
  uint32_t eax, ebx, ecx, edx;
};

// INT 1Ah from the host, with the registers a caller would set.
Bios int1a(vpc::Machine& m, uint16_t ax, uint16_t bx = 0, uint32_t ecx = 0, uint16_t dx = 0, uint16_t si = 0,
           uint16_t di = 0) {
  m.set(vpc::Reg::SS, SEG);
  m.set(vpc::Reg::ESP, 0xFFFE);
  m.set(vpc::Reg::EAX, ax);
  m.set(vpc::Reg::EBX, bx);
  // ECX is passed at full width because class codes need 24 bits (0C0300h) and dword writes all
  // 32; the other arguments are 16-bit, so the upper halves of their registers become zero.
  m.set(vpc::Reg::ECX, ecx);
  m.set(vpc::Reg::EDX, dx);
  m.set(vpc::Reg::ESI, si);
  m.set(vpc::Reg::EDI, di);
  EXPECT_EQ(m.call_int(0x1A), vpc::Stop::Returned) << m.fault_report();
  return {m.ah(), bool(m.get(vpc::Reg::EFLAGS) & vpc::flag::CF), m.get(vpc::Reg::EAX), m.get(vpc::Reg::EBX),
          m.get(vpc::Reg::ECX), m.get(vpc::Reg::EDX)};
}

TEST(PciBios, Functions) {
  Board b;
  // d1 and d2 share a device ID, so the search index in SI has two matches to tell apart. The
  // class given to d2 keeps it out of the 020000h class search, and d3 sits on bus 1 at a nonzero
  // function so that all parts of the address are tested.
  TestDevice d1(0x0001), d2(0x0001, 0x028000), d3(0x0002, 0x0C0300);
  b.bus->add(d1, 0, 3, 0, 11);
  b.bus->add(d2, 0, 9, 0, 10);
  b.bus->add(d3, 1, 0, 2, 11);
  vpc::Machine& m = *b.m;
  // The BIOS takes the bus in the high byte, the device in bits 3-7 and the function in bits 0-2:
  // device 9 gives 0048h, and bus 1, device 0, function 2 gives 0102h.
  const uint16_t a1 = 3 << 3, a2 = 9 << 3, a3 = 0x0100 | 2;

  Bios r = int1a(m, 0xB101);
  EXPECT_FALSE(r.cf);
  EXPECT_EQ(r.ah, 0);
  // The signature lies in EDX with its first letter in the low byte: 50h 'P', 43h 'C', 49h 'I',
  // 20h space.
  EXPECT_EQ(r.edx, 0x20494350u) << "\"PCI \"";
  EXPECT_EQ(r.eax & 0xFF, 1u) << "mechanism #1 only";
  EXPECT_EQ(r.ebx & 0xFFFF, 0x0210u);
  EXPECT_EQ(r.ecx & 0xFF, 1u) << "last bus";

  struct Row {
    const char* what;
    uint16_t ax, bx;
    uint32_t ecx;
    uint16_t dx, si, di;
    uint8_t ah;        // return code
    uint32_t out;      // BX for the finds, ECX (masked) for the reads
  };
  // SI carries the search index and DI the register number. The only writes in this table are ones
  // the BIOS must refuse, so no row changes what a later row reads. Reading an empty slot is not
  // an error: bus 5 returns success with all ones.
  const std::vector<Row> rows = {
      {"find first", 0xB102, 0, 0x0001, VEN, 0, 0, 0, a1},
      {"find second of the same IDs", 0xB102, 0, 0x0001, VEN, 1, 0, 0, a2},
      {"find past the last", 0xB102, 0, 0x0001, VEN, 2, 0, vpc::pcierr::DEVICE_NOT_FOUND, 0},
      {"find on another bus and function", 0xB102, 0, 0x0002, VEN, 0, 0, 0, a3},
      {"find unknown device", 0xB102, 0, 0x0077, VEN, 0, 0, vpc::pcierr::DEVICE_NOT_FOUND, 0},
      {"find vendor FFFFh", 0xB102, 0, 0x0001, 0xFFFF, 0, 0, vpc::pcierr::BAD_VENDOR_ID, 0},
      {"find class", 0xB103, 0, 0x0C0300, 0, 0, 0, 0, a3},
      {"find class, second", 0xB103, 0, 0x020000, 0, 1, 0, vpc::pcierr::DEVICE_NOT_FOUND, 0},
      {"special cycle", 0xB106, 0, 0, 0, 0, 0, vpc::pcierr::FUNC_NOT_SUPPORTED, 0},
      {"unknown function", 0xB1F0, 0, 0, 0, 0, 0, vpc::pcierr::FUNC_NOT_SUPPORTED, 0},
      {"read byte", 0xB108, a1, 0, 0, 0, reg::REVISION, 0, 0x21},
      {"read word", 0xB109, a2, 0, 0, 0, reg::VENDOR, 0, VEN},
      {"read dword", 0xB10A, a3, 0, 0, 0, reg::VENDOR, 0, 0x0002u << 16 | VEN},
      {"read interrupt line", 0xB108, a2, 0, 0, 0, reg::INT_LINE, 0, 10},
      {"read interrupt pin", 0xB108, a2, 0, 0, 0, reg::INT_PIN, 0, 1},
      {"read where no device is", 0xB10A, 0x0500, 0, 0, 0, 0, 0, 0xFFFFFFFF},
      {"read byte past 255", 0xB108, a1, 0, 0, 0, 0x100, vpc::pcierr::BAD_REGISTER_NUMBER, 0},
      {"read word at an odd register", 0xB109, a1, 0, 0, 0, 0x01, vpc::pcierr::BAD_REGISTER_NUMBER, 0},
      {"read dword not on a dword", 0xB10A, a1, 0, 0, 0, 0x02, vpc::pcierr::BAD_REGISTER_NUMBER, 0},
      {"write dword past 255", 0xB10D, a1, 0, 0, 0, 0x100, vpc::pcierr::BAD_REGISTER_NUMBER, 0},
      {"write word at an odd register", 0xB10C, a1, 0, 0, 0, 0x41, vpc::pcierr::BAD_REGISTER_NUMBER, 0},
  };
  for (const Row& row : rows) {
    Bios x = int1a(m, row.ax, row.bx, row.ecx, row.dx, row.si, row.di);
    EXPECT_EQ(x.ah, row.ah) << row.what;
    // Carry has no column of its own, since it must be set exactly when AH is nonzero.
    EXPECT_EQ(x.cf, row.ah != 0) << row.what;
    // After an error the output registers are not checked, so `out` is just a filler in those
    // rows.
    if (row.ah) continue;
    // Only the part that the call defines is compared: BX for a find, CL for a byte, CX for a word
    // and the whole of ECX for a dword.
    uint32_t got = row.ax == 0xB102 || row.ax == 0xB103 ? x.ebx & 0xFFFF
                   : row.ax == 0xB108                   ? x.ecx & 0xFF
                   : row.ax == 0xB109                   ? x.ecx & 0xFFFF
                                                        : x.ecx;
    EXPECT_EQ(got, row.out) << row.what;
  }

  // Writes: read-only registers keep their value, writable ones change.
  struct W {
    uint16_t ax;
    unsigned r;
    uint32_t v, want;
  };
  // Writing FFFFh to the command register leaves 0547h, so only bits 0, 1, 2, 6, 8 and 10 can be
  // set. The vendor ID and the interrupt pin ignore the write altogether.
  for (const W& w : {W{0xB10C, reg::VENDOR, 0x1234, VEN}, W{0xB10B, reg::INT_LINE, 0x05, 0x05},
                     W{0xB10B, reg::CACHE_LINE, 0x08, 0x08}, W{0xB10D, 0x40, 0xA5A55A5A, 0xA5A55A5A},
                     W{0xB10C, reg::COMMAND, 0xFFFF, 0x0547}, W{0xB10B, reg::INT_PIN, 3, 1}}) {
    Bios x = int1a(m, w.ax, a1, w.v, 0, 0, uint16_t(w.r));
    EXPECT_FALSE(x.cf);
    unsigned size = w.ax == 0xB10B ? 1 : w.ax == 0xB10C ? 2 : 4;
    // The value is read from the device model, not through the BIOS, so a matching mistake in the
    // BIOS read path could not mask a bad write.
    EXPECT_EQ(d1.config(w.r, size), w.want) << "register " << w.r;
  }

  // The BIOS's other INT 1Ah functions still answer.
  m.wr32(0x46C, 0x00123456);
  // Function 0 returns the tick count at 0040:006C split in two, the high word in CX and the low
  // word in DX, hence 0012h and 3456h.
  Bios t = int1a(m, 0x0000);
  EXPECT_EQ(t.ecx & 0xFFFF, 0x0012u);
  EXPECT_EQ(t.edx & 0xFFFF, 0x3456u);
}

TEST(PciBios, AbsentWhenTurnedOff) {
  Board b({.bios = false});
  Bios r = int1a(*b.m, 0xB101);
  EXPECT_TRUE(r.cf);
  // int1a enters with EDX zero, so the signature could appear here only if a handler had put it
  // there.
  EXPECT_NE(r.edx, 0x20494350u);
}

// Both mechanisms through the guest's own port accesses.
TEST(PciPorts, MechanismsOneAndTwo) {
  Board b({.mechanism1 = true, .mechanism2 = true});
  TestDevice d(0x0042);
  b.bus->add(d, 0, 5, 0, 9);
  b.load(BLOB_PCICFG);
  b.set_res16(0, 5);
  b.set_res16(2, 0);
  Bios r = int1a(*b.m, 0xB101);
  EXPECT_EQ(r.eax & 0xFF, 3u) << "both mechanisms";

  // Taken before the guest runs, because the guest sizes this BAR by overwriting it; the later
  // comparison with offset 28h shows that the old value was put back.
  uint32_t bar0 = d.config(reg::BAR0, 4);
  b.run_ok(0);
  EXPECT_EQ(b.res32(0x10), 0x0042u << 16 | VEN);
  EXPECT_EQ(b.res16(0x14), 0x0042);
  EXPECT_EQ(b.res8(0x16), 0x42);
  // Address format of mechanism #1: enable bit 31 plus the device number from bit 11, so device 5
  // gives 80002800h.
  EXPECT_EQ(b.res32(0x18), 0x80000000u | 5 << 11);
  EXPECT_EQ(b.res32(0x20), bar0);
  EXPECT_EQ(bar0 & 1, 1u) << "an I/O BAR";
  // A sizing read returns ones in the address bits that can be changed: 32 ports clear the low
  // five bits, giving FFFFFFE0h, and bit 0 still marks I/O space.
  EXPECT_EQ(b.res32(0x24), 0xFFFFFFE1u) << "32 ports";
  EXPECT_EQ(b.res32(0x28), bar0);
  EXPECT_EQ(b.res32(0x2C), 0x0000010Bu) << "pin A, line written as a byte";
  EXPECT_EQ(b.res32(0x30), 0xFFFFFFFFu);

  b.run_ok(3);
  EXPECT_EQ(b.res16(0x40), VEN);
  EXPECT_EQ(b.res16(0x42), 0x0042);
  EXPECT_EQ(b.res32(0x44), 0x0042u << 16 | VEN);
  EXPECT_EQ(b.res8(0x48), 0x0A);
  // The first run left 0Bh in this register, so 0Ah proves that the second run's write reached the
  // device.
  EXPECT_EQ(d.config(reg::INT_LINE, 1), 0x0Au);
  EXPECT_EQ(b.res8(0x49), 0x20);
  EXPECT_EQ(b.res16(0x4A), 0xFFFF);
}

// With mechanism #1 alone, C000h-CFFFh and the byte registers are not
// configuration space; with mechanism #2 alone, the dword address is not.
TEST(PciPorts, OnlyTheMechanismsTheBridgeHas) {
  {
    Board b({.mechanism1 = true, .mechanism2 = false});
    TestDevice d(1);
    b.bus->add(d, 0, 2);
    // Under mechanism #2 a nonzero high nibble in CF8h opens the window at C000h, where bits 8-11
    // of the port select the device; C200h would be device 2, register 0.
    b.m->io_write(0xCF8, 1, 0x20);
    EXPECT_EQ(b.m->io_read(0xC200, 2), 0xFFFFu);
  }
  {
    Board b({.mechanism1 = false, .mechanism2 = true});
    TestDevice d(1);
    b.bus->add(d, 0, 2);
    // 80001000h is the enable bit plus 2 << 11, which under mechanism #1 would select the vendor
    // ID of device 2.
    b.m->io_write(0xCF8, 4, 0x80001000);
    EXPECT_EQ(b.m->io_read(0xCFC, 4), 0xFFFFFFFFu);
    EXPECT_EQ(b.m->io_read(0xCF8, 1), 0x00u) << "the dword went to the byte registers";
    b.m->io_write(0xCF8, 1, 0x20);
    EXPECT_EQ(b.m->io_read(0xC200, 2), VEN);
  }
}

// Power-on placement, then decoding that follows the BARs and the command register.
TEST(PciDecode, BarsFollowCommandAndAddress) {
  Board b;
  TestDevice d(1), e(2);
  b.bus->add(d, 0, 1, 0, 11);
  b.bus->add(e, 0, 2, 0, 11);
  vpc::Machine& m = *b.m;
  const uint16_t io = uint16_t(d.bar_address(0)), io2 = uint16_t(e.bar_address(0));
  const uint32_t mem = d.bar_address(1);
  // BARs are placed in the order the devices were added, each after the last: 20h ports apart in
  // I/O space and 1000h bytes apart in memory.
  EXPECT_EQ(io, 0xE000);
  EXPECT_EQ(io2, 0xE020);
  EXPECT_EQ(mem, 0xFEB00000u);
  EXPECT_EQ(e.bar_address(1), 0xFEB01000u);
  EXPECT_EQ(d.command() & 3, 3) << "I/O and memory decoding on, bus mastering left off";

  m.io_write(io + 4, 4, 0x11223344);
  EXPECT_EQ(d.scratch, 0x11223344u);
  EXPECT_EQ(e.scratch, 0u);
  EXPECT_EQ(m.io_read(io + 4, 4), 0x11223344u);
  m.wr32(mem + 8, 0xCAFEF00D);
  EXPECT_EQ(m.rd32(mem + 8), 0xCAFEF00Du);
  EXPECT_EQ(d.mem[8], 0x0D);

  struct Step {
    const char* what;
    unsigned r;
    uint32_t v;
    uint16_t port;  // where the scratch register should answer (0: nowhere)
    bool mem_on;
  };
  // The steps run in order on one device and each starts from the state the last one left. "back"
  // has to restore the BAR, or the final step could not expect the scratch register at its first
  // address.
  const std::vector<Step> steps = {
      {"I/O decoding off", reg::COMMAND, 0x0002, 0, true},
      {"on again", reg::COMMAND, 0x0003, io, true},
      {"BAR moved inside the window", reg::BAR0, 0xE400, 0xE400, true},
      {"BAR being sized", reg::BAR0, 0xFFFFFFFF, 0, true},
      {"BAR moved outside the window", reg::BAR0, 0x6000, 0, true},
      {"back", reg::BAR0, io, io, true},
      {"memory decoding off", reg::COMMAND, 0x0001, io, false},
  };
  for (const Step& s : steps) {
    // A dword write to the command register also covers the status register above it; the zeros
    // written there clear nothing, since status bits are cleared by ones.
    d.config_write(s.r, 4, s.v);
    // All three candidate ports are probed after each step, so a moved BAR must also go dead at
    // its old address. With the BAR at E400h, port E404h answers while E004h and 6004h read as all
    // ones.
    for (uint16_t p : {io, uint16_t(0xE400), uint16_t(0x6000)})
      EXPECT_EQ(m.io_read(p + 4, 4), p == s.port ? 0x11223344u : 0xFFFFFFFFu) << s.what << " port " << p;
    EXPECT_EQ(m.rd32(mem + 8), s.mem_on ? 0xCAFEF00Du : 0xFFFFFFFFu) << s.what;
  }
}

TEST(PciConfig, HeaderTypeAndStatus) {
  Board b;
  TestDevice f0(1), f1(2), single(3);
  // Function 1 goes in before function 0, so the multi-function bit in function 0's header must
  // not depend on the order of adding.
  b.bus->add(f1, 0, 4, 1);
  b.bus->add(f0, 0, 4, 0);
  b.bus->add(single, 0, 5, 0);
  EXPECT_EQ(f0.config(reg::HEADER_TYPE, 1), 0x80u) << "multi-function device";
  EXPECT_EQ(single.config(reg::HEADER_TYPE, 1), 0x00u);
  // Status: the interrupt bit follows the pin; error bits clear when written with 1.
  f0.set_irq(true);
  EXPECT_EQ(f0.config_read(reg::STATUS, 2) & reg::STATUS_INT, reg::STATUS_INT);
  // Both bits are planted and only bit 15 is written with 1. The interrupt bit remains because the
  // pin is still asserted.
  f0.set_config(reg::STATUS, 2, 0x8000 | reg::STATUS_INT);
  f0.config_write(reg::STATUS, 2, 0x8000);
  EXPECT_EQ(f0.config(reg::STATUS, 2), uint32_t(reg::STATUS_INT));
  EXPECT_THROW(b.bus->add(single, 0, 5, 0), std::invalid_argument);
}

// Two devices on IRQ 11. The guest's handler serves one device per
// interrupt; with the line level-triggered (as the bus sets it) the second
// device's request brings the handler back, edge-triggered it is lost.
TEST(PciIrq, SharedLevelTriggeredLine) {
  for (bool level : {true, false}) {
    SCOPED_TRACE(level ? "level" : "edge");
    Board b;
    TestDevice da(1), db(2);
    b.bus->add(da, 0, 1, 0, 11);
    b.bus->add(db, 0, 2, 0, 11);
    // Port 4D1h holds the trigger modes of IRQ 8-15, so IRQ 11 is bit 11 - 8 = 3, mask 08h.
    EXPECT_EQ(b.m->io_read(0x4D1, 1) & 0x08, 0x08u) << "ELCR bit of IRQ 11";
    // This has to follow both add calls, since adding a device to the bus is what makes the line
    // level-triggered.
    if (!level) b.m->io_write(0x4D1, 1, b.m->io_read(0x4D1, 1) & ~0x08u);
    b.load(BLOB_IRQSHARE);
    b.set_res16(0, uint16_t(da.bar_address(0)));
    b.set_res16(2, uint16_t(db.bar_address(0)));
    // Four matches the requests raised by the timers below: one for A, then one for each device
    // together, then one for B.
    b.set_res16(4, 4);
    vpc::Machine& m = *b.m;
    m.add_timer(100'000, [&] { da.set_irq(true); });
    // The critical moment: both devices pull the line at once and the handler serves only one. The
    // line stays high for the other, which a level-triggered input sees as a new request and an
    // edge-triggered one does not.
    m.add_timer(300'000, [&] {
      da.set_irq(true);
      db.set_irq(true);
      EXPECT_TRUE(b.bus->irq_level(11));
    });
    m.add_timer(600'000, [&] { db.set_irq(true); });
    m.jump({SEG, 0});
    vpc::Cluster c(10'000);
    c.add(m);
    bool ended = c.run(2'000'000);
    if (level) {
      ASSERT_TRUE(ended);
      EXPECT_EQ(c.stop(0), vpc::Stop::Exited) << m.fault_report();
      EXPECT_EQ(b.res16(0x12), 2) << "device A served";
      EXPECT_EQ(b.res16(0x14), 2) << "device B served";
      EXPECT_EQ(b.res16(0x10), 4) << "one interrupt per request";
      EXPECT_EQ(b.res16(0x16), 0) << "no interrupt without a request";
      EXPECT_FALSE(b.bus->irq_level(11));
    } else {
      EXPECT_FALSE(ended);
      // With edges, the first timer and the shared moment bring one service each. The unserved
      // device then holds the line high, so the third timer makes no new edge. The sum is tested
      // so that it does not matter which device was served.
      EXPECT_EQ(b.res16(0x12) + b.res16(0x14), 2) << "B's request at the shared moment is lost";
      EXPECT_TRUE(b.bus->irq_level(11));
    }
  }
}

TEST(PciIrq, InterruptDisableMasksTheFunction) {
  Board b;
  TestDevice da(1), db(2);
  b.bus->add(da, 0, 1, 0, 10);
  b.bus->add(db, 0, 2, 0, 10);
  da.set_irq(true);
  EXPECT_TRUE(b.bus->irq_level(10));
  da.config_write(reg::COMMAND, 2, da.command() | reg::CMD_INTX_DISABLE);
  EXPECT_FALSE(b.bus->irq_level(10));
  // A second function on the same line shows that the disable bit silences only its own function
  // and not the IRQ.
  db.set_irq(true);
  EXPECT_TRUE(b.bus->irq_level(10));
  db.set_irq(false);
  EXPECT_FALSE(b.bus->irq_level(10));
  EXPECT_FALSE(b.m->pic().irr() & (1u << 10)) << "a level line requests only while held";
}

}  // namespace
