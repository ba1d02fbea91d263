// Chip set-up against the bench's controller model: identification and its
// failures, the RAM split, the connection types, and the adapter search
// with its messages.
#include <gtest/gtest.h>

#include <cstring>

#include "rig.h"

namespace {

using namespace qarnd::chip;
using chiptest::Rig;
using vpc::GigNic;

// Runs the three set-up stages by hand, without the adapter search, and checks what stage 1 reads
// from the chip. A RAM size register of 0 stands for 128 KB.
TEST(ChipSetup, IdentifiesTheController) {
  struct Row {
    const char* what;
    unsigned ports;
    char media;
    unsigned ram_kb;
    uint16_t wantPorts, wantRam;
    uint8_t wantCopper;
  };
  const Row rows[] = {
      {"one copper port", 1, 'T', 512, 1, 512, 1},
      {"two ports", 2, 'T', 768, 2, 768, 1},
      {"fibre", 1, 'L', 512, 1, 512, 0},
      {"RAM size register 0", 1, 'T', 0, 1, 128, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    GigNic::Options o;
    o.ports = r.ports;
    o.media = r.media;
    o.ram_kb = r.ram_kb;
    Rig rig({o});
    Context& c = g_ctx;
    // SelectAdapter is not used here, so the I/O base must be filled in before the first stage
    // touches a register.
    c.ioBase = rig.io();
    ASSERT_EQ(InitStage(c, 0), 0);
    ASSERT_EQ(InitStage(c, 1), 0);
    EXPECT_EQ(c.state, 1);
    EXPECT_EQ(c.chipId, 0xB0);
    EXPECT_EQ(c.gen2, 0);
    EXPECT_EQ(c.ports, r.wantPorts);
    EXPECT_EQ(c.copper, r.wantCopper);
    EXPECT_EQ(c.ramKb, r.wantRam);
    EXPECT_EQ(c.clockMhz, 125);
    EXPECT_EQ(c.busType, 1);
    EXPECT_EQ(std::memcmp(c.port[0].permanent, o.mac.data(), 6), 0);
    EXPECT_EQ(std::memcmp(c.port[0].current, o.mac.data(), 6), 0);
    if (r.ports == 2) {
      // The second port's address is the first one's with 1 added to the last byte, wrapping
      // within that byte.
      EXPECT_EQ(c.port[1].permanent[5], uint8_t(o.mac[5] + 1));
    }
    // Stage 2 programs the chip and needs the identification of stage 1; the state follows the
    // last stage that succeeded.
    ASSERT_EQ(InitStage(c, 2), 0);
    EXPECT_EQ(c.state, 2);
  }
}

// The failures run one after another on the same context, and none of them may advance the state.
// Each cause has its own number, so a caller can tell a wrong order from an unknown stage or a
// dead chip.
TEST(ChipSetup, StageFailuresHaveTheirNumbers) {
  Rig rig;
  Context& c = g_ctx;
  c.ioBase = rig.io();
  InitStage(c, 0);
  EXPECT_EQ(InitStage(c, 2), 4) << "programming before identification";
  EXPECT_EQ(InitStage(c, 5), 3) << "no such stage";
  rig.nic().set_gone(true);
  EXPECT_EQ(InitStage(c, 1), 2) << "the register test fails on an adapter that reads all ones";
  EXPECT_EQ(c.state, 0);
}

TEST(ChipSetup, RefusesChipsItCannotServe) {
  struct Row {
    uint8_t id, revision;
  };
  const Row rows[] = {{0xB3, 0}, {0xB3, 2}, {0xB6, 1}, {0xB7, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.id));
    GigNic::Options o;
    o.chip_id = r.id;
    o.revision = r.revision;
    Rig rig({o});
    Context& c = g_ctx;
    c.ioBase = rig.io();
    InitStage(c, 0);
    EXPECT_EQ(InitStage(c, 1), 6);
    // The generation is recorded before the chip is refused, while the state stays at 0, so stage
    // 2 remains closed.
    EXPECT_EQ(c.gen2, 1);
    EXPECT_EQ(c.state, 0);
  }
}

// The two shares use up what the port may have: 416 + 96 = 512 for one port, and 208 + 48 = 256,
// half the RAM, for each of two ports on the first generation. On the second, 103 + 25 = 128 is
// the whole RAM even with two ports. The 48 KB row keeps 16 for transmit and leaves 32 for
// receive.
TEST(ChipSetup, DividesTheChipRam) {
  struct Row {
    const char* what;
    uint8_t gen2;
    uint16_t ram, ports;
    uint16_t rx, tx;
  };
  const Row rows[] = {
      {"first generation, one port", 0, 512, 1, 416, 96},
      {"first generation, two ports share", 0, 512, 2, 208, 48},
      {"first generation, small RAM keeps the transmit minimum", 0, 48, 1, 32, 16},
      {"second generation, two ports use it all", 1, 128, 2, 103, 25},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The division works on the context alone, so neither a rig nor a controller is needed.
    Context c{};
    c.gen2 = r.gen2;
    c.ramKb = r.ram;
    c.ports = r.ports;
    DivideChipRam(c, 0, r.ports == 2);
    EXPECT_EQ(c.port[0].ramRx, r.rx);
    EXPECT_EQ(c.port[0].ramAsync, r.tx);
    EXPECT_EQ(c.port[0].ramSync, 0);
  }
}

// Leading underscores are skipped and case does not matter, but the rest has to match a whole
// keyword: 100 without FD or HD and 10HDX with a trailing letter are both unknown.
TEST(ChipSetup, ConnectionTypes) {
  struct Row {
    const char* value;
    bool known;
    uint8_t speed, duplex, flow;
  };
  const Row rows[] = {
      {"AUTO", true, 1, 5, 4},   {"1000", true, 4, 4, 4}, {"100FD", true, 3, 2, 1}, {"__100HD", true, 3, 1, 1},
      {"10fd", true, 2, 2, 1},   {"10HD", true, 2, 1, 1}, {"100", false, 7, 7, 7},  {"", false, 7, 7, 7},
      {"10HDX", false, 7, 7, 7}, {"___", false, 7, 7, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    Port p{};
    // 7 is none of the values the keywords set, so finding it afterwards proves that an unknown
    // keyword left the port alone.
    p.speed = p.duplex = p.flow = 7;
    EXPECT_EQ(ApplyContype(p, r.value), r.known);
    EXPECT_EQ(p.speed, r.speed);
    EXPECT_EQ(p.duplex, r.duplex);
    EXPECT_EQ(p.flow, r.flow);
  }
}

// 'L' leaves the choice of port open.
qarnd::Settings settings() {
  qarnd::Settings s;
  s.port = 'L';
  return s;
}

// SelectAdapter answers with the text of the first obstacle it meets, or nullptr when it succeeds.
// Every row spoils one condition and keeps the others good, so the text can only come from that
// one.
TEST(ChipSearch, FailuresPrintTheirText) {
  struct Row {
    const char* what;
    int nics;              // controllers on the bus
    bool ioOff;            // I/O decoding switched off in the first one
    int bus, dev;          // -1: not given
    bool linkSearch;
    uint8_t otherDli;
    uint16_t rx, tx;
    uint32_t heapBytes;
    bool lockFails;
    const char* text;
  };
  // The limits on buffers show in the rows: at least one for receive, fewer than four for
  // transmit, and no more than four together, so 3 + 2 is refused although each number passes
  // alone. The small heap of 4096 bytes cannot hold four full frames, which need 6056 bytes for
  // their data alone.
  const Row rows[] = {
      {"no controller", 0, false, -1, -1, false, 0, 2, 2, 0x10000, false, "No Controller found."},
      {"bus and device of nothing", 1, false, 0, 9, false, 0, 2, 2, 0x10000, false, "Specified Controller not found."},
      {"bus without device", 1, false, 0, -1, false, 0, 2, 2, 0x10000, false,
       "Please specify both the bus and device number."},
      {"I/O decoding off", 1, true, -1, -1, false, 0, 2, 2, 0x10000, false, "Controller I/O ports not enabled."},
      {"link search with another copy loaded", 1, false, -1, -1, true, 0x7C, 2, 2, 0x10000, false,
       "Cannot search for link, already loaded."},
      {"no receive buffer", 1, false, -1, -1, false, 0, 0, 2, 0x10000, false, "Invalid number of rx buffers specified."},
      {"four transmit buffers", 1, false, -1, -1, false, 0, 1, 4, 0x10000, false,
       "Invalid number of tx buffers specified."},
      {"five in all", 1, false, -1, -1, false, 0, 3, 2, 0x10000, false,
       "Invalid total number of rx tx buffers specified."},
      {"heap too small", 1, false, -1, -1, false, 0, 2, 2, 0x1000, false, "Out of memory."},
      {"lock refused", 1, false, -1, -1, false, 0, 2, 2, 0x10000, true, "Unable to lock DMA region."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<GigNic::Options> opts(size_t(r.nics));
    Rig rig(opts);
    // Clearing the command register switches off I/O decoding on device 5, the first controller.
    if (r.ioOff) rig.bus->config_write(0, 5 << 3, vpc::pcireg::COMMAND, 2, 0);
    rig.heap_limit = rig.heap_base + r.heapBytes;
    rig.lock_fails = r.lockFails;
    qarnd::Settings s = settings();
    // Bus and device each carry their own given flag, which is how a bus without a device can be
    // told from no choice at all. Bus 0 is a valid number and could not serve as the mark.
    if (r.bus >= 0) s.bus = uint16_t(r.bus), s.bus_given = true;
    if (r.dev >= 0) s.dev = uint16_t(r.dev), s.dev_given = true;
    s.link_search = r.linkSearch;
    s.rx_bufs = r.rx;
    s.tx_bufs = r.tx;
    const char* got = SelectAdapter(s, r.otherDli);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, r.text);
  }
}

// An adapter can be found busy in two ways: the other copy's DLI names its I/O base, or its
// interrupt mask is already set. Either one makes the search go on to the next controller.
TEST(ChipSearch, TakesTheFirstFreeControllerAndReportsIt) {
  GigNic::Options a, b;
  b.mac[5] = 0x77;
  b.name = "";
  struct Row {
    const char* what;
    bool secondCopy;   // the other copy's DLI names the first adapter
    bool firstStarted; // the first adapter's chip has its interrupts on
    int dev;
    unsigned want;
    const char* name;
  };
  const Row rows[] = {
      {"no keywords: the first", false, false, -1, 0, "Gigabit Ethernet Adapter"},
      {"a second copy skips the first copy's adapter", true, false, -1, 1, "Ethernet Controller"},
      {"an adapter that some copy started is skipped", false, true, -1, 1, "Ethernet Controller"},
      {"bus and device given", false, false, 6, 1, "Ethernet Controller"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Rig rig({a, b});
    // other_copy_io() hands this out only for a nonzero DLI number, which is why 7Ch is passed
    // below in this row.
    if (r.secondCopy) rig.other_io = rig.io(0);
    // Writes the mask a started adapter has, straight into the chip, with no other copy announced
    // to the search.
    if (r.firstStarted) rig.nic(0).reg_write(0x00C, 4, 0xBFFFFBEFu);
    qarnd::Settings s = settings();
    if (r.dev >= 0) s.bus = 0, s.dev = uint16_t(r.dev), s.bus_given = s.dev_given = true;
    ASSERT_EQ(SelectAdapter(s, r.secondCopy ? 0x7C : 0), nullptr) << rig.console;
    EXPECT_EQ(g_adapter.ioBase, rig.io(r.want));
    EXPECT_EQ(g_adapter.irq, 11);
    // The device number sits above the three function bits: device 5 gives 28h and device 6 gives
    // 30h.
    EXPECT_EQ(g_adapter.pciAddress, uint16_t((5 + r.want) << 3));
    EXPECT_STREQ(g_adapter.name, r.name);
    // The line is left open after the full stop, because StartAdapter continues it once the port
    // is known.
    EXPECT_EQ(rig.console, std::string("Using:\n ") + r.name + "\n in Bus 0 Device " + std::to_string(5 + r.want) +
                               ". ");
    // Without bus mastering the controller could not reach the rings and buffers in memory.
    EXPECT_TRUE(rig.bus->config_read(0, uint8_t((5 + r.want) << 3), vpc::pcireg::COMMAND, 2) &
                vpc::pcireg::CMD_MASTER);
    // The frame buffers: R + T descriptors with their areas in the DMA region.
    ASSERT_EQ(frame_count(), 4);
    for (unsigned i = 0; i < 4; ++i) {
      // The physical address stored in each descriptor must point at the same bytes the host sees
      // through area(), or the controller would work on other memory.
      EXPECT_EQ(frames()[i].phys, rig.linear(hw::area(&frames()[i])));
      EXPECT_EQ(frames()[i].phys % 8, 0u);
    }
    EXPECT_EQ(g_adapter.dmaPhys % 32, 0u);
  }
}

TEST(ChipSearch, LinkSearchTakesTheAdapterWithLink) {
  GigNic::Options a, b;
  a.link = false;
  Rig rig({a, b});
  qarnd::Settings s = settings();
  s.link_search = true;
  ASSERT_EQ(SelectAdapter(s, 0), nullptr) << rig.console;
  EXPECT_EQ(g_adapter.ioBase, rig.io(1));
  // The search picks an adapter, not a port. The letter stays open until StartAdapter settles on A
  // or B.
  EXPECT_EQ(g_adapter.portLetter, 'L');
}

TEST(ChipSearch, LinkSearchWithoutLinkGivesUp) {
  GigNic::Options a;
  a.link = false;
  Rig rig({a});
  qarnd::Settings s = settings();
  s.link_search = true;
  const char* got = SelectAdapter(s, 0);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "No Controller has a link.");
  // A dot every 8 ticks of the 127-tick wait.
  EXPECT_GE(rig.console.size(), 14u);
  // Nothing but dots may appear, so no adapter was reported as being in use.
  EXPECT_EQ(rig.console.find_first_not_of('.'), std::string::npos) << rig.console;
}

}  // namespace
