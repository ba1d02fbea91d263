// The gigabit controller model driven from the host through its
// configuration-space windows, as its driver reaches it: identity and
// classes, the windows and the memory arbiter, core reset with the boot
// handshake, the timer, send and receive over the rings with the status
// block and the interrupt line, the PHY and its DSP, EEPROM and NVRAM, the
// processors and the firmware check, and the stall.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vpc/bios.h"
#include "vpc/machine.h"
#include "vpc/nic21x4x.h"
#include "vpc/pci.h"
#include "vpc/trm881x.h"
#include "vpc/wire.h"
#include "benchtest/idle_guest.h"

namespace {

using vpc::MacAddr;
using vpc::Trm881x;
using namespace vpc::trm;
using Bytes = std::vector<uint8_t>;
using Opt = Trm881x::Options;

constexpr uint16_t SEG = 0x1000;
constexpr int IRQ = 11;
constexpr MacAddr kUs = {0x00, 0x10, 0x18, 0x01, 0x02, 0x03};
constexpr MacAddr kPeer = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
constexpr MacAddr kStranger = {0x02, 0x00, 0x00, 0x00, 0x00, 0x55};
// Guest memory the chip is given (physical = linear).
constexpr uint32_t STATUS = 0x20000, STD_RING = 0x21000, RET_RING = 0x22000, RX_BUF = 0x23000, TX_BUF = 0x24000;
constexpr uint32_t kSig = 0x4B657654;

Bytes frame(const MacAddr& dst, const MacAddr& src, size_t len, uint8_t tag = 0) {
  Bytes f(dst.begin(), dst.end());
  f.insert(f.end(), src.begin(), src.end());
  f.push_back(0x08);
  f.push_back(0x00);
  for (size_t i = 14; i < len; ++i) f.push_back(uint8_t(tag * 7 + i));
  f.resize(len);
  return f;
}

// One PC with the controller on the PCI bus and a host station on the wire.
struct Rig {
  vpc::Wire wire{vpc::Wire::Options{}};
  std::unique_ptr<vpc::Machine> m;
  std::unique_ptr<vpc::Bios> bios;
  std::unique_ptr<Trm881x> nic;
  std::unique_ptr<vpc::PciBus> bus;
  std::unique_ptr<vpc::HostStation> peer;
  std::unique_ptr<vpc::Cluster> cl;
  static constexpr uint8_t DEVFN = 5 << 3;

  explicit Rig(Opt o = Opt::older()) {
    m = std::make_unique<vpc::Machine>();
    bios = std::make_unique<vpc::Bios>(*m);
    nic = std::make_unique<Trm881x>(*m, &wire, o);
    bus = std::make_unique<vpc::PciBus>(*m);
    bus->add(*nic, 0, 5, 0, IRQ);
    peer = std::make_unique<vpc::HostStation>(*m, kPeer);
    wire.attach(*peer);
    benchtest::idle_guest(*m, SEG);
    cl = std::make_unique<vpc::Cluster>(wire);
    cl->add(*m);
  }
  ~Rig() {
    cl.reset();
    peer.reset();
    bus.reset();
    nic.reset();
  }
  uint32_t cfg(unsigned r, unsigned size = 4) { return bus->config_read(0, DEVFN, r, size); }
  void set_cfg(unsigned r, uint32_t v, unsigned size = 4) { bus->config_write(0, DEVFN, r, size, v); }
  uint32_t reg(uint32_t off) { return set_cfg(CFG_REG_BASE, off), cfg(CFG_REG_DATA); }
  void reg(uint32_t off, uint32_t v) { set_cfg(CFG_REG_BASE, off), set_cfg(CFG_REG_DATA, v); }
  uint32_t mem(uint32_t a) { return set_cfg(CFG_MEM_BASE, a), cfg(CFG_MEM_DATA); }
  void mem(uint32_t a, uint32_t v) { set_cfg(CFG_MEM_BASE, a), set_cfg(CFG_MEM_DATA, v); }
  void run_us(uint64_t us) { cl->run(m->now_ns() + us * 1000); }
  bool pic_request() {
    m->io_write(0xA0, 1, 0x0A);
    return m->io_read(0xA0, 1) & (1u << (IRQ - 8));
  }
  uint16_t sb16(uint32_t off) { return m->rd16(STATUS + off); }

  // Core reset with the boot handshake, as the driver makes it.
  void reset() {
    reg(MEM_ARB_MODE, MEM_ARB_ENABLE);
    mem(NIC_HANDSHAKE, kSig);
    reg(MISC_CFG, 0x04000001);
    set_cfg(vpc::pcireg::COMMAND, vpc::pcireg::CMD_MASTER | vpc::pcireg::CMD_MEM, 2);
    set_cfg(CFG_HOST_CTRL, 0xB9);  // interrupt line released, not masked
    reg(MEM_ARB_MODE, MEM_ARB_ENABLE);
    run_us(3000);
  }
  // Rings in host memory: send ring of 512 at NIC 4000h, standard ring of
  // `std` entries, return ring of 32; status block; MAC on.
  void host_rings(unsigned std = 32) {
    reg(HCC_STATUS_HI, 0);
    reg(HCC_STATUS_LO, STATUS);
    reg(HCC_MODE, HCC_ENABLE);
    mem(NIC_SEND_RCB + RCB_LEN_FLAGS, 512u << 16);
    mem(NIC_SEND_RCB + RCB_NIC_ADDR, 0x4000);
    mem(NIC_RET_RCB + RCB_HOST_LO, RET_RING);
    mem(NIC_RET_RCB + RCB_LEN_FLAGS, 32u << 16);
    reg(STD_RING_LO, STD_RING);
    reg(STD_RING_LEN, std << 16);
    reg(TX_MODE, TX_MODE_ENABLE);
    reg(RX_MODE, RX_MODE_ENABLE);
    reg(MBOX_INT, 0);
  }
  // Posts the receive buffer in standard ring slot i (host ring).
  void post(unsigned i, uint32_t opaque = 0xCAFE0000) {
    uint32_t d = STD_RING + 32 * i;
    m->wr32(d + BD_ADDR_HI, 0);
    m->wr32(d + BD_ADDR_LO, RX_BUF);
    m->wr32(d + BD_LEN, 1518);
    m->wr32(d + BD_FLAGS, BD_FLAG_END);
    m->wr32(d + RBD_OPAQUE, opaque + i);
  }
  // Puts a frame in send ring slot i and moves the producer past it.
  void send(unsigned i, const Bytes& f) {
    m->write(TX_BUF, f.data(), f.size());
    uint32_t d = 0x4000 + 16 * i;
    mem(d + BD_ADDR_HI, 0);
    mem(d + BD_ADDR_LO, TX_BUF);
    mem(d + BD_LEN, uint32_t(f.size()) << 16 | BD_FLAG_END);
    reg(MBOX_SEND_PROD, (i + 1) % 512);
  }
};

TEST(Trm881x, IdentityWindowsAndClasses) {
  struct Row {
    const char* what;
    Opt o;
    bool newer, nvram, tx_cpu;
  };
  Opt rev70 = Opt::older();
  rev70.revision = 0x7001;
  const std::vector<Row> rows = {
      {"older", Opt::older(), false, true, true},
      {"newer", Opt::newer(), true, true, false},
      {"revision 7001h", rev70, false, false, true},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    Rig g(row.o);
    EXPECT_EQ(g.cfg(0, 2), kVendorId);
    EXPECT_EQ(g.cfg(2, 2), row.o.device);
    EXPECT_EQ(g.cfg(0x08, 4) >> 8, 0x020000u);
    EXPECT_EQ(g.cfg(0x3D, 1), 1u);
    EXPECT_EQ(g.cfg(CFG_HOST_CTRL) >> 16, row.o.revision);
    g.set_cfg(CFG_HOST_CTRL, 0x123400BB);
    EXPECT_EQ(g.cfg(CFG_HOST_CTRL), uint32_t(row.o.revision) << 16 | 0xBB) << "revision is read only";
    EXPECT_EQ(g.nic->newer_class(), row.newer);
    EXPECT_EQ(g.nic->has_nvram_interface(), row.nvram);
    // Registers and NIC memory through the windows; byte writes merge.
    g.reg(RX_MTU, 1518);
    EXPECT_EQ(g.reg(RX_MTU), 1518u);
    g.set_cfg(CFG_REG_DATA + 1, 0x22, 1);
    EXPECT_EQ(g.reg(RX_MTU), 0x22EEu);
    g.mem(0x0C14, 1);
    EXPECT_EQ(g.mem(0x0C14), 1u);
    EXPECT_EQ(g.nic->nic_read(0x0C14), 1u);
    // The processors' scratch memory; the newer class has no transmit processor.
    g.reg(kRxScratch + 8, 0x11223344);
    g.reg(kTxScratch + 8, 0x55667788);
    EXPECT_EQ(g.reg(kRxScratch + 8), 0x11223344u);
    EXPECT_EQ(g.reg(kTxScratch + 8), row.tx_cpu ? 0x55667788u : 0u);
    g.reg(TX_CPU_BASE + CPU_MODE, CPU_HALT);
    EXPECT_EQ(g.reg(TX_CPU_BASE + CPU_MODE), row.tx_cpu ? CPU_HALT : 0u);
    // The NVRAM interface exists on revision bytes 10h-6Fh only.
    g.reg(NVRAM_ADDR, 0x7C);
    EXPECT_EQ(g.reg(NVRAM_ADDR), row.nvram ? 0x7Cu : 0u);
  }
  // PCI Express and the second port of a two-port chip.
  Opt e = Opt::newer();
  e.revision = 0x4001, e.pcie = true, e.second_port = true;
  Rig g(e);
  EXPECT_EQ(g.cfg(CFG_PCIE_CAP, 1), kPcieCapValue);
  EXPECT_TRUE(g.reg(DUAL_PORT) & DUAL_PORT_SECOND);
  EXPECT_FALSE(Rig().reg(DUAL_PORT) & DUAL_PORT_SECOND);
}

TEST(Trm881x, MemoryArbiterGatesNicMemory) {
  Opt o = Opt::older();
  o.revision = 0x2002;
  Rig g(o);
  g.nic->nic_write(0x0C14, 1);
  EXPECT_EQ(g.mem(0x0C14), 0u) << "arbiter off on this revision";
  g.mem(0x0C04, 7);
  EXPECT_EQ(g.nic->nic_read(0x0C04), 0u) << "write lost";
  g.reg(MEM_ARB_MODE, MEM_ARB_ENABLE);
  EXPECT_EQ(g.mem(0x0C14), 1u);
  // The boot firmware leaves it off again after a reset on this revision.
  g.mem(NIC_HANDSHAKE, kSig);
  g.reg(MISC_CFG, 0x04000001);
  g.reg(MEM_ARB_MODE, MEM_ARB_ENABLE);
  g.run_us(3000);
  EXPECT_EQ(g.mem(NIC_HANDSHAKE), 0u);
  g.reg(MEM_ARB_MODE, MEM_ARB_ENABLE);
  EXPECT_EQ(g.mem(NIC_HANDSHAKE), ~kSig);
}

TEST(Trm881x, CoreResetAndBootHandshake) {
  for (bool in_regs : {true, false}) {
    SCOPED_TRACE(in_regs ? "address in registers" : "registers empty");
    Opt o = Opt::older();
    o.address_in_regs = in_regs;
    o.boot_config = 0x80;
    o.boot_phy_config = 0x1234;
    Rig g(o);
    EXPECT_EQ(g.reg(MAC_ADDR0_HI), in_regs ? 0x0010u : 0u) << "loaded at power-on";
    g.mem(NIC_IN_USE, 1);
    g.reg(RX_MODE, RX_MODE_ENABLE);
    g.set_cfg(CFG_CACHE_LINE, 0x4010);
    g.reg(MEM_ARB_MODE, MEM_ARB_ENABLE);
    g.mem(NIC_HANDSHAKE, kSig);
    g.reg(MISC_CFG, 0x04000001);
    EXPECT_EQ(g.reg(MISC_CFG), 0x04000000u) << "reset bit clears itself";
    EXPECT_EQ(g.nic->resets(), 1u);
    EXPECT_EQ(g.cfg(vpc::pcireg::COMMAND, 2), 0u) << "command register to be restored";
    EXPECT_EQ(g.cfg(CFG_CACHE_LINE), 0u);
    EXPECT_EQ(g.cfg(CFG_HOST_CTRL) & 0xFFFF, 0u);
    EXPECT_EQ(g.reg(RX_MODE), 0u);
    EXPECT_EQ(g.mem(NIC_IN_USE), 0u) << "arbiter off after the reset";
    g.reg(MEM_ARB_MODE, MEM_ARB_ENABLE);
    EXPECT_EQ(g.mem(NIC_IN_USE), 1u) << "NIC memory kept";
    EXPECT_EQ(g.reg(MAC_ADDR0_LO), 0u);
    g.run_us(1000);
    EXPECT_EQ(g.mem(NIC_HANDSHAKE), kSig) << "boot firmware still running";
    g.run_us(1100);
    EXPECT_EQ(g.mem(NIC_HANDSHAKE), ~kSig);
    EXPECT_EQ(g.mem(NIC_BOOT_SIGNATURE), kSig);
    EXPECT_EQ(g.mem(NIC_BOOT_CONFIG), 0x80u);
    EXPECT_EQ(g.mem(NIC_BOOT_PHY_CONFIG), 0x1234u);
    EXPECT_EQ(g.reg(MAC_ADDR0_HI), in_regs ? 0x0010u : 0u);
    EXPECT_EQ(g.reg(MAC_ADDR0_LO), in_regs ? 0x18010203u : 0u);
  }
  // Without the signature in 0B50h there is no handshake.
  Rig g;
  g.mem(NIC_HANDSHAKE, 0x12345678);
  g.reg(MISC_CFG, 0x04000001);
  g.reg(MEM_ARB_MODE, MEM_ARB_ENABLE);
  g.run_us(5000);
  EXPECT_EQ(g.mem(NIC_HANDSHAKE), 0x12345678u);
}

TEST(Trm881x, TimerCountsMicrosecondsWithPrescaler41h) {
  Rig g;
  g.reg(MISC_CFG, 0x41u << MISC_CFG_PRESCALER_SHIFT);
  g.reg(TIMER, 0);
  g.run_us(10000);
  EXPECT_NEAR(double(g.reg(TIMER)), 10000.0, 20.0);
  g.reg(TIMER, 500);
  g.reg(MISC_CFG, 0);  // the undivided core clock
  g.run_us(100);
  EXPECT_NEAR(double(g.reg(TIMER)), 500.0 + 6600.0, 140.0);
}

TEST(Trm881x, FrameOutAndInThroughHostRings) {
  for (bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "newer class" : "older class");
    Rig g(newer ? Opt::newer() : Opt::older());
    g.reset();
    g.host_rings(newer ? 32 : 512);
    // Out: a short frame is padded; the consumer and an interrupt follow.
    Bytes out = frame(kPeer, kUs, 42, 1);
    g.send(0, out);
    g.run_us(200);
    ASSERT_EQ(g.peer->got.size(), 1u);
    Bytes padded = out;
    padded.resize(60, 0);
    EXPECT_EQ(g.peer->got[0].bytes, padded);
    EXPECT_EQ(g.sb16(SB_SEND_CONS), 1u);
    EXPECT_TRUE(g.m->rd32(STATUS + SB_STATUS) & SB_UPDATED);
    EXPECT_TRUE(g.pic_request());
    g.m->wr32(STATUS + SB_STATUS, 0);
    g.set_cfg(CFG_HOST_CTRL, 0xB9);
    EXPECT_FALSE(g.pic_request()) << "line released";
    // In: into the posted buffer with its FCS, back through the return ring.
    g.post(0);
    g.reg(MBOX_STD_PROD, 1);
    Bytes in = frame(kUs, kPeer, 100, 2);
    g.peer->send(in);
    g.run_us(200);
    EXPECT_EQ(g.sb16(SB_RET_PROD), 1u);
    EXPECT_EQ(g.sb16(SB_STD_CONS), 1u);
    EXPECT_EQ(g.m->rd32(RET_RING + BD_LEN), 104u) << "length with FCS";
    EXPECT_EQ(g.m->rd16(RET_RING + BD_FLAGS), BD_FLAG_END);
    EXPECT_EQ(g.m->rd16(RET_RING + RBD_ERROR), 0u);
    EXPECT_EQ(g.m->rd32(RET_RING + RBD_OPAQUE), 0xCAFE0000u);
    EXPECT_EQ(g.m->rd32(RET_RING + BD_ADDR_LO), RX_BUF);
    Bytes got(104);
    g.m->read(RX_BUF, got.data(), got.size());
    EXPECT_TRUE(std::equal(in.begin(), in.end(), got.begin()));
    EXPECT_EQ(g.m->rd32(RX_BUF + 100), vpc::Nic21x4x::crc32(in.data(), in.size()));
    EXPECT_TRUE(g.pic_request());
    // A frame for someone else is filtered; one with no buffer posted is counted.
    g.peer->send(frame(kStranger, kPeer, 60));
    g.peer->send(frame(kUs, kPeer, 60));
    g.run_us(200);
    EXPECT_EQ(g.nic->counters().filtered, 1u);
    EXPECT_EQ(g.nic->counters().rx_no_buffer, 1u);
    EXPECT_EQ(g.nic->counters().rx_frames, 1u);
    // A bad FCS is received with its error word; a broadcast is taken.
    g.post(1);
    g.reg(MBOX_STD_PROD, 2);
    g.nic->corrupt_fcs(1);
    g.peer->send(frame(vpc::kBroadcast, kPeer, 60));
    g.run_us(200);
    EXPECT_EQ(g.sb16(SB_RET_PROD), 2u);
    EXPECT_EQ(g.m->rd16(RET_RING + 32 + RBD_ERROR), RX_ERR_BAD_FCS);
    EXPECT_EQ(g.m->rd32(RET_RING + 32 + RBD_OPAQUE), 0xCAFE0001u);
  }
}

TEST(Trm881x, SendWaitsForWholeFrameAndTransmitEnable) {
  Rig g;
  g.reset();
  g.host_rings();
  g.reg(TX_MODE, 0);
  // Two fragments; the producer first covers only the first.
  Bytes f = frame(kPeer, kUs, 300, 3);
  g.m->write(TX_BUF, f.data(), f.size());
  g.mem(0x4000 + BD_ADDR_LO, TX_BUF);
  g.mem(0x4000 + BD_LEN, 100u << 16);
  g.mem(0x4010 + BD_ADDR_LO, TX_BUF + 100);
  g.mem(0x4010 + BD_LEN, 200u << 16 | BD_FLAG_END);
  g.reg(MBOX_SEND_PROD, 1);
  g.run_us(100);
  EXPECT_TRUE(g.peer->got.empty());
  g.reg(MBOX_SEND_PROD, 2);
  g.run_us(100);
  EXPECT_TRUE(g.peer->got.empty()) << "transmitter off";
  g.reg(TX_MODE, TX_MODE_ENABLE);
  g.run_us(100);
  ASSERT_EQ(g.peer->got.size(), 1u);
  EXPECT_EQ(g.peer->got[0].bytes, f);
  EXPECT_EQ(g.sb16(SB_SEND_CONS), 2u);
  // Without link the frame is lost but completes.
  g.nic->set_link(false);
  g.send(2, frame(kPeer, kUs, 60));
  g.run_us(100);
  EXPECT_EQ(g.peer->got.size(), 1u);
  EXPECT_EQ(g.sb16(SB_SEND_CONS), 3u);
  EXPECT_EQ(g.nic->counters().tx_no_link, 1u);
}

TEST(Trm881x, InterruptMaskMailboxAndTaggedStatus) {
  Rig g;
  g.reset();
  g.host_rings();
  // The mailbox masks the line; the request stays until released.
  g.reg(MBOX_INT, MBOX_INT_MASKED);
  g.reg(HCC_MODE, HCC_ENABLE | HCC_NOW);
  EXPECT_EQ(g.reg(HCC_MODE), HCC_ENABLE) << "now clears itself";
  EXPECT_TRUE(g.m->rd32(STATUS) & SB_UPDATED);
  EXPECT_FALSE(g.pic_request());
  g.reg(MBOX_INT, 0);
  EXPECT_TRUE(g.pic_request());
  g.set_cfg(CFG_HOST_CTRL, 0xBB);  // masked in configuration space, released
  EXPECT_FALSE(g.pic_request());
  g.reg(LOCAL_CTRL, LOCAL_CTRL_SET_INT);
  EXPECT_FALSE(g.pic_request()) << "masked";
  g.set_cfg(CFG_HOST_CTRL, 0xB8);
  EXPECT_TRUE(g.pic_request()) << "interrupt now, unmasked";
  g.set_cfg(CFG_HOST_CTRL, 0xB9);
  EXPECT_FALSE(g.pic_request());
  // Coalescing off: no status block writes, no interrupt.
  g.reg(HCC_MODE, 0);
  g.m->wr32(STATUS, 0);
  g.reg(HCC_MODE, HCC_NOW);
  EXPECT_EQ(g.m->rd32(STATUS), 0u);
  EXPECT_FALSE(g.pic_request());
  // Tagged mode: acknowledging an older tag interrupts again.
  g.set_cfg(CFG_HOST_CTRL, 0xB9 | HC_TAGGED);
  g.reg(HCC_MODE, HCC_ENABLE | HCC_NOW);
  uint32_t tag = g.m->rd32(STATUS + SB_TAG);
  g.reg(MBOX_INT, MBOX_INT_MASKED);
  g.set_cfg(CFG_HOST_CTRL, 0xB9 | HC_TAGGED);
  g.reg(MBOX_INT, (tag & 0xFF) << MBOX_INT_TAG_SHIFT);
  EXPECT_FALSE(g.pic_request()) << "present tag";
  g.reg(MBOX_INT, ((tag - 1) & 0xFF) << MBOX_INT_TAG_SHIFT);
  EXPECT_TRUE(g.pic_request()) << "older tag";
  EXPECT_EQ(g.m->rd32(STATUS + SB_TAG), tag);
}

}  // namespace
