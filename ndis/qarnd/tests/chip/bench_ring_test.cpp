// The chip layer inside the real driver: QARND.DOS loaded from CONFIG.SYS
// in the bench with the controller model on the PCI bus, while a station
// on the wire sends it a stream of frames. The adapter's rings must take
// every frame into the driver's own buffers, also when VDS hands out
// physical addresses other than segment x 16, and the interrupt stack must
// keep a margin.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <vpc/fixture.h>
#include <vpc/gignic.h>
#include <vpc/pci.h>
#include <vpc/vds.h>
#include <vpc/wire.h>

namespace {

constexpr int kIrq = 11;
constexpr uint8_t kIrqVector = 0x70 + kIrq - 8;
constexpr vpc::MacAddr kPeer = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};

// WAIT.COM: sti; mov cx, 60; hlt; loop $-1; mov ax, 4C00h; int 21h. Each
// HLT ends at the next interrupt (the timer tick or the adapter).
const std::vector<uint8_t> kWait = {0xFB, 0xB9, 60, 0, 0xF4, 0xE2, 0xFD, 0xB8, 0x00, 0x4C, 0xCD, 0x21};

// TICKS.COM: waits until the BIOS tick count has advanced by 64 (3.5 s)
// whatever else interrupts: sti; xor ax, ax; mov es, ax; mov bx, es:[46Ch];
// add bx, 64; l: hlt; mov ax, es:[46Ch]; sub ax, bx; js l; mov ax, 4C00h;
// int 21h.
const std::vector<uint8_t> kTicks = {0xFB, 0x31, 0xC0, 0x8E, 0xC0, 0x26, 0x8B, 0x1E, 0x6C, 0x04, 0x83, 0xC3, 64, 0xF4,
                                     0x26, 0xA1, 0x6C, 0x04, 0x29, 0xD8, 0x78, 0xF7, 0xB8, 0x00, 0x4C, 0xCD, 0x21};

class ChipInDriver : public vpc::PcTest {
 protected:
  void TearDown() override {
    peer.reset();
    bus.reset();
    nic.reset();
    vds.reset();
    reset();
    vpc::PcTest::TearDown();
  }
  // Boots with the driver; answers the console text.
  std::string boot(uint32_t vdsOffset) {
    put_file("PROTMAN.DOS", PROTMAN_DOS);
    put_file("QARND.DOS", QARND_DOS);
    put("PROTOCOL.INI", "[PROTMAN]\r\n  DriverName = PROTMAN$\r\n[QARND_NIF]\r\n  DriverName = Qarnd$\r\n");
    put("WAIT.COM", kWait);
    put("TICKS.COM", kTicks);
    config("DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\QARND.DOS\r\n");
    pc();
    if (vdsOffset) vds = std::make_unique<vpc::Vds>(machine(), vpc::Vds::Options{vdsOffset});
    bus = std::make_unique<vpc::PciBus>(machine());
    if (vds) bus->attach_vds(vds.get());
    nic = std::make_unique<vpc::GigNic>(machine(), &wire, vpc::GigNic::Options{});
    bus->add(*nic, 0, 5, 0, kIrq);
    peer = std::make_unique<vpc::HostStation>(machine(), kPeer);
    wire.attach(*peer);
    dos();
    return out();
  }
  const vpc::Dos::DriverLoad* driver() {
    for (const auto& d : dos().drivers())
      if (d.path.find("QARND.DOS") != std::string::npos) return &d;
    return nullptr;
  }

  vpc::Wire wire;
  std::unique_ptr<vpc::Vds> vds;
  std::unique_ptr<vpc::PciBus> bus;
  std::unique_ptr<vpc::GigNic> nic;
  std::unique_ptr<vpc::HostStation> peer;

  // The station address the driver programmed into the chip's MAC.
  vpc::MacAddr us() {
    vpc::MacAddr a;
    for (unsigned k = 0; k < 6; ++k) a[k] = uint8_t(nic->reg_read(0x2800 + 0x1C + 4 * (k / 2) + k % 2, 1));
    return a;
  }
  // Frame i of a stream (60 + 40 x i bytes; every third one a broadcast)
  // leaves the peer at virtual time at_ns.
  void send_at(uint64_t at_ns, unsigned i) {
    machine().add_timer(at_ns, [this, to = i % 3 ? us() : vpc::kBroadcast, i] {
      std::vector<uint8_t> f(60 + 40 * (i % 36), uint8_t(i));
      std::copy(to.begin(), to.end(), f.begin());
      std::copy(kPeer.begin(), kPeer.end(), f.begin() + 6);
      f[12] = 0x42, f[13] = 0x58;
      peer->send(f);
    });
  }

  // Boots, streams 30 frames at the driver's station and checks that the
  // rings took each of them.
  void stream(const char* what, uint32_t vdsOffset) {
    struct {
      const char* what;
      uint32_t vdsOffset;
    } r{what, vdsOffset};
    std::string text = boot(r.vdsOffset);
    const auto* d = driver();
    ASSERT_TRUE(d && d->ok()) << text;
    SCOPED_TRACE(r.what);
    EXPECT_NE(text.find("in Bus 0 Device 5. \r\n"), std::string::npos) << text;
    EXPECT_EQ(dos().vectors()[kIrqVector].seg, d->segment);
    EXPECT_EQ(nic->reg_read(0x00C, 4), 0xBFFFFBEFu) << "the chip's interrupts are on";
    if (vds) {
      ASSERT_EQ(vds->locked().size(), 1u) << "one locked region for rings and buffers";
    }
    // The receive queue points at a descriptor inside the driver's memory.
    uint32_t cur = nic->reg_read(0x420, 4) - r.vdsOffset;
    EXPECT_GE(cur, uint32_t(d->segment) * 16);
    EXPECT_LT(cur, uint32_t(d->segment + d->kept_paras) * 16);

    // 30 frames, one every 2 ms, to our address and to everyone.
    const uint64_t t0 = machine().now_ns() + 20'000'000;
    for (unsigned i = 0; i < 30; ++i) send_at(t0 + 2'000'000ull * i, i);
    run("WAIT.COM");
    EXPECT_EQ(exit_code(), 0);
    const auto& c = nic->counters(0);
    EXPECT_EQ(c.rx_frames, 30u);
    EXPECT_EQ(c.rx_no_buffer, 0u) << "every buffer went back to the ring";
    EXPECT_EQ(c.rx_dma_failed, 0u);
    if (vds) {
      EXPECT_EQ(vds->strays(), 0u);
      EXPECT_EQ(vds->unlocked_accesses(), 0u) << "the adapter reached only the locked region";
    }

    // The interrupt stack's pattern still fills the bottom of its first level.
    std::string image = mem_string(uint32_t(d->segment) * 16, uint32_t(d->kept_paras) * 16);
    size_t low = image.find("STK STK STK STK STK STK ");
    ASSERT_NE(low, std::string::npos);
    size_t untouched = 0;
    while (low + untouched < image.size() && image[low + untouched] == "STK STK "[untouched % 8]) ++untouched;
    std::cout << "  [" << r.what << "] interrupt stack: " << untouched << " of the first level's 512 bytes never used\n";
    EXPECT_GE(untouched, 128u) << "the first level keeps a margin of 128 bytes";
    EXPECT_LE(untouched, 512u);
  }
};

// A dword the DLI answers through one of its copy-out functions (0Eh the
// adapter information, 15h the chip counters; BX offset, CX length), asked
// from the host between programs.
uint32_t dli_dword(vpc::Machine& m, uint16_t fn, uint16_t offset) {
  const uint16_t seg = 0x8000;
  m.set(vpc::Reg::SS, seg);
  m.set(vpc::Reg::ESP, 0xFFF0);
  m.set(vpc::Reg::ES, seg);
  m.set(vpc::Reg::EDI, 0x100);
  m.set(vpc::Reg::EAX, fn);
  m.set(vpc::Reg::EBX, offset);
  m.set(vpc::Reg::ECX, 4);
  m.wr32(vpc::linear(seg, 0x100), 0xDEADBEEF);
  EXPECT_EQ(m.call_int(0x7C), vpc::Stop::Returned);
  EXPECT_EQ(m.get(vpc::Reg::EAX) & 0xFFFF, 0u);
  return m.rd32(vpc::linear(seg, 0x100));
}
// The link speed of the adapter information (+28h).
uint32_t dli_link_speed(vpc::Machine& m) { return dli_dword(m, 0x0E, 0x28); }
// The chip's count of adapter interrupts served (counter 10).
uint32_t chip_interrupts(vpc::Machine& m) { return dli_dword(m, 0x15, 4 * 10); }

TEST_F(ChipInDriver, LinkChangesReachTheDli) {
  std::string text = boot(0);
  ASSERT_TRUE(driver() && driver()->ok()) << text;
  run("WAIT.COM");
  EXPECT_EQ(dli_link_speed(machine()), 1000000000u);
  machine().add_timer(machine().now_ns() + 100'000'000, [this] { nic->set_link(0, false); });
  run("WAIT.COM");
  EXPECT_EQ(dli_link_speed(machine()), 0u) << "the cable was pulled";
  machine().add_timer(machine().now_ns() + 100'000'000,
                      [this] { nic->set_link(0, true, vpc::GigNic::A100F | vpc::GigNic::A10F); });
  run("WAIT.COM");
  EXPECT_EQ(dli_link_speed(machine()), 100000000u) << "back, at 100 Mbit/s";
}

// While the line is quiet the chip's own timer (the link check, once a
// second) still interrupts. Receiving must go on unchanged after those
// interrupts: a burst right after a long idle, then frames spread over
// several more timer interrupts, each arrive with its buffer back on the
// ring in time for the next.
TEST_F(ChipInDriver, ReceivesAfterIdlingThroughChipTimerInterrupts) {
  std::string text = boot(0);
  ASSERT_TRUE(driver() && driver()->ok()) << text;
  run("WAIT.COM");  // link up, then the first link checks
  const uint32_t before = chip_interrupts(machine());
  run("WAIT.COM");  // over 3 s of nothing on the wire
  const uint32_t idle = chip_interrupts(machine()) - before;
  EXPECT_GE(idle, 2u) << "the chip's timer interrupted during the idle";
  EXPECT_EQ(nic->counters(0).rx_frames, 0u);

  // 16 frames 2 ms apart, then 14 more 200 ms apart (2.8 s).
  uint64_t t = machine().now_ns() + 20'000'000;
  for (unsigned i = 0; i < 30; ++i, t += i < 16 ? 2'000'000 : 200'000'000) send_at(t, i);
  const uint32_t ticks = machine().rd32(0x46C);
  run("TICKS.COM");
  EXPECT_GE(machine().rd32(0x46C) - ticks, 64u);
  EXPECT_EQ(exit_code(), 0);
  const auto& c = nic->counters(0);
  EXPECT_EQ(c.rx_frames, 30u);
  EXPECT_EQ(c.rx_no_buffer, 0u) << "every buffer went back to the ring";
  EXPECT_GE(chip_interrupts(machine()) - before - idle, 16u + 2u) << "frames and timer ticks each interrupted";
  EXPECT_EQ(nic->reg_read(0x00C, 4), 0xBFFFFBEFu) << "the chip's interrupts are on";
  EXPECT_EQ(dli_link_speed(machine()), 1000000000u);
}

TEST_F(ChipInDriver, TakesAStreamOfFramesIntoItsRings) { stream("physical = segment x 16 + offset", 0); }
TEST_F(ChipInDriver, TakesAStreamOfFramesUnderVds) { stream("VDS moves memory up by 1 MB", 0x100000); }

}  // namespace
