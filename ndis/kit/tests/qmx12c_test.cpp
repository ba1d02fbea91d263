// QMX12C's chip layer against a fake QMX4412C with its internal PHY: the
// keywords seen in the chip registers, frame lengths without the CRC, and
// the receiver stopped for want of buffers while the protocol holds them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <common/ndis.h>
#include <rt/io.h>

#include "chiprig.h"
#include "fake_port.h"
#include "ini_image.h"
#include "kit/chip.h"
#include "kit/kit.h"
#include "kit/load.h"

namespace {

using namespace common;
using kit::g;
using kit::t;

using kittest::kIo;

// Runs the chip layer against a small register model and checks the values it writes, the
// statistics it keeps and the frames it passes up. The model holds registers in a map and follows
// the driver's receive descriptors through fake physical memory. A test calls start() to parse
// keywords and bring the driver up, puts a frame into the ring with receive(), and then calls
// interrupt() so that the driver handles it; receive() alone only sets status bits. Expected
// register values are compared with the map itself.
struct Chip {
  std::map<uint16_t, uint32_t> r{{0x50, 0x0302}, {0x4E, 0xF804}, {0x54, 0x01E0}};
  uint32_t status = 0;
  uint32_t rxPtr = 0;
  unsigned configWrites = 0;
  // Offsets 18h and 4Ch read back with fixed bits added that the map does not hold, so tests
  // looking at r see just what was written. Registers are keyed by exact offset: a four-byte write
  // at 18h is not visible through a read at 1Ah.
  uint32_t rd(uint16_t off, unsigned size) {
    if (off == 0x18) return r[0x18] | (1u << 15) | (1u << 26);
    if (off == 0x34) return status;
    if (off == 0x4C) return r[0x4C] | 0x0020;
    uint32_t v = r[off];
    return size == 4 ? v : size == 2 ? (v & 0xFFFF) : (v & 0xFF);
  }
  void wr(uint16_t off, unsigned, uint32_t v) {
    if (off == 0x34) {
      // Writing a one clears that status bit: with 24h pending, writing 04h leaves 20h.
      status &= ~v;
      return;
    }
    r[off] = v;
    if (off == 0x30) rxPtr = v;
    if (off == 0x18) ++configWrites;
  }
  // A frame of wire bytes (CRC included) into the next descriptor; false
  // when the chip does not own it: no buffer, status bit 5.
  bool receive(const std::vector<uint8_t>& f, uint32_t flags = 0) {
    // A descriptor has its status at offset 0, the buffer address at 8 and the address of the next
    // descriptor at 12. Bit 31 of the status says the chip owns it.
    uint8_t* d = fake::phys_host(rxPtr);
    uint32_t st, buf;
    std::memcpy(&st, d, 4);
    if (!(st & 0x80000000u)) {
      status |= 0x20;
      return false;
    }
    std::memcpy(&buf, d + 8, 4);
    // The last four bytes stand for the CRC and are not stored, though the length reported below
    // counts them. A frame must therefore have at least four bytes.
    std::memcpy(fake::phys_host(buf), f.data(), f.size() - 4);
    // A 64-byte frame gives 00400C00h, the length being in the upper half. With bit 31 clear the
    // descriptor passes back to the driver.
    st = uint32_t(f.size()) << 16 | 0x0C00 | flags;
    std::memcpy(d, &st, 4);
    std::memcpy(&rxPtr, d + 12, 4);
    status |= 0x04;
    return true;
  }
};

class Qmx12c : public kittest::ChipTest<Chip, 0x100> {
 protected:
  const char* keywords(std::vector<std::pair<std::string, std::string>> kv) {
    fake::IniImage img;
    img.module("NIC").str("DRIVERNAME", "QMX12C$");
    for (auto& [k, v] : kv) {
      // Digits alone are stored as a number and the rest as a string, so 768 and _10M take
      // different paths in the parser. The check for empty matters because an empty text has no
      // non-digit either, and stoul would throw on it.
      if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos)
        img.num(k, uint32_t(std::stoul(v)));
      else
        img.str(k, v);
    }
    return kit::load::process_protocol_ini(img.first(), "QMX12C$");
  }
  // Resets the kit but not the load settings, so keywords from an earlier start() in the same test
  // still apply unless given again. The port, line and revision must be set after the reset and
  // before the driver starts.
  void start(std::vector<std::pair<std::string, std::string>> kv = {}, uint8_t rev = 0x10) {
    kit::reset(kit::chip::kIdentity);
    ASSERT_EQ(keywords(kv), nullptr);
    g.ioBase = kIo;
    g.irq = 10;
    g.chipRevision = rev;
    kittest::start_and_bind(true);
  }
  void interrupt() {
    // A processor enters an interrupt handler with interrupts off, so the flag is cleared before
    // the handler is called directly.
    rt::host_interrupt_flag() = false;
    kit::adapter_isr();
  }
};

TEST_F(Qmx12c, KeywordsInTheChipRegisters) {
  start();
  EXPECT_EQ(chip.r[0x18], 0x00040061u + 0x0F00 + 0xE00000);  // RPBL 512, TFT 0
  EXPECT_EQ(chip.r[0x1C], 0x10u);                           // PBL 8
  // Also shows which spellings pass: a word in apostrophes, and a lower-case abbreviation such as
  // enab.
  start({{"RPBL", "8"}, {"TFT", "768"}, {"PBL", "32"}, {"RLE", "Enable"}, {"RME", "'Disable'"}, {"WIE", "enab"}});
  EXPECT_EQ(chip.r[0x18], 0x00040061u + 0x0A00 + 0xA00000);
  EXPECT_EQ(chip.r[0x1C], 0x20u + 0x100 + 0x40);
  start({{"RLE", "Disable"}});
  // Only RLE is given this time, and its 100h bit from the start before must be gone.
  EXPECT_EQ(chip.r[0x1C] & 0x100, 0u);
  // Revision 3 chips.
  start({{"RLE", "Disable"}, {"WIE", "Disable"}, {"PBL", "8"}}, 3);  // keyword choices last a load
  EXPECT_EQ(chip.r[0x18] & 0x02000000u, 0x02000000u);
  EXPECT_EQ(chip.r[0x38], 0x016Cu);
  EXPECT_EQ(chip.r[0x1C], 0x210u);
}

TEST_F(Qmx12c, KeywordMessages) {
  kit::reset(kit::chip::kIdentity);
  // Zero is allowed for TFT and RPBL but not for PBL. A speed may omit the underscore, as 10M
  // does, while _10 without its M is refused.
  const std::pair<std::pair<std::string, std::string>, const char*> cases[] = {
      {{"TFT", "100"}, "!! SYNTAX ERROR: TFT = 0|32|64|128|256|512|768|1024\r\n"},
      {{"RPBL", "2"}, "!! SYNTAX ERROR: RPBL = 0|1|4|8|16|32|64|128|512\r\n"},
      {{"PBL", "0"}, "!! SYNTAX ERROR: PBL = 1|4|8|16|32|64|128|512\r\n"},
      {{"PBL", "Auto"}, "!! SYNTAX ERROR: PBL = 1|4|8|16|32|64|128|512\r\n"},
      {{"FULLDUPLEX", "Half"}, "!! SYNTAX ERROR: FullDuplex = 'Auto'|'Disable'|'Enable'\r\n"},
      {{"PORTSPEED", "10M"}, nullptr},
      {{"PORTSPEED", "_1000M"}, nullptr},
      {{"PORTSPEED", "_10"}, "!! SYNTAX ERROR: PortSpeed = 'Auto'|'_10M'|'_100M'|'_1000M'\r\n"},
      {{"WIE", "x"}, "!! SYNTAX ERROR: WIE = 'Disable'|'Enable'\r\n"},
  };
  for (auto& [kv, msg] : cases) {
    SCOPED_TRACE(kv.first + "=" + kv.second);
    const char* got = keywords({kv});
    if (!msg)
      EXPECT_EQ(got, nullptr);
    else
      EXPECT_STREQ(got ? got : "(none)", msg);
  }
}

TEST_F(Qmx12c, ForcedInternalPhyAndGigabitFallback) {
  start({{"PORTSPEED", "_100M"}, {"FULLDUPLEX", "Enable"}});
  // In the standard PHY control register 2100h is 100 Mb/s (2000h) with full duplex (0100h) and no
  // negotiation; zero, further down, is 10 Mb/s half duplex.
  EXPECT_EQ(chip.r[0x4C], 0x2100u);
  EXPECT_EQ(g.lineSpeed, 100);
  EXPECT_EQ(g.duplex, 2);
  EXPECT_EQ(chip.r[0x18] & 0x00190000u, 0x00100000u);  // full duplex, neither 10 nor 1000
  start({{"PORTSPEED", "_10M"}, {"FULLDUPLEX", "Disable"}});
  EXPECT_EQ(chip.r[0x4C], 0x0000u);
  EXPECT_EQ(g.lineSpeed, 10);
  // The mask covers bits 20, 19 and 16. Only bit 19 remains, for 10 Mb/s, with the full-duplex bit
  // 20 clear.
  EXPECT_EQ(chip.r[0x18] & 0x00190000u, 0x00080000u);
  // A 10/100 PHY takes _1000M as Auto: it negotiates.
  chip.r[0x4C] = 0;
  start({{"PORTSPEED", "_1000M"}});
  // 1200h enables negotiation (1000h) and restarts it (0200h).
  EXPECT_EQ(chip.r[0x4C], 0x1200u);
}

TEST_F(Qmx12c, FrameLengthsWithoutTheCrc) {
  start();
  std::vector<uint8_t> bc(64, 0xFF);
  // The model does not look at the destination address, so the test passes bit 13 itself to mark
  // the frame as broadcast.
  ASSERT_TRUE(chip.receive(bc, 1u << 13));
  interrupt();
  // 64 bytes on the wire less the four of the CRC; the byte counter and the FrameSize passed to
  // the protocol must agree on 60.
  EXPECT_EQ(t.mss.MssFRBCByt, 60u);
  EXPECT_EQ(t.mss.MssFRBC, 1u);
  EXPECT_EQ(t.mss.MssFR, 1u);
  ASSERT_FALSE(fake::g.calls.empty());
  EXPECT_EQ(fake::g.calls[0].as<ReceiveChainArgs>().FrameSize, 60);
}

TEST_F(Qmx12c, NoBufferCountAndRecovery) {
  start();
  // Answering WAIT_FOR_RELEASE makes the protocol keep the buffer, and the handle recorded below
  // is what gives it back later.
  fake::g.answer = [](const fake::Upcall& u) { return u.which == fake::kChain ? WAIT_FOR_RELEASE : SUCCESS; };
  std::vector<uint16_t> held;
  fake::g.during = [&](const fake::Upcall& u) {
    if (u.which == fake::kChain) held.push_back(u.as<ReceiveChainArgs>().ReqHandle);
  };
  // Twelve descriptors: five are lent, the seven left fill up.
  unsigned taken = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(chip.receive(std::vector<uint8_t>(64, 0x02)));
    interrupt();
  }
  EXPECT_EQ(held.size(), 5u);
  while (chip.receive(std::vector<uint8_t>(64, 0x02))) ++taken;
  EXPECT_EQ(taken, 7u);  // the seven armed descriptors, then no buffer
  // One interrupt reports both the seven frames and the missing buffer, and the shortage is
  // counted once.
  interrupt();
  EXPECT_EQ(t.mss.MssRFLack, 1u);
  const unsigned writes = chip.configWrites;
  EXPECT_GT(writes, 0u);
  EXPECT_EQ(chip.r[0x18] & 1, 1u);  // the receiver runs again after the ring was walked
  for (uint16_t h : held) EXPECT_EQ(kit::receive_release(h), SUCCESS);
  EXPECT_EQ(g.rx.armed, 12);
  fake::g.answer = nullptr;
  // No interrupt is taken here, so nothing is rearmed between frames: twelve successes in a row
  // mean that the chip owned all twelve descriptors.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(chip.receive(std::vector<uint8_t>(64, 0x02))) << i;
}

}  // namespace
