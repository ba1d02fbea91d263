// The gigabit controller model driven from the host through its
// configuration-space windows, as its driver reaches it: identity and
// classes, the windows and the memory arbiter, core reset with the boot
// handshake, the timer, send and receive over the rings with the status
// block and the interrupt line, the PHY and its DSP, EEPROM and NVRAM, the
// processors and the firmware check, and the stall.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vpc/nic21x4x.h"
#include "vpc/trm881x.h"
#include "benchtest/frames.h"
#include "benchtest/pci_rig.h"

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
  return benchtest::test_frame(dst, src, len, tag);
}

// One PC with the controller on the PCI bus and a host station on the wire.
struct Rig : benchtest::PciNicRig<Trm881x> {
  explicit Rig(Opt o = Opt::older()) : PciNicRig(o, {5, IRQ, kPeer, 0, -1, 0, SEG}) {}
  uint32_t reg(uint32_t off) { return set_cfg(CFG_REG_BASE, off), cfg(CFG_REG_DATA); }
  void reg(uint32_t off, uint32_t v) { set_cfg(CFG_REG_BASE, off), set_cfg(CFG_REG_DATA, v); }
  uint32_t mem(uint32_t a) { return set_cfg(CFG_MEM_BASE, a), cfg(CFG_MEM_DATA); }
  void mem(uint32_t a, uint32_t v) { set_cfg(CFG_MEM_BASE, a), set_cfg(CFG_MEM_DATA, v); }
  void run_us(uint64_t us) { run_ns(us * 1000); }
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
  // MII management over the MI communication register, as the driver does it.
  uint32_t mi(uint32_t cmd) {
    reg(MI_COM, cmd);
    for (int i = 0; i < 100 && (reg(MI_COM) & MI_COM_BUSY); ++i) run_us(10);
    return reg(MI_COM);
  }
  uint16_t mii_read(unsigned r, unsigned phy = 1) {
    return uint16_t(mi(((phy | 0x140u) << 5 | r) << 16));
  }
  void mii_write(unsigned r, uint16_t v) { mi((1u | 0x120u) << 21 | r << 16 | v); }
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
    uint64_t cycles = g.nic->counters().config_cycles;
    g.reg(RX_MTU, 1518);
    EXPECT_EQ(g.reg(RX_MTU), 1518u);
    EXPECT_EQ(g.nic->counters().config_cycles, cycles + 4) << "base and data, twice";
    g.set_cfg(CFG_REG_DATA + 1, 0x22, 1);
    EXPECT_EQ(g.reg(RX_MTU), 0x22EEu);
    g.mem(0x0C14, 1);
    EXPECT_EQ(g.mem(0x0C14), 1u);
    EXPECT_EQ(g.nic->nic_read(0x0C14), 1u);
    g.mem(0xFFFFFFFC, 5);
    EXPECT_EQ(g.mem(0xFFFFFFFC), 0u) << "beyond NIC memory";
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
  // A frame longer than the chip gathers goes nowhere but completes.
  g.nic->set_link(true);
  g.run_us(60000);
  for (unsigned i = 3; i < 5; ++i) {
    g.mem(0x4000 + 16 * i + BD_ADDR_LO, TX_BUF);
    g.mem(0x4000 + 16 * i + BD_LEN, 0xFFFFu << 16 | (i == 4 ? BD_FLAG_END : 0));
  }
  g.reg(MBOX_SEND_PROD, 5);
  g.run_us(100);
  EXPECT_EQ(g.peer->got.size(), 1u);
  EXPECT_EQ(g.sb16(SB_SEND_CONS), 5u);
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


TEST(Trm881x, MiInterfaceAndForcedSpeed) {
  Rig g(Opt::newer());
  // A transaction keeps the busy bit for 20 us, then holds the data.
  g.reg(MI_COM, ((1u | 0x140u) << 5 | 2) << 16);
  EXPECT_TRUE(g.reg(MI_COM) & MI_COM_BUSY);
  g.run_us(25);
  EXPECT_EQ(g.reg(MI_COM) & (MI_COM_BUSY | MI_COM_DATA), 0x0243u);
  EXPECT_EQ(g.mi(((2u | 0x140u) << 5 | 2) << 16) & (MI_COM_READ_FAILED | MI_COM_DATA),
            MI_COM_READ_FAILED | MI_COM_DATA)
      << "no PHY at address 2";
  // Up at 1000 full at power-on (the partner offers everything).
  EXPECT_EQ(g.mii_read(PHY_AUX_STATUS), AUX_LINK | AUX_MODE_1000F << AUX_MODE_SHIFT | AUX_AN_DONE);
  // LINESPEED=100 DUPLEX=FULL: the link drops while the PHY retrains.
  g.mii_write(4, 0x0101);
  g.mii_write(9, 0);
  g.mii_write(0, 0x2100);
  EXPECT_EQ(g.mii_read(PHY_AUX_STATUS), 0u) << "negotiating";
  EXPECT_FALSE(g.mii_read(1) & 0x0004);
  EXPECT_EQ(g.nic->link_speed(), 0u);
  g.run_us(50000);
  EXPECT_EQ(g.mii_read(PHY_AUX_STATUS), AUX_LINK | AUX_MODE_100F << AUX_MODE_SHIFT);
  EXPECT_TRUE(g.mii_read(1) & 0x0004);
  EXPECT_EQ(g.nic->link_speed(), 100u);
  EXPECT_TRUE(g.nic->link_full());
  bool ctl = false, adv = false;
  for (auto& w : g.nic->phy_writes()) ctl |= w.reg == 0 && w.value == 0x2100, adv |= w.reg == 4 && w.value == 0x0101;
  EXPECT_TRUE(ctl && adv);
  // A partner without 100 full leaves the forced link down; no cable reads 1000h.
  g.nic->set_link(true, vpc::MiiPhy::A100H | vpc::MiiPhy::A10F);
  g.run_us(60000);
  EXPECT_EQ(g.mii_read(PHY_AUX_STATUS), 0u);
  g.nic->set_link(false);
  EXPECT_EQ(g.mii_read(PHY_AUX_STATUS), AUX_NO_CABLE);
  // Back to negotiation: 1200h finds the best common mode.
  g.nic->set_link(true, vpc::MiiPhy::A10_100);
  g.mii_write(4, 0x05E1);
  g.mii_write(0, 0x1200);
  g.run_us(50000);
  EXPECT_EQ(g.mii_read(PHY_AUX_STATUS), AUX_LINK | AUX_MODE_100F << AUX_MODE_SHIFT | AUX_AN_DONE);
}

TEST(Trm881x, LinkChangeReachesStatusBlockWhenUnmasked) {
  Rig g;
  g.reset();
  g.host_rings();
  // PHY interrupts masked (power-on): the MAC sees nothing.
  g.nic->set_link(false);
  EXPECT_FALSE(g.reg(MAC_STATUS) & MAC_STATUS_LINK_CHANGED);
  EXPECT_FALSE(g.pic_request());
  // Unmasking the link-change interrupt with one pending reports it.
  g.mii_write(PHY_INT_MASK, 0xFFFD);
  EXPECT_TRUE(g.reg(MAC_STATUS) & MAC_STATUS_LINK_CHANGED);
  EXPECT_EQ(g.m->rd32(STATUS) & (SB_UPDATED | SB_LINK_CHANGED), SB_UPDATED | SB_LINK_CHANGED);
  EXPECT_TRUE(g.pic_request());
  EXPECT_EQ(g.mii_read(PHY_INT_STATUS), PHY_INT_LINK);
  EXPECT_EQ(g.mii_read(PHY_INT_STATUS), 0u) << "cleared by reading";
  g.reg(MAC_STATUS, 0x00801018);
  EXPECT_FALSE(g.reg(MAC_STATUS) & MAC_STATUS_LINK_CHANGED);
  g.set_cfg(CFG_HOST_CTRL, 0xB9);
  // The cable back: the link shows after negotiation, with a new report.
  g.m->wr32(STATUS, 0);
  g.nic->set_link(true);
  g.run_us(10000);
  EXPECT_EQ(g.m->rd32(STATUS), 0u) << "still negotiating";
  g.run_us(45000);
  EXPECT_EQ(g.m->rd32(STATUS) & SB_LINK_CHANGED, SB_LINK_CHANGED);
  EXPECT_TRUE(g.pic_request());
  // The status register's link bit is latched low.
  g.nic->set_link(false);
  g.nic->set_link(true);
  g.run_us(60000);
  EXPECT_FALSE(g.mii_read(1) & 0x0004);
  EXPECT_TRUE(g.mii_read(1) & 0x0004);
}

TEST(Trm881x, DspTestPatternsWriteAndReadBack) {
  Rig g;
  const uint16_t pattern[6] = {0x5555, 0x5, 0x2AAA, 0xA, 0x3456, 0x3};
  auto round = [&](unsigned ch) {
    uint16_t at = uint16_t(ch * 0x2000 + 0x200);
    g.mii_write(PHY_DSP_ADDR, at);
    g.mii_write(PHY_DSP_CTRL, 0x0002);
    for (uint16_t w : pattern) g.mii_write(PHY_DSP_RW, w);
    g.mii_write(PHY_DSP_CTRL, 0x0202);
    bool busy = g.mii_read(PHY_DSP_CTRL) & DSP_CTRL_BUSY;
    g.run_us(20);
    bool ready = !(g.mii_read(PHY_DSP_CTRL) & DSP_CTRL_BUSY);
    g.mii_write(PHY_DSP_ADDR, at);
    g.mii_write(PHY_DSP_CTRL, 0x0082);
    g.mii_write(PHY_DSP_CTRL, 0x0802);
    std::vector<uint16_t> back;
    for (int i = 0; i < 6; ++i) back.push_back(g.mii_read(PHY_DSP_RW));
    EXPECT_TRUE(busy && ready);
    return back;
  };
  std::vector<uint16_t> want(pattern, pattern + 6);
  EXPECT_EQ(round(0), want);
  EXPECT_EQ(round(3), want);
  g.nic->fail_dsp_checks(1);
  EXPECT_NE(round(1), want) << "the failing read-back";
  EXPECT_EQ(round(1), want) << "the next round passes";
  // Single writes (17h, then 15h) land at the address; every write is logged.
  g.mii_write(PHY_DSP_CTRL, 0);
  g.mii_write(PHY_DSP_ADDR, 0x201F);
  g.mii_write(PHY_DSP_RW, 0x2AAA);
  g.mii_write(PHY_DSP_RW, 0x2AAB);
  auto& log = g.nic->dsp_writes();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].address, 0x201F);
  EXPECT_EQ(log.back().address, 0x201F);
  EXPECT_EQ(log.back().value, 0x2AAB);
  EXPECT_EQ(log[0].address, 0x0200);
  EXPECT_EQ(log[5].address, 0x0205);
}

TEST(Trm881x, EepromReadGivesBytesLowFirst) {
  Opt o = Opt::older();
  o.revision = 0x7001;  // EEPROM only
  Rig g(o);
  g.reg(EEPROM_ADDR, 0x82000000u | 0x7C);
  EXPECT_FALSE(g.reg(EEPROM_ADDR) & EEPROM_DONE);
  g.run_us(50);
  EXPECT_FALSE(g.reg(EEPROM_ADDR) & EEPROM_DONE);
  g.run_us(60);
  EXPECT_TRUE(g.reg(EEPROM_ADDR) & EEPROM_DONE);
  EXPECT_EQ(g.reg(EEPROM_DATA), 0x10000000u) << "bytes 7Ch-7Fh: 00 00 00 10";
  g.reg(EEPROM_ADDR, 0x82000000u | 0x81);  // the low two bits are not part of the address
  g.run_us(200);
  EXPECT_EQ(g.reg(EEPROM_DATA), 0x03020118u);
  g.nic->nvram()[0x200] = 0xAB;
  g.reg(EEPROM_ADDR, 0x82000000u | 0x200);
  g.run_us(200);
  EXPECT_EQ(g.reg(EEPROM_DATA), 0xFFFFFFABu);
}

TEST(Trm881x, NvramArbitrationPagesAndTimeouts) {
  Opt paged = Opt::older();
  paged.nvram_paged = true;
  Rig g(paged);
  EXPECT_EQ(g.reg(NVRAM_CFG) & 3, 3u);
  for (uint32_t k = 0; k < 4; ++k) g.nic->nvram()[300 + k] = uint8_t(0xA0 + k);
  auto read = [&](uint32_t a) {
    g.reg(NVRAM_ADDR, a);
    g.reg(NVRAM_CMD, 0x198);
    g.run_us(10);
    return g.reg(NVRAM_CMD) & NVRAM_CMD_DONE ? int64_t(g.reg(NVRAM_RDATA)) : -1;
  };
  EXPECT_EQ(read(0x224), -1) << "no grant held";
  g.reg(NVRAM_ARB, 2);
  EXPECT_TRUE(g.reg(NVRAM_ARB) & 1u << 9);
  EXPECT_EQ(read(0x224), 0xA0A1A2A3) << "page 1, offset 36: byte 300, first byte high";
  g.reg(NVRAM_CFG, 0);
  EXPECT_EQ(read(0x7C), 0x00000010) << "unpaged";
  g.reg(NVRAM_ARB, 0x20);
  EXPECT_EQ(g.reg(NVRAM_ARB), 0u) << "released";
  // An arbitration that never grants, and a command that never completes.
  Opt o = Opt::older();
  o.nvram_fault = Trm881x::NvramFault::NoGrant;
  Rig n(o);
  n.reg(NVRAM_ARB, 2);
  n.run_us(1000);
  EXPECT_EQ(n.reg(NVRAM_ARB) & 1u << 9, 0u);
  n.nic->set_nvram_fault(Trm881x::NvramFault::NoDone);
  n.reg(NVRAM_ARB, 0x20);
  n.reg(NVRAM_ARB, 2);
  EXPECT_TRUE(n.reg(NVRAM_ARB) & 1u << 9);
  n.reg(NVRAM_ADDR, 0x7C);
  n.reg(NVRAM_CMD, 0x198);
  n.run_us(5000);
  EXPECT_FALSE(n.reg(NVRAM_CMD) & NVRAM_CMD_DONE);
}

TEST(Trm881x, BoardInputAndFirmwareCommands) {
  Opt o = Opt::newer();
  o.board_input = true;
  Rig g(o);
  EXPECT_TRUE(g.reg(LOCAL_CTRL) & LOCAL_CTRL_INPUT);
  g.reg(LOCAL_CTRL, LOCAL_CTRL_OUTPUT_EN);
  EXPECT_FALSE(g.reg(LOCAL_CTRL) & LOCAL_CTRL_INPUT) << "driven from the chip side";
  // The boot firmware takes a command and clears the event bit.
  g.mem(NIC_COMMAND, 0x5A);
  g.reg(RX_CPU_EVENT, RX_CPU_EVENT_COMMAND);
  EXPECT_TRUE(g.reg(RX_CPU_EVENT) & RX_CPU_EVENT_COMMAND);
  g.run_us(10);
  EXPECT_FALSE(g.reg(RX_CPU_EVENT) & RX_CPU_EVENT_COMMAND);
  EXPECT_EQ(g.nic->firmware_commands(), std::vector<uint32_t>{0x5A});
  // A halted receive processor serves none.
  g.reg(RX_CPU_BASE + CPU_MODE, CPU_HALT);
  g.reg(RX_CPU_EVENT, RX_CPU_EVENT_COMMAND);
  g.run_us(100);
  EXPECT_TRUE(g.reg(RX_CPU_EVENT) & RX_CPU_EVENT_COMMAND);
}

// Loads the test image into the receive processor as the driver does, with
// one word changed when `bad_word` is set; `base` is the address the words
// are built from.
void load_image(Rig& g, int bad_word = -1, uint32_t base = kFirmwareStart) {
  const uint32_t cpu = RX_CPU_BASE;
  g.reg(cpu + CPU_STATE, 0xFFFFFFFF);
  g.reg(cpu + CPU_MODE, CPU_HALT);
  ASSERT_TRUE(g.reg(cpu + CPU_MODE) & CPU_HALT);
  for (uint32_t a = 0; a < kScratchSize; a += 4) g.reg(kRxScratch + a, 0);
  int n = 0;
  for (const auto& s : kFirmwareLoaded)
    for (uint32_t off = s.offset; off < s.offset + s.bytes; off += 4, ++n)
      g.reg(kRxScratch + off, ((base + off) ^ kFirmwareWordXor) ^ (n == bad_word ? 1u : 0u));
  g.reg(cpu + CPU_STATE, 0xFFFFFFFF);
  g.reg(cpu + CPU_PC, kFirmwareStart);
  EXPECT_EQ(g.reg(cpu + CPU_PC), kFirmwareStart);
  g.reg(cpu + CPU_STATE, 0xFFFFFFFF);
  g.reg(cpu + CPU_MODE, 0);
}

TEST(Trm881x, FirmwareCheckPassAndFail) {
  using R = Trm881x::FirmwareResult;
  struct Row {
    const char* what;
    int bad;
    uint32_t base;
    bool check, ready;
    R result;
  };
  const std::vector<Row> rows = {
      {"whole image", -1, kFirmwareStart, true, true, R::Passed},
      {"words built from offsets", -1, 0, true, true, R::Passed},
      {"first text word", 0, kFirmwareStart, true, false, R::Failed},
      {"last data word", 1708 + 44 + 3, kFirmwareStart, true, false, R::Failed},
      {"bad word, check off", 5, kFirmwareStart, false, true, R::None},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    Rig g;
    g.nic->set_firmware_check(row.check);
    g.mem(NIC_FW_READY, 0);
    load_image(g, row.bad, row.base);
    EXPECT_EQ(g.nic->firmware_result(), row.result);
    g.run_us(400);
    EXPECT_EQ(g.mem(NIC_FW_READY), 0u) << "the program is still starting";
    g.run_us(200'000);
    EXPECT_EQ(g.mem(NIC_FW_READY), row.ready ? Opt{}.firmware_ready : 0u);
    EXPECT_EQ(g.nic->firmware_running(), row.ready);
  }
  // A zero area that was not cleared fails the check.
  Rig g;
  load_image(g);
  g.reg(RX_CPU_BASE + CPU_MODE, CPU_HALT);
  g.reg(kRxScratch + kFirmwareZero[1].offset + 8, 0x1);
  g.reg(RX_CPU_BASE + CPU_MODE, 0);
  EXPECT_EQ(g.nic->firmware_result(), R::Failed);
  // The program counter takes a write only while halted; a release
  // elsewhere runs the boot ROM (it serves commands, reports no ready word).
  Rig h;
  h.reg(RX_CPU_BASE + CPU_PC, kFirmwareStart);
  EXPECT_EQ(h.reg(RX_CPU_BASE + CPU_PC), 0u);
  h.reg(RX_CPU_BASE + CPU_MODE, CPU_HALT);
  EXPECT_TRUE(h.reg(RX_CPU_BASE + CPU_STATE) & CPU_HALT);
  h.reg(RX_CPU_BASE + CPU_PC, 0x40000000);
  h.reg(RX_CPU_BASE + CPU_MODE, 0);
  EXPECT_FALSE(h.reg(RX_CPU_BASE + CPU_STATE) & CPU_HALT);
  h.run_us(100'000);
  EXPECT_EQ(h.mem(NIC_FW_READY), 0u);
  EXPECT_EQ(h.nic->firmware_result(), R::None);
  h.reg(RX_CPU_EVENT, RX_CPU_EVENT_COMMAND);
  h.run_us(10);
  EXPECT_FALSE(h.reg(RX_CPU_EVENT) & RX_CPU_EVENT_COMMAND);
  // A receive processor that will not halt keeps its program counter.
  Opt stuck = Opt::older();
  stuck.rx_cpu_unhaltable = true;
  Rig s(stuck);
  s.reg(RX_CPU_BASE + CPU_MODE, CPU_HALT);
  EXPECT_FALSE(s.reg(RX_CPU_BASE + CPU_MODE) & CPU_HALT);
  s.reg(RX_CPU_BASE + CPU_PC, kFirmwareStart);
  EXPECT_EQ(s.reg(RX_CPU_BASE + CPU_PC), 0u);
  s.reg(TX_CPU_BASE + CPU_MODE, CPU_HALT);
  EXPECT_TRUE(s.reg(TX_CPU_BASE + CPU_MODE) & CPU_HALT) << "the other one halts";
}

TEST(Trm881x, FirmwareServesTheStandardRingInNicMemory) {
  Rig g;
  g.reset();
  g.host_rings();
  g.mem(NIC_RET_RCB + RCB_LEN_FLAGS, RCB_DISABLED);
  load_image(g);
  g.run_us(1000);
  ASSERT_TRUE(g.nic->firmware_running());
  for (unsigned i = 0; i < 2; ++i) {
    uint32_t d = NIC_FW_STD_RING + 32 * i;
    g.mem(d + BD_ADDR_LO, RX_BUF + 0x800 * i);
    g.mem(d + BD_LEN, 1518);
    g.mem(d + BD_FLAGS, BD_FLAG_END);
    g.mem(d + RBD_OPAQUE, 0x1234 + i);
  }
  g.reg(MBOX_STD_PROD, 2);
  Bytes a = frame(kUs, kPeer, 64, 1), b = frame(kUs, kPeer, 1514, 2);
  g.peer->send(a);
  g.peer->send(b);
  g.run_us(500);
  EXPECT_EQ(g.sb16(SB_STD_CONS), 2u);
  EXPECT_EQ(g.mem(NIC_FW_STD_RING + BD_LEN), 68u);
  EXPECT_EQ(g.mem(NIC_FW_STD_RING + 32 + BD_LEN), 1518u);
  EXPECT_EQ(g.mem(NIC_FW_STD_RING + 32 + RBD_OPAQUE), 0x1235u);
  EXPECT_EQ(g.mem(NIC_FW_STD_RING + BD_FLAGS + 8) >> 16, 0u) << "no error";
  Bytes got(1514);
  g.m->read(RX_BUF + 0x800, got.data(), got.size());
  EXPECT_EQ(got, b);
  g.peer->send(a);
  g.run_us(200);
  EXPECT_EQ(g.nic->counters().rx_no_buffer, 1u) << "ring used up";
  EXPECT_EQ(g.nic->counters().rx_frames, 2u);
}

TEST(Trm881x, StallUntilCoreReset) {
  Rig g;
  g.reset();
  g.host_rings();
  g.nic->stall();
  g.send(0, frame(kPeer, kUs, 60));
  g.reg(HCC_MODE, HCC_ENABLE | HCC_NOW);
  g.reg(RX_CPU_EVENT, RX_CPU_EVENT_COMMAND);
  g.run_us(1000);
  EXPECT_TRUE(g.peer->got.empty());
  EXPECT_EQ(g.m->rd32(STATUS), 0u) << "no status block";
  EXPECT_FALSE(g.pic_request());
  EXPECT_TRUE(g.reg(RX_CPU_EVENT) & RX_CPU_EVENT_COMMAND);
  unsigned before = g.nic->resets();
  g.reset();
  EXPECT_FALSE(g.nic->stalled());
  EXPECT_EQ(g.nic->resets(), before + 1);
  g.host_rings();
  g.send(0, frame(kPeer, kUs, 60));
  g.run_us(200);
  EXPECT_EQ(g.peer->got.size(), 1u);
  EXPECT_TRUE(g.pic_request());
}

TEST(Trm881x, TwoAdaptersOnOneBusAndLine) {
  vpc::Wire wire;
  vpc::Machine m;
  vpc::Bios bios(m);
  Opt a = Opt::older(), b = Opt::newer();
  b.mac = {0x00, 0x10, 0x18, 0x0A, 0x0B, 0x0C};
  Trm881x na(m, &wire, a), nb(m, &wire, b);
  vpc::HostStation peer(m, kPeer);
  wire.attach(peer);
  {
    vpc::PciBus bus(m);
    bus.add(na, 0, 5, 0, IRQ);
    bus.add(nb, 0, 6, 0, IRQ);
    auto rd = [&](uint8_t dev, unsigned r) { return bus.config_read(0, uint8_t(dev << 3), r, 4); };
    EXPECT_EQ(rd(5, 0), 0x16440000u | kVendorId);
    EXPECT_EQ(rd(6, 0), 0x16770000u | kVendorId);
    EXPECT_EQ(rd(5, 0x3C) & 0xFF, unsigned(IRQ));
    EXPECT_EQ(rd(6, 0x3C) & 0xFF, unsigned(IRQ));
    // Each has its own NIC memory and station address.
    bus.config_write(0, 5 << 3, CFG_MEM_BASE, 4, NIC_IN_USE);
    bus.config_write(0, 5 << 3, CFG_MEM_DATA, 4, 1);
    EXPECT_EQ(na.nic_read(NIC_IN_USE), 1u);
    EXPECT_EQ(nb.nic_read(NIC_IN_USE), 0u);
    bus.config_write(0, 6 << 3, CFG_REG_BASE, 4, MAC_ADDR0_LO);
    EXPECT_EQ(bus.config_read(0, 6 << 3, CFG_REG_DATA, 4), 0x180A0B0Cu);
    // One interrupt line: either adapter raises it.
    EXPECT_FALSE(bus.irq_level(IRQ));
    bus.config_write(0, 6 << 3, CFG_REG_BASE, 4, LOCAL_CTRL);
    bus.config_write(0, 6 << 3, CFG_REG_DATA, 4, LOCAL_CTRL_SET_INT);
    EXPECT_TRUE(nb.interrupt_requested());
    EXPECT_FALSE(na.interrupt_requested());
    EXPECT_TRUE(bus.irq_level(IRQ));
  }
}

}  // namespace
