// The packet-driver stand-in driven by a real client program on two or three
// virtual PCs joined by the wire.
#include <set>

#include "fixture.h"
#include "vpc/machine.h"

using namespace nettest;
using vpc::flag::DF;
using vpc::flag::IF;

namespace {

constexpr uint16_t T = 0x4258;  // the type the clients register

// A sends broadcast and unicast frames to B and C: each gets exactly the
// frames a NIC filter and its type template let through, in order, padded,
// through upcalls made on the driver's stack with interrupts off.
TEST(PacketDriver, BroadcastAndUnicastReachTheRightStations) {
  vpc::Wire w;
  Node a(w, 1), b(w, 2), c(w, 3);
  std::vector<std::vector<uint8_t>> tx = {
      frame(vpc::kBroadcast, mac(1), T, 100, 0x10),  // 0: B and C
      frame(mac(2), mac(1), T, 60, 0x20),            // 1: B
      frame(mac(3), mac(1), T, 1514, 0x30),          // 2: C
      frame(mac(2), mac(1), T, 20, 0x40),            // 3: B, padded to 60
      frame(mac(9), mac(1), T, 64, 0x50),            // 4: nobody
      frame({0x01, 0, 0x5E, 0, 0, 1}, mac(1), T, 64),  // 5: a group nobody joined
      frame(vpc::kBroadcast, mac(1), 0x0800, 80),    // 6: B and C's cards, but no handle takes the type
      frame(vpc::kBroadcast, mac(1), T, 61, 0x60),   // 7: B and C
  };
  a.client(tx, 0);
  b.client({}, 4);
  c.client({}, 3);
  vpc::Cluster cl(w);
  cl.add(*a.m);
  cl.add(*b.m);
  cl.add(*c.m);
  run_all(cl);

  struct Want {
    Node* n;
    std::vector<size_t> frames;
  };
  for (const Want& want : {Want{&b, {0, 1, 3, 7}}, Want{&c, {0, 2, 7}}}) {
    Node& n = *want.n;
    SCOPED_TRACE(vpc::mac_text(n.pd->filter().mac));
    std::vector<Upcall> log = n.log();
    ASSERT_EQ(log.size(), 2 * want.frames.size());
    for (size_t k = 0; k < want.frames.size(); ++k) {
      std::vector<uint8_t> f = padded(tx[want.frames[k]]);
      const Upcall& u0 = log[2 * k];
      const Upcall& u1 = log[2 * k + 1];
      EXPECT_EQ(u0.ax, 0);
      EXPECT_EQ(u1.ax, 1);
      EXPECT_EQ(u0.cx, f.size());
      EXPECT_EQ(u1.cx, f.size());
      EXPECT_EQ(u0.bx, n.r16(HANDLE));
      EXPECT_EQ(u1.bx, n.r16(HANDLE));
      EXPECT_EQ(u0.ds, n.pd->data_seg()) << "first call: the driver's DS";
      EXPECT_EQ(u1.ds, RXSEG) << "second call: DS:SI is the buffer";
      EXPECT_EQ(u1.si, k * SLOT);
      for (const Upcall& u : {u0, u1}) {
        EXPECT_EQ(u.ss, n.pd->data_seg()) << "the driver's own stack";
        EXPECT_NE(u.ss, SEG);
        EXPECT_EQ(u.sp, n.pd->stack_top() - 4);
        EXPECT_FALSE(u.flags & IF) << "interrupts disabled";
      }
      EXPECT_EQ(n.slot(unsigned(k), f.size()), f) << "frame " << want.frames[k];
    }
    // The direction flag the client saw is the one the driver drew, and both occur.
    std::set<bool> seen;
    ASSERT_EQ(n.pd->upcalls().size(), log.size());
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(bool(log[i].flags & DF), n.pd->upcalls()[i].df);
      seen.insert(log[i].flags & DF);
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(n.pd->stats().received, want.frames.size());
    EXPECT_EQ(n.pd->stats().no_handle, 1u);  // frame 6
    EXPECT_EQ(n.pd->stats().interrupts, n.pd->stats().received + 1);
  }
  EXPECT_EQ(a.pd->stats().sent, tx.size());
  EXPECT_EQ(a.r16(SENDERR), 0);
  EXPECT_EQ(a.log().size(), 0u);  // a station never hears itself
  // get_address and driver_info as the client saw them.
  for (Node* n : {&a, &b, &c}) {
    MacAddr got;
    n->m->read(vpc::linear(SEG, MAC), got.data(), 6);
    EXPECT_EQ(got, n->pd->filter().mac);
    EXPECT_EQ(n->r16(INFO + 2) >> 8, 1) << "class Ethernet";
    EXPECT_EQ(n->r16(INFO + 6) & 0xFF, 2) << "basic and extended functions";
    EXPECT_EQ(n->m->read_asciiz(vpc::linear(n->r16(INFO + 10), n->r16(INFO + 8))), "VPCPKT");
    EXPECT_EQ(n->pd->open_handles(), 0u) << "released at the end";
  }
}

// A receiver that answers 0:0 gets no copy and no second call; the
// statistics count the drops.
TEST(PacketDriver, ReceiverWithoutBufferDropsTheFrame) {
  vpc::Wire w;
  Node a(w, 1), b(w, 2);
  a.client({frame(mac(2), mac(1), T, 200), frame(vpc::kBroadcast, mac(1), T, 300)}, 0);
  b.client({}, 2, /*drop=*/true);
  vpc::Cluster cl(w);
  cl.add(*a.m);
  cl.add(*b.m);
  run_all(cl);
  std::vector<Upcall> log = b.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].ax, 0);
  EXPECT_EQ(log[1].ax, 0);
  EXPECT_EQ(b.r16(DONE), 0);
  EXPECT_EQ(b.pd->stats().no_buffer, 2u);
  EXPECT_EQ(b.pd->stats().received, 0u);
  EXPECT_EQ(b.slot(0, 200), std::vector<uint8_t>(200, 0));
}

// Back-to-back full-size frames queue behind each other at the link rate,
// and each reaches the receiver's upcall only once it has been on the wire.
TEST(PacketDriver, FullSizeFramesTakeTheLinkTime) {
  vpc::Wire w;
  Node a(w, 1), b(w, 2);
  constexpr int N = 24;
  std::vector<std::vector<uint8_t>> tx;
  for (int k = 0; k < N; ++k) tx.push_back(frame(vpc::kBroadcast, mac(1), T, 1514, uint8_t(k)));
  a.client(tx, 0);
  b.client({}, N);
  vpc::Cluster cl(w);
  cl.add(*a.m);
  cl.add(*b.m);
  run_all(cl);

  const uint64_t per = (1514 + 24) * 8 * 10;  // ns at 100 Mbit/s: 123.04 us
  EXPECT_EQ(w.frame_ns(1514), per);
  const auto& s = w.sent();
  ASSERT_EQ(s.size(), size_t(N));
  for (int k = 0; k < N; ++k) EXPECT_EQ(s[k].start_ns, s[0].start_ns + k * per) << k;
  EXPECT_EQ(s[N - 1].end_ns - s[0].start_ns, N * per);
  auto d = w.deliveries_to(b.pd->id());
  ASSERT_EQ(d.size(), size_t(N));
  const auto& up = b.pd->upcalls();
  ASSERT_EQ(up.size(), size_t(2 * N));
  for (int k = 0; k < N; ++k) {
    EXPECT_EQ(d[k].due_ns, s[k].end_ns);
    EXPECT_GE(d[k].at_ns, d[k].due_ns);
    EXPECT_LT(d[k].at_ns, d[k].due_ns + 5000) << "taken within a few microseconds";
    EXPECT_GE(up[2 * k].at_ns, s[k].end_ns);
  }
  EXPECT_EQ(w.counters().late, 0u);
  EXPECT_EQ(b.pd->stats().received, uint64_t(N));
}

// Rules on the wire act on what the client's upcall sees.
TEST(PacketDriver, WireRulesReachTheClient) {
  vpc::Wire w;
  w.add_rule({.action = vpc::Wire::Action::Drop, .frames = {1}});
  w.add_rule({.action = vpc::Wire::Action::Duplicate, .frames = {2}});
  w.add_rule({.action = vpc::Wire::Action::Truncate, .frames = {3}, .length = 40});
  Node a(w, 1), b(w, 2);
  std::vector<std::vector<uint8_t>> tx;
  for (int k = 0; k < 5; ++k) tx.push_back(frame(mac(2), mac(1), T, 100, uint8_t(0x10 * k)));
  a.client(tx, 0);
  b.client({}, 5);
  vpc::Cluster cl(w);
  cl.add(*a.m);
  cl.add(*b.m);
  run_all(cl);
  std::vector<std::vector<uint8_t>> want = {tx[0], tx[2], tx[2], padded({tx[3].begin(), tx[3].begin() + 40}), tx[4]};
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(b.slot(unsigned(k), want[k].size()), want[k]) << k;
  EXPECT_EQ(b.log()[6].cx, 60);
}

// The card holds frames while the guest keeps its IRQ masked, overruns when
// its FIFO is full, and hands the held frames over once the line is open.
TEST(PacketDriver, MaskedIrqHoldsFramesInTheCard) {
  vpc::Wire w;
  vpc::PacketDriver::Options o;
  o.rx_fifo = 4;
  o.irq = 11;
  Node b(w, 2, o);
  vpc::HostStation host(*b.m, mac(7));
  w.attach(host);
  b.client({}, 4);
  b.m->io_write(0xA1, 1, b.m->io_read(0xA1, 1) | 0x08);  // mask IRQ 11
  for (int k = 0; k < 6; ++k)
    b.m->add_timer(100'000 + 20'000 * k, [&, k] { host.send(frame(mac(2), mac(7), T, 64, uint8_t(k))); });
  vpc::Cluster cl(w);
  cl.add(*b.m);
  EXPECT_FALSE(cl.run(2'000'000));
  EXPECT_EQ(b.pd->fifo_frames(), 4u);
  EXPECT_EQ(b.pd->stats().overruns, 2u);
  EXPECT_EQ(b.r16(FIRSTS), 0);
  b.m->io_write(0xA1, 1, b.m->io_read(0xA1, 1) & ~0x08);
  run_all(cl);
  EXPECT_EQ(b.pd->stats().received, 4u);
  EXPECT_EQ(b.pd->stats().interrupts, 1u) << "one interrupt drains the FIFO";
  for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(b.slot(k, 64), frame(mac(2), mac(7), T, 64, uint8_t(k)));
}

// ---- the function interface, called by the host as a program would ----

struct Call {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  std::vector<uint8_t> dssi = {};  // bytes at DS:SI (1000:8000)
  std::vector<uint8_t> esdi = {};  // bytes at ES:DI (1000:9000)
};
struct Answer {
  bool cf;
  uint8_t dh;
  uint16_t ax, bx, cx, ds, si, es, di;
};

Answer call(vpc::Machine& m, uint8_t vec, const Call& c) {
  m.set(vpc::Reg::SS, SEG);
  m.set(vpc::Reg::ESP, 0xFFFE);
  m.set(vpc::Reg::DS, SEG);
  m.set(vpc::Reg::ES, SEG);
  m.set(vpc::Reg::ESI, 0x8000);
  m.set(vpc::Reg::EDI, 0x9000);
  if (!c.dssi.empty()) m.write(vpc::linear(SEG, 0x8000), c.dssi.data(), c.dssi.size());
  if (!c.esdi.empty()) m.write(vpc::linear(SEG, 0x9000), c.esdi.data(), c.esdi.size());
  m.set_ax(c.ax);
  m.set_bx(c.bx);
  m.set_cx(c.cx);
  m.set_dx(c.dx);
  EXPECT_EQ(m.call_int(vec), vpc::Stop::Returned) << m.fault_report();
  return {bool(m.get(vpc::Reg::EFLAGS) & vpc::flag::CF), m.dh(), m.ax(), m.bx(), m.cx(),
          uint16_t(m.get(vpc::Reg::DS)), uint16_t(m.get(vpc::Reg::ESI)), uint16_t(m.get(vpc::Reg::ES)),
          uint16_t(m.get(vpc::Reg::EDI))};
}

TEST(PacketDriver, FunctionsAndErrorCodes) {
  vpc::Wire w;
  vpc::PacketDriver::Options o;
  o.vector = 0x7E;
  Node n(w, 5, o);
  vpc::Machine& m = *n.m;
  const vpc::Far rom = m.rom_vector(0x7E);
  EXPECT_EQ(m.vector(0x7E), n.pd->handler());
  EXPECT_EQ(m.read_asciiz(n.pd->handler().linear() + 3, 9), "PKT DRVR");
  // access_type takes ES:DI (1000:9000 in call()) as the receiver; no frame
  // arrives in this test, so it is never called.
  m.wr8(vpc::linear(SEG, 0x9000), 0xCB);

  struct Row {
    const char* what;
    Call c;
    uint8_t err;  // 0: success
  };
  std::vector<uint8_t> t = {0x42, 0x58};
  const std::vector<Row> setup = {
      {"access_type class 2", {.ax = 0x0202, .bx = 0xFFFF, .cx = 2, .dssi = t}, vpc::pkterr::NO_CLASS},
      {"access_type other type", {.ax = 0x0201, .bx = 0x1234, .cx = 2, .dssi = t}, vpc::pkterr::NO_TYPE},
      {"access_type other number", {.ax = 0x0201, .bx = 0xFFFF, .cx = 2, .dx = 3, .dssi = t}, vpc::pkterr::NO_NUMBER},
      {"access_type 9-byte type", {.ax = 0x0201, .bx = 0xFFFF, .cx = 9, .dssi = t}, vpc::pkterr::BAD_TYPE},
      {"access_type", {.ax = 0x0201, .bx = 0xFFFF, .cx = 2, .dssi = t}, 0},
      {"access_type same type again", {.ax = 0x0201, .bx = 0xFFFF, .cx = 2, .dssi = t}, vpc::pkterr::TYPE_INUSE},
      {"access_type own type number", {.ax = 0x0201, .bx = o.if_type, .cx = 0}, 0},
  };
  std::vector<uint16_t> handles;
  for (const Row& row : setup) {
    Answer a = call(m, 0x7E, row.c);
    EXPECT_EQ(a.cf, row.err != 0) << row.what;
    if (row.err) {
      EXPECT_EQ(a.dh, row.err) << row.what;
    } else {
      handles.push_back(a.ax);
    }
  }
  ASSERT_EQ(handles.size(), 2u);
  const uint16_t h = handles[0], h2 = handles[1];
  EXPECT_NE(h, h2);

  std::vector<uint8_t> group = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  const std::vector<Row> rows = {
      {"get_address short buffer", {.ax = 0x0600, .bx = h, .cx = 4}, vpc::pkterr::NO_SPACE},
      {"get_address bad handle", {.ax = 0x0600, .bx = 0x7777, .cx = 6}, vpc::pkterr::BAD_HANDLE},
      {"release_type bad handle", {.ax = 0x0300, .bx = 0x9999}, vpc::pkterr::BAD_HANDLE},
      {"send_pkt 13 bytes", {.ax = 0x0400, .cx = 13}, vpc::pkterr::CANT_SEND},
      {"send_pkt 1515 bytes", {.ax = 0x0400, .cx = 1515}, vpc::pkterr::CANT_SEND},
      {"send_pkt 60 bytes", {.ax = 0x0400, .cx = 60, .dssi = frame(vpc::kBroadcast, mac(5), T, 60)}, 0},
      {"unknown function", {.ax = 0x3000}, vpc::pkterr::BAD_COMMAND},
      {"set_rcv_mode 7", {.ax = 0x1400, .bx = h, .cx = 7}, vpc::pkterr::BAD_MODE},
      {"set_rcv_mode 0", {.ax = 0x1400, .bx = h, .cx = 0}, vpc::pkterr::BAD_MODE},
      {"set_rcv_mode bad handle", {.ax = 0x1400, .bx = 0, .cx = 3}, vpc::pkterr::BAD_HANDLE},
      {"set_multicast_list odd length", {.ax = 0x1600, .cx = 7, .esdi = group}, vpc::pkterr::BAD_ADDRESS},
      {"set_multicast_list unicast", {.ax = 0x1600, .cx = 6, .esdi = {0x02, 0, 0, 0, 0, 1}}, vpc::pkterr::BAD_ADDRESS},
      {"set_multicast_list", {.ax = 0x1600, .cx = 6, .esdi = group}, 0},
      {"set_rcv_mode 4", {.ax = 0x1400, .bx = h, .cx = 4}, 0},
      {"set_address while two handles are open", {.ax = 0x1900, .cx = 6, .esdi = {0x02, 0, 0, 0, 0, 0x55}}, vpc::pkterr::CANT_SET},
      {"get_statistics bad handle", {.ax = 0x1800, .bx = 1}, vpc::pkterr::BAD_HANDLE},
      {"terminate while two handles are open", {.ax = 0x0500, .bx = h}, vpc::pkterr::CANT_TERMINATE},
      {"release_type", {.ax = 0x0300, .bx = h2}, 0},
      {"release_type twice", {.ax = 0x0300, .bx = h2}, vpc::pkterr::BAD_HANDLE},
      {"set_address group address", {.ax = 0x1900, .cx = 6, .esdi = group}, vpc::pkterr::BAD_ADDRESS},
      {"set_address", {.ax = 0x1900, .cx = 6, .esdi = {0x02, 0, 0, 0, 0, 0x55}}, 0},
  };
  for (const Row& row : rows) {
    Answer a = call(m, 0x7E, row.c);
    EXPECT_EQ(a.cf, row.err != 0) << row.what;
    if (row.err) {
      EXPECT_EQ(a.dh, row.err) << row.what;
    }
  }
  // What the successful calls left behind.
  EXPECT_EQ(n.pd->filter().mac, mac(0x55));
  EXPECT_EQ(n.pd->rcv_mode(), 4);
  ASSERT_EQ(n.pd->filter().multicast.size(), 1u);
  Answer a = call(m, 0x7E, {.ax = 0x1500, .bx = h});
  EXPECT_EQ(a.ax, 4);
  a = call(m, 0x7E, {.ax = 0x1700});
  ASSERT_EQ(a.cx, 6);
  std::vector<uint8_t> got(6);
  m.read(vpc::linear(a.es, a.di), got.data(), 6);
  EXPECT_EQ(got, group);
  a = call(m, 0x7E, {.ax = 0x0600, .bx = h, .cx = 16});
  EXPECT_FALSE(a.cf);
  EXPECT_EQ(a.cx, 6);
  a = call(m, 0x7E, {.ax = 0x1800, .bx = h});
  ASSERT_FALSE(a.cf);
  uint32_t st[7];
  m.read(vpc::linear(a.ds, a.si), st, sizeof st);
  EXPECT_EQ(st[1], 1u) << "packets out";
  EXPECT_EQ(st[3], 60u) << "bytes out";
  EXPECT_EQ(st[5], 2u) << "errors out";
  // terminate with the last handle: the driver leaves its vector.
  a = call(m, 0x7E, {.ax = 0x0500, .bx = h});
  EXPECT_FALSE(a.cf);
  EXPECT_FALSE(n.pd->installed());
  EXPECT_EQ(m.vector(0x7E), rom);
}

}  // namespace
