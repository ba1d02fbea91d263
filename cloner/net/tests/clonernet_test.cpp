// The cloner's packet-driver binding on virtual PCs joined by the wire: one
// PC sends frames of the cloning EtherType and others through the binding,
// the others take them out of the receive ring and list what they kept.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cloner/net/ring.h"
#include "vpc/fixture.h"
#include "vpc/pc.h"
#include "vpc/pktdrv.h"
#include "vpc/wire.h"

namespace {

using vpc::MacAddr;
MacAddr mac(uint8_t n) { return {0x02, 0x00, 0x00, 0x00, 0x00, n}; }

using Ivt = std::array<uint8_t, 1024>;
Ivt ivt(vpc::Pc& pc) {
  Ivt t;
  pc.machine().read(0, t.data(), t.size());
  return t;
}

// A PC with DOS booted and zero or more packet drivers (the drivers go
// before the PC).
struct Node {
  std::unique_ptr<vpc::Pc> pc;
  std::vector<std::unique_ptr<vpc::PacketDriver>> drivers;
  Ivt before{};
  Node(const vpc::Pc::Options& o, vpc::Wire& w, std::vector<vpc::PacketDriver::Options> pds)
      : pc(std::make_unique<vpc::Pc>(o)) {
    pc->dos();  // boot now, so the vector table below is DOS's own
    for (const auto& p : pds) drivers.push_back(std::make_unique<vpc::PacketDriver>(pc->machine(), w, p));
    before = ivt(*pc);
  }
  ~Node() {
    drivers.clear();
    pc.reset();
  }
  vpc::PacketDriver& pd() { return *drivers.front(); }
  // The lines the program wrote after its first (the VEC/MAC line).
  std::vector<std::string> lines() {
    std::vector<std::string> v;
    std::istringstream in(pc->out());
    for (std::string l; std::getline(in, l);) {
      while (!l.empty() && l.back() == '\r') l.pop_back();
      v.push_back(l);
    }
    return v;
  }
};

class ClonerNet : public vpc::PcTest {
 protected:
  void SetUp() override {
    vpc::PcTest::SetUp();
    put_file("NETTEST.EXE", NETTEST_EXE);
    put_file("FAKEPKT.COM", FAKEPKT_COM);
  }
  std::unique_ptr<Node> node(std::vector<vpc::PacketDriver::Options> pds) {
    return std::make_unique<Node>(options(), wire, pds);
  }
  // Runs the nodes' programs together to their ends.
  void run(std::vector<std::pair<Node*, std::string>> runs) {
    vpc::Cluster cl(wire);
    for (auto& [n, args] : runs) cl.add(*n->pc, "NETTEST.EXE", args);
    ASSERT_TRUE(cl.run(10'000'000'000ull)) << "virtual time ran out";
    for (size_t i = 0; i < runs.size(); i++) {
      const vpc::Pc::Result& r = cl.result(int(i));
      ASSERT_TRUE(r.ok()) << "PC " << i << ": " << r.message << "\n" << runs[i].first->pc->out();
      EXPECT_EQ(r.exit_code, 0) << runs[i].first->pc->out();
    }
  }
  // After the program: the driver holds no handle, and every vector is as
  // before it ran.
  void released(Node& n, size_t others = 0) {
    for (auto& d : n.drivers) EXPECT_EQ(d->open_handles(), others) << "release_type at exit";
    EXPECT_EQ(ivt(*n.pc), n.before) << "a vector was left changed";
  }
  vpc::Wire wire;
};

// Frames of every size the ring keeps arrive in order with their lengths
// and payloads; frames of another EtherType, frames longer than a slot
// (1,200 and 1,066 bytes), and frames the frame check refuses (index 0 and
// 64, shorter than header plus wDataLength, wDataLength beyond a packet)
// are not kept. Receiver C has two drivers, on 61h and 7Eh: the lower one
// is used.
TEST_F(ClonerNet, KeepsValidFramesInOrderAndDropsTheRest) {
  auto a = node({{.mac = mac(1)}});
  auto b = node({{.vector = 0x60, .mac = mac(2), .seed = 7}});
  auto c = node({{.vector = 0x7E, .irq = 11, .mac = mac(0x13), .seed = 3}, {.vector = 0x61, .mac = mac(3), .seed = 5}});
  run({{a.get(), "S MIX"}, {b.get(), "R 0 60"}, {c.get(), "R 0 60"}});

  const std::vector<std::string> kept = {
      "F 1065 7 1 1024 1 ok",  // full data packet
      "F 60 7 63 0 4 ok",      // all-zero packet, padded by the wire
      "F 234 4 0 193 5 ok",    // agreement
      "F 60 6 5 0 6 ok",       // resend request
      "F 60 0 0 0 7 ok",       // poll
      "F 60 10 0 0 8 ok",      // shutdown
  };
  struct Want {
    Node* n;
    const char* head;
  } wants[] = {{b.get(), "VEC 60 MAC 02-00-00-00-00-02"}, {c.get(), "VEC 61 MAC 02-00-00-00-00-03"}};
  for (const Want& w : wants) {
    std::vector<std::string> got = w.n->lines();
    ASSERT_EQ(got.size(), kept.size() + 2) << w.n->pc->out();
    EXPECT_EQ(got.front(), w.head);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end() - 1), kept);
    EXPECT_EQ(got.back().substr(0, 33), "DROPS full 0 long 2 type 0 bad 4 ") << "2 longer than a slot, 4 malformed";
  }
  EXPECT_EQ(b->pd().stats().no_handle, 1u) << "the other EtherType never reached the upcall";
  EXPECT_EQ(b->pd().stats().no_buffer, 2u) << "the two long frames were refused a buffer";
  EXPECT_EQ(c->drivers[1]->stats().no_buffer, 2u);
  EXPECT_EQ(c->drivers[0]->stats().received, 0u) << "the driver on 7Eh is not used";
  EXPECT_EQ(a->pd().stats().sent, 13u);
  // The pacing pause between the groups counts 200 refresh toggles of port
  // 61h (15 us each), not clock ticks.
  const auto& sent = wire.sent();
  ASSERT_EQ(sent.size(), 13u);
  for (size_t after : {5u, 11u}) {
    uint64_t gap = sent[after + 1].queued_ns - sent[after].queued_ns;
    EXPECT_GT(gap, 2'900'000u) << "after frame " << after;
    EXPECT_LT(gap, 3'400'000u) << "after frame " << after;
  }
  EXPECT_EQ(a->lines().front(), "VEC 60 MAC 02-00-00-00-00-01");
  for (Node* n : {a.get(), b.get(), c.get()}) released(*n);
}

// A burst of more frames than the ring has slots while B leaves the ring
// alone: as many as it has slots are kept in arrival order, the last four
// are refused a buffer, and the shutdown that comes after B starts reading
// is kept. C reads all along and keeps everything.
TEST_F(ClonerNet, FullRingDropsTheNewestFrames) {
  const unsigned slots = cloner::ReceiveRing::kSlots;
  auto a = node({{.mac = mac(1)}});
  auto b = node({{.mac = mac(2), .seed = 11}});
  auto c = node({{.mac = mac(3), .seed = 12}});
  run({{a.get(), "S BURST"}, {b.get(), "R 9 60"}, {c.get(), "R 0 60"}});

  auto expect = [](unsigned n) {
    std::vector<std::string> v;
    for (unsigned i = 1; i <= n; i++)
      v.push_back("F 1065 7 " + std::to_string(1 + (i - 1) % 63) + " 1024 " + std::to_string(i) + " ok");
    v.push_back("F 60 10 0 0 21 ok");
    return v;
  };
  std::vector<std::string> got = b->lines();
  ASSERT_EQ(got.size(), slots + 3) << b->pc->out();
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end() - 1), expect(slots));
  EXPECT_EQ(got.back(), "DROPS full 4 long 0 type 0 bad 0 most " + std::to_string(slots));
  EXPECT_EQ(b->pd().stats().no_buffer, 4u);

  got = c->lines();
  ASSERT_EQ(got.size(), slots + 7) << c->pc->out();
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end() - 1), expect(slots + 4));
  EXPECT_EQ(got.back().substr(0, 34), "DROPS full 0 long 0 type 0 bad 0 m");
  for (Node* n : {a.get(), b.get(), c.get()}) released(*n);
}

// A program that registers the cloning EtherType on INT 60h and ends
// without releasing it, so that the next access_type for it fails.
const uint8_t kSquatter[] = {
    0xB8, 0x01, 0x02,  // mov ax, 0201h   access_type, class 1
    0xBB, 0xFF, 0xFF,  // mov bx, FFFFh   any interface type
    0xB2, 0x00,        // mov dl, 0
    0xBE, 0x1A, 0x01,  // mov si, type
    0xB9, 0x02, 0x00,  // mov cx, 2
    0x0E, 0x07,        // push cs / pop es
    0xBF, 0x00, 0x00,  // mov di, 0
    0xCD, 0x60,        // int 60h
    0xB8, 0x00, 0x4C,  // mov ax, 4C00h
    0xCD, 0x21,        // int 21h
    0x42, 0x58,        // type: 42h 58h
};

// Without a usable driver the program says so and ends with an error,
// leaving no handle of its own and no vector behind.
TEST_F(ClonerNet, BindingFailuresLeaveNothingBehind) {
  put("SQUAT.COM", std::string(reinterpret_cast<const char*>(kSquatter), sizeof kSquatter));
  struct Case {
    const char* name;
    std::vector<vpc::PacketDriver::Options> drivers;
    bool squat;
    int exit_code;
    const char* message;
  } cases[] = {
      {"no driver", {}, false, 2, "packet driver not installed\r\n"},
      {"type already taken", {{.mac = mac(2)}}, true, 3, "packet driver initialisation failed (error 10)\r\n"},
      {"driver on 7Fh only", {{.vector = 0x7F, .mac = mac(2)}}, false, 0, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto n = node(k.drivers);
    if (k.squat) {
      ASSERT_TRUE(n->pc->run("SQUAT.COM").ok());
      ASSERT_EQ(n->pd().open_handles(), 1u);
      n->before = ivt(*n->pc);
    }
    size_t out0 = n->pc->out().size();
    vpc::Pc::Result r = n->pc->run("NETTEST.EXE", "R 0 1");
    ASSERT_TRUE(r.ok()) << r.message;
    std::string out = n->pc->out().substr(out0);
    EXPECT_EQ(r.exit_code, k.exit_code) << out;
    if (k.message)
      EXPECT_EQ(out, k.message);
    else
      EXPECT_EQ(out.substr(0, 30), "VEC 7F MAC 02-00-00-00-00-02\r\n");
    released(*n, k.squat ? 1 : 0);
  }
}

// A driver that fails one function: the binding stops at the first
// failure, releases the type when it had registered it, and the program
// ends with the initialisation error.
TEST_F(ClonerNet, InitialisationStopsAtTheFirstFailureAndReleases) {
  struct Case {
    const char* fail;
    unsigned info, access, release, address;
  } cases[] = {
      {"1", 1, 0, 0, 0},  // driver_info
      {"2", 1, 1, 0, 0},  // access_type: nothing to release
      {"6", 1, 1, 1, 1},  // get_address: the type is released again
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("failing function ") + k.fail);
    auto n = node({});
    ASSERT_TRUE(n->pc->run("FAKEPKT.COM", k.fail).ok());
    n->before = ivt(*n->pc);
    vpc::Pc::Result r = n->pc->run("NETTEST.EXE", "R 0 1");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.exit_code, 3) << n->pc->out();
    EXPECT_EQ(n->pc->out(), "packet driver initialisation failed (error 11)\r\n");
    vpc::Far h = n->pc->machine().vector(0x60);
    uint8_t counts[4];
    n->pc->machine().read(vpc::linear(h.seg, uint16_t(h.off + 12)), counts, 4);
    EXPECT_EQ(counts[0], k.info) << "driver_info";
    EXPECT_EQ(counts[1], k.access) << "access_type";
    EXPECT_EQ(counts[2], k.release) << "release_type";
    EXPECT_EQ(counts[3], k.address) << "get_address";
    EXPECT_EQ(ivt(*n->pc), n->before);
  }
}

}  // namespace
