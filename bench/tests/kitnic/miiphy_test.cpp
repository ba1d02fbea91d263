// The kit chips' PHY on its own: management frames decoded from the lines,
// the registers and the link it resolves.
#include <gtest/gtest.h>

#include <vector>

#include "vpc/miiphy.h"

namespace {

using vpc::MiiPhy;

// A host that clocks frames into the PHY bit by bit: each entry is the line
// level at one rising edge; returns what the PHY drove after each edge.
std::vector<int> clock_bits(MiiPhy& phy, uint64_t bits, unsigned n, std::vector<int> out = {}) {
  // Highest bit first: with n = 14, k runs from 13 down to 0. Testing before the decrement lets
  // the unsigned counter stop at zero.
  for (unsigned k = n; k-- > 0;) out.push_back(phy.clock(int(bits >> k & 1)));
  return out;
}
// Returns the register's value, or -1 when no PHY pulls the turn-around low.
int read_frame(MiiPhy& phy, unsigned addr, unsigned reg, unsigned preamble = 32) {
  // Earlier frames end with the line clocked high. Without this zero those ones would pad a
  // preamble of 31 to a valid 32.
  if (preamble < 32) phy.clock(0);  // the idle ones before do not count
  clock_bits(phy, ~0ull, preamble);
  // Start 01, read 10, then five address and five register bits: address 5, register 2 gives
  // 18A2h.
  clock_bits(phy, 0x1800u | addr << 5 | reg, 14);
  int ta = phy.clock(1);  // the host lets go: the line floats high unless the PHY drives it
  if (ta != 0) {
    // The 16 data and 3 trailing clocks of an answered read, so both paths run the same number of
    // edges.
    for (int k = 0; k < 19; ++k) phy.clock(1);
    return -1;
  }
  unsigned v = 0;
  for (int k = 0; k < 16; ++k) {
    // Feeds back the level the PHY is driving, as a shared line would show it; a negative
    // driving() means the line floats high.
    int d = phy.clock(phy.driving() >= 0 ? phy.driving() : 1);
    v = v << 1 | unsigned(d);
  }
  for (int k = 0; k < 3; ++k) phy.clock(1);
  return int(v);
}
void write_frame(MiiPhy& phy, unsigned addr, unsigned reg, uint16_t v) {
  clock_bits(phy, ~0ull, 32);
  // Start 01, write 01, turn-around 10 in bits 17-16. Address 5, register 4, value 0061h gives
  // 52920061h.
  clock_bits(phy, 0x50020000ull | addr << 23 | reg << 18 | v, 32);
  for (int k = 0; k < 3; ++k) phy.clock(1);
}

TEST(MiiPhy, DecodesFramesFromTheLines) {
  MiiPhy::Options o;
  o.address = 5;
  o.id1 = 0x0141;
  MiiPhy phy(o);
  EXPECT_EQ(read_frame(phy, 5, 2), 0x0141);
  EXPECT_EQ(read_frame(phy, 4, 2), -1) << "another address: nobody answers";
  EXPECT_EQ(read_frame(phy, 5, 2, 31), -1) << "a preamble one bit short is no frame";
  write_frame(phy, 5, 4, 0x0061);
  EXPECT_EQ(phy.read(4), 0x0061);
  write_frame(phy, 6, 4, 0x01E1);
  EXPECT_EQ(phy.read(4), 0x0061) << "a write to another address";
  EXPECT_EQ(read_frame(phy, 5, 4), 0x0061);
  // Only the two answered frames count; the direct phy.read() calls and the frames the PHY ignored
  // do not.
  EXPECT_EQ(phy.frames_read, 2u);
  EXPECT_EQ(phy.frames_written, 1u);
}

TEST(MiiPhy, ResolvesTheLink) {
  struct Row {
    const char* what;
    bool gigabit;
    unsigned partner;
    // -1 leaves the register at its default, because 0 is a real value: it forces 10 half.
    int control, adv4, adv9;
    unsigned speed;
    bool full;
  };
  const Row rows[] = {
      {"gigabit both", true, MiiPhy::AALL, -1, -1, -1, 1000, true},
      {"10/100 PHY, gigabit partner", false, MiiPhy::AALL, -1, -1, -1, 100, true},
      {"100 half partner", true, MiiPhy::A100H | MiiPhy::A10F, -1, -1, -1, 100, false},
      {"advertising 10 only", false, MiiPhy::AALL, -1, 0x0061, -1, 10, true},
      {"forced 100 full", false, MiiPhy::AALL, 0x2100, -1, -1, 100, true},
      {"forced 10 half", false, MiiPhy::AALL, 0x0000, -1, -1, 10, false},
      {"forced 100 full, partner 10 only", false, MiiPhy::A10F, 0x2100, -1, -1, 0, false},
      {"powered down", true, MiiPhy::AALL, 0x1940, -1, -1, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    MiiPhy::Options o;
    o.gigabit = r.gigabit;
    o.partner = r.partner;
    MiiPhy phy(o);
    int changes = 0;
    phy.on_link_change = [&] { ++changes; };
    if (r.adv4 >= 0) phy.write(4, uint16_t(r.adv4));
    if (r.adv9 >= 0) phy.write(9, uint16_t(r.adv9));
    if (r.control >= 0) phy.write(0, uint16_t(r.control));
    EXPECT_EQ(phy.speed(), r.speed);
    EXPECT_EQ(phy.full_duplex(), r.full);
    EXPECT_EQ(bool(phy.read(1) & 0x04), r.speed != 0);
    // Rows that write the control register either turn negotiation off or, when powered down, have
    // no link, so none of them may report completion.
    EXPECT_EQ(bool(phy.read(1) & 0x20), r.speed != 0 && r.control < 0) << "negotiation complete";
    // The register writes above may already have reported changes, so only the difference counts.
    int before = changes;
    phy.set_link(false);
    EXPECT_FALSE(phy.link());
    EXPECT_EQ(changes - before, r.speed ? 1 : 0) << "a lost link is a change";
  }
}

TEST(MiiPhy, LinkStatusLatchesLowAndResetRestoresDefaults) {
  MiiPhy phy(MiiPhy::Options{});
  phy.write(4, 0x0021);
  phy.write(0, 0x0140);  // forced 1000 full
  phy.set_link(false);
  phy.set_link(true);
  // The link is back by now, but the first read still reports the loss and clears it. The next
  // read shows the present state, so the order and number of reads matter.
  EXPECT_EQ(phy.read(1) & 0x04, 0) << "the loss is seen once";
  EXPECT_EQ(phy.read(1) & 0x04, 0x04);
  phy.write(0, 0x8000);
  EXPECT_EQ(phy.read(0), 0x0000) << "reset clears itself; the bits written with it stay";
  // 8000h reset, 1000h negotiation and 0200h restart; only 1000h remains, and register 4 loses the
  // 0021h written earlier.
  phy.write(0, 0x9200);
  EXPECT_EQ(phy.read(0), 0x1000) << "reset and restart clear themselves";
  EXPECT_EQ(phy.read(4), 0x01E1);
  EXPECT_EQ(phy.read(9), 0x0300);
  EXPECT_EQ(phy.read(17), 0xAC00) << "1000 full, resolved, link";
  phy.write(2, 0x1234);
  EXPECT_EQ(phy.read(2), 0x0243) << "identifier read only";
}

}  // namespace
