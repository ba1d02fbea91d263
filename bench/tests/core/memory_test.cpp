// Guest memory: host writes over translated code, memory-mapped devices, and
// the check mode that reports what a real CPU would fault on.
#include "fixture.h"

using namespace vpc;
using namespace coretest;

namespace {

// Runs short hand-assembled programs and prebuilt guest blobs on machines built inside each test,
// then compares what guest and host see of memory and ports. Most hand-written programs go in at
// linear 10000h, start at 1000:0000 and end with an OUT to port F4h, after which registers,
// callback logs or the violation list are read. Device tests register their callbacks before the
// access they check. The check-mode tests cover both sides: faulty accesses must be reported with
// their address, and correct programs must give no report and unchanged results.
TEST(Memory, HostWriteOverCodeTakesEffect) {
  Machine m;
  const uint8_t v1[] = {0xB8, 0x01, 0x00, 0xE6, 0xF4};  // mov ax, 1; out F4h, al
  const uint8_t v2[] = {0xB8, 0x02, 0x00, 0xE6, 0xF4};
  m.write(0x10000, v1, sizeof v1);
  m.jump({0x1000, 0});
  ASSERT_EQ(m.run(), Stop::Exited);
  EXPECT_EQ(m.ax(), 1);
  m.write(0x10000, v2, sizeof v2);
  // The first run left CS:IP behind at its OUT, so each rerun has to jump back to the start.
  m.jump({0x1000, 0});
  ASSERT_EQ(m.run(), Stop::Exited);
  EXPECT_EQ(m.ax(), 2) << "the old translation was dropped";
  // Patches one byte through wr8 instead of a block write. 10001h holds the low immediate byte of
  // the MOV, so B8 02 00 becomes B8 03 00 and AX ends as 3.
  m.wr8(0x10001, 3);
  m.jump({0x1000, 0});
  ASSERT_EQ(m.run(), Stop::Exited);
  EXPECT_EQ(m.ax(), 3);
}

TEST(Memory, LayoutAndHostView) {
  Machine m;
  EXPECT_EQ(m.mem_size(), 0x100000u + 15u * 1024 * 1024);
  EXPECT_NE(m.host_ptr(0x9FFFF), nullptr);
  EXPECT_EQ(m.host_ptr(0xA0000), nullptr) << "the VGA window is not RAM";
  EXPECT_NE(m.host_ptr(0xC0000), nullptr) << "upper memory area is RAM";
  // 10FFEFh is FFFF:FFFF, the highest address a real-mode segment and offset can form: FFFF0h +
  // FFFFh.
  EXPECT_NE(m.host_ptr(0x10FFEF), nullptr) << "HMA";
  m.wr32(0xD0000, 0x11223344);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(m.host_ptr(0xD0000)), 0x11223344u);
  m.wr32(0x100000, 0xCAFEF00D);
  EXPECT_EQ(m.rd32(0x100000), 0xCAFEF00Du);
  EXPECT_EQ(m.rd8(0xA0000), 0xFF) << "nothing mapped there yet";
  EXPECT_GT(m.host_bytes(), 0u);
}

TEST(Memory, VgaWindowGoesToMmioHandlers) {
  Machine m;
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  // The read callback returns a value made from the address, so a wrong address shows up in the
  // data. The write callback packs the access size into the top byte: 77h written as one byte is
  // logged as 01000077h.
  m.on_mmio(0xA0000, 0x10000, [](uint32_t a, unsigned) { return (a & 0xFF) ^ 0x5A; },
            [&](uint32_t a, unsigned size, uint32_t v) { writes.push_back({a, v | (size << 24)}); });
  // mov ax, A000h; mov es, ax; mov byte es:[10h], 77h; mov bl, es:[20h]; out F4h, al
  const uint8_t code[] = {0xB8, 0x00, 0xA0, 0x8E, 0xC0, 0x26, 0xC6, 0x06, 0x10, 0x00, 0x77,
                          0x26, 0x8A, 0x1E, 0x20, 0x00, 0xE6, 0xF4};
  m.write(0x10000, code, sizeof code);
  m.jump({0x1000, 0});
  ASSERT_EQ(m.run(), Stop::Exited) << m.fault_report();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first, 0xA0010u);
  EXPECT_EQ(writes[0].second, 0x01000077u);
  EXPECT_EQ(m.bl(), 0x20 ^ 0x5A);
  EXPECT_EQ(m.rd8(0xA0001), 0x01 ^ 0x5A) << "host reads see the device too";
  // The device claimed A0000h to AFFFFh, so B8000h lies in the window but outside the claim.
  EXPECT_EQ(m.rd8(0xB8000), 0xFF) << "unclaimed pages of the window";
}

TEST(Memory, PortsWithoutDeviceFloatHigh) {
  Machine m;
  EXPECT_EQ(m.io_read(0x300, 1), 0xFFu);
  EXPECT_EQ(m.io_read(0x300, 2), 0xFFFFu);
  std::vector<uint32_t> seen;
  // The read puts the access size in the top nibble: 4 << 28 combined with 12345678h gives
  // 52345678h. An access split into bytes would carry size 1 and a different value. A write is
  // logged as port, size and low byte, so ABh to port 311h becomes 031101ABh.
  m.on_io(0x310, 0x313, [](uint16_t p, unsigned size) { return 0x12345678u >> (8 * (p - 0x310)) | (size << 28); },
          [&](uint16_t p, unsigned size, uint32_t v) { seen.push_back(p << 16 | size << 8 | (v & 0xFF)); });
  EXPECT_EQ(m.io_read(0x310, 4), 0x52345678u) << "a 32-bit access reaches the device whole";
  m.io_write(0x311, 1, 0xAB);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x031101AB}));
}

TEST(Memory, DebugConsoleAndExitPort) {
  Machine m;
  // mov al,'h'; out E9h,al; mov al,'i'; out E9h,al; mov al,7; out F4h,al; jmp $
  const uint8_t code[] = {0xB0, 'h', 0xE6, 0xE9, 0xB0, 'i', 0xE6, 0xE9, 0xB0, 7, 0xE6, 0xF4, 0xEB, 0xFE};
  m.write(0x10000, code, sizeof code);
  m.jump({0x1000, 0});
  // -1 means that no exit code has been written yet. The program ends in a jump to itself, so
  // run() returns only because the OUT to F4h stops it.
  EXPECT_EQ(m.debug_exit_code(), -1);
  EXPECT_EQ(m.run(), Stop::Exited);
  EXPECT_EQ(m.debug_console(), "hi");
  EXPECT_EQ(m.debug_exit_code(), 7);
}

Machine::Options check_mode() {
  Machine::Options o;
  o.check_mode = true;
  return o;
}

TEST(CheckMode, ReportsAccessPast64KOfEverySegment) {
  Guest g(BLOB_FAULTS, check_mode());
  g.run_ok(5);
  ASSERT_FALSE(g->check_violations().empty());
  const std::string& v = g->check_violations()[0];
  EXPECT_NE(v.find("22340"), std::string::npos) << v;
  // The guest leaves the expected offset in result word 0, so the test needs no fixed code address
  // that would change with the blob.
  EXPECT_NE(v.find("1000:" + hex4(g.res16(0))), std::string::npos) << v;
}

TEST(CheckMode, ReportsEspHighHalfAtAService) {
  Guest g(BLOB_FAULTS, check_mode());
  // An empty service is enough: the report concerns the state of ESP at the call, not what the
  // service does.
  g->set_service(0x60, [] {});
  g.run_ok(6);
  ASSERT_EQ(g->check_violations().size(), 1u);
  EXPECT_NE(g->check_violations()[0].find("ESP high half is 0003"), std::string::npos) << g->check_violations()[0];
  EXPECT_NE(g->check_violations()[0].find("INT 60h"), std::string::npos);
}

TEST(CheckMode, ReportsCodeFetchPastIpFFFF) {
  Machine m(check_mode());
  // jmp (32-bit displacement) to 1000:00010010, where an OUT F4h waits.
  const uint8_t jmp[] = {0x66, 0xE9, 0x0A, 0x00, 0x01, 0x00};
  const uint8_t out_[] = {0xE6, 0xF4};
  m.write(0x10000, jmp, sizeof jmp);
  m.write(0x20010, out_, sizeof out_);
  m.jump({0x1000, 0});
  ASSERT_EQ(m.run(), Stop::Exited) << m.fault_report();
  ASSERT_EQ(m.check_violations().size(), 1u) << "only instructions that ran";
  EXPECT_NE(m.check_violations()[0].find("1000:00010010"), std::string::npos) << m.check_violations()[0];
}

TEST(CheckMode, CleanProgramsReportNothing) {
  // Far returns, chained handlers, the timer and far calls through vectors.
  for (int entry : {0, 1, 2, 3}) {
    Guest g(BLOB_INTS, check_mode());
    g->set_service(0x60, [&] { g->set_cf(true); });
    g.run_ok(entry);
    // The message after << is evaluated only when the check fails, so element 0 is not read from
    // an empty list.
    EXPECT_TRUE(g->check_violations().empty()) << entry << ": " << g->check_violations()[0];
  }
  Guest t(BLOB_TIMING, check_mode());
  t.set_res16(16, 3);
  t.run_ok(0);
  EXPECT_TRUE(t->check_violations().empty()) << t->check_violations()[0];
  EXPECT_EQ(t.res16(0), 3);
}

TEST(CheckMode, SameResultsAsWithoutIt) {
  Guest a(BLOB_INTS), b(BLOB_INTS, check_mode());
  for (Guest* g : {&a, &b}) {
    Machine* m = g->m.get();
    m->set_service(0x60, [m] { m->set_ax(m->ax() + 1); m->set_cf(true); });
    g->run_ok(2);
  }
  EXPECT_EQ(a.res16(2), b.res16(2));
  EXPECT_EQ(a.res16(4), b.res16(4));
  // Equal instruction counts show that checking adds nothing to what the guest is charged for.
  EXPECT_EQ(a->insns(), b->insns());
}

}  // namespace
