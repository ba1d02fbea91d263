// The kernel beside the mouse driver, Windows and a V86 host, and the
// rules of its timer entry and private stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernel_fixture.h"

namespace {

using vpc::Far;

class JqDevices : public jqtest::KernelTest {};

TEST_F(JqDevices, MousePointerOverTheEmulatedScreen) {
  Machine();
  vpc::MouseHost mouse(machine());
  Install();
  DisplayOn();
  for (char c : std::string("Mouse")) Int(0x10, uint16_t(0x0E00 | uint8_t(c)));
  const std::vector<uint8_t> plain = Pixels();
  Int(0x33, 0x0000);
  EXPECT_EQ(machine().ax(), 0xFFFF) << "the real driver's answer";
  EXPECT_EQ(mouse.routine().seg, KernelSeg()) << "the kernel's routine in the driver";
  EXPECT_EQ(mouse.mask(), 0x1F);
  auto counter = [&] {
    Int(0x33, 0xDB11, 0, 0, 0x0000);
    return machine().dl();
  };
  EXPECT_EQ(counter(), 0xFF);
  Int(0x33, 0x0001);
  EXPECT_EQ(counter(), 0);
  EXPECT_EQ(Changed(plain, Pixels()), std::vector<unsigned>{0}) << "the pointer over cell 0,0";
  Int(0x33, 0x0002);
  Int(0x33, 0x0002);
  EXPECT_EQ(counter(), 0xFE);
  EXPECT_EQ(Pixels(), plain);
  Int(0x33, 0x0001);
  EXPECT_EQ(Pixels(), plain) << "still hidden once";
  Int(0x33, 0x0001);
  // The program's event routine hears of the motion, and the pointer follows.
  std::vector<uint16_t> heard;
  const Far routine = machine().add_far_entry([&] {
    heard = {machine().ax(), machine().bx(), machine().cx(), machine().dx()};
  });
  Int(0x33, 0x000C, 0, 0x0001, routine.off, routine.seg);
  ASSERT_EQ(mouse.move(80, 16, 0), vpc::Stop::Returned);
  EXPECT_EQ(heard, (std::vector<uint16_t>{1, 0, 80, 16}));
  EXPECT_EQ(Changed(plain, Pixels()), std::vector<unsigned>{210});
  Int(0x33, 0x0003);  // the real driver's own answer
  EXPECT_EQ(machine().cx(), 80);
  Int(0x33, 0x0002);
  EXPECT_EQ(Pixels(), plain);
  // In mode 12h every call is the real driver's.
  Int(0x10, 0x0012);
  Int(0x33, 0xDB11);
  EXPECT_EQ(machine().ax(), 0xDB11);
}

TEST_F(JqDevices, WindowsBroadcastsAndTheDevicesCallback) {
  Machine();
  vpc::WindowsHost win(machine());
  Install();
  DisplayOn();
  ASSERT_EQ(DisplayState(), 1);
  const Far v10 = machine().vector(0x10);
  win.set_enhanced(true);
  ASSERT_EQ(win.broadcast_start(), vpc::Stop::Returned);
  EXPECT_EQ(DisplayState(), 0) << "enhanced mode starts: the display is the BIOS's";
  EXPECT_EQ(machine().rd8(K(jq::kcfg::kTimerRefresh)), 0);
  Int(0x10, 0xDB13);
  EXPECT_EQ(machine().ax(), 0x0A03) << "unload refused with Windows' answer";
  EXPECT_EQ(machine().vector(0x10), v10);
  ASSERT_EQ(win.broadcast_end(), vpc::Stop::Returned);
  EXPECT_EQ(machine().rd8(K(jq::kcfg::kTimerRefresh)), 1);
  win.set_enhanced(false);

  // The device's callback: windowed and full screen, for both kinds of
  // device (kind 2 inverts AX); kind 1 hears of every display switch.
  std::vector<uint16_t> told;
  const Far device = machine().add_far_entry([&] { told.push_back(machine().ax()); });
  machine().wr16(K(jq::kcfg::kVxdEntry), device.off);
  machine().wr16(K(jq::kcfg::kVxdEntry + 2), device.seg);
  auto callback = [&](uint16_t ax) {
    machine().set_ax(ax);
    machine().set_bx(0x1234);
    ASSERT_EQ(machine().call_far(Far{KernelSeg(), jq::kcfg::kVxdCallback}), vpc::Stop::Returned);
    EXPECT_EQ(machine().ax(), ax) << "registers kept";
    EXPECT_EQ(machine().bx(), 0x1234);
  };
  DisplayOn();
  for (uint8_t kind : {1, 2}) {
    SCOPED_TRACE(int(kind));
    machine().wr8(K(jq::kcfg::kVxdKind), kind);
    told.clear();
    const uint16_t windowed = kind == 1 ? 0 : 1;
    callback(windowed);
    EXPECT_EQ(DisplayState(), 2);
    callback(uint16_t(windowed ^ 1));
    EXPECT_EQ(DisplayState(), 1);
    const std::vector<uint16_t> want = kind == 1 ? std::vector<uint16_t>{2, 1} : std::vector<uint16_t>{};
    EXPECT_EQ(told, want);
  }
}

// Under a VCPI host the kernel's text-window routine (handed to the
// display drivers) puts the XMS pages behind B000h and B800h by rewriting
// the host's page-table entries, and only while they are what it read.
TEST_F(JqDevices, TextWindowMappingUnderAVcpiHost) {
  const auto host = InstallUnderV86Host();
  vpc::VcpiHost& vcpi = host->vcpi;
  const uint32_t block = K(jq::kcfg::kMapBlock);
  ASSERT_EQ(machine().rd8(block), 0x18);
  std::vector<uint32_t> found, replacement;
  for (unsigned i = 0; i < 16; ++i) {
    found.push_back(machine().rd32(block + 9 + 4 * i));
    replacement.push_back(machine().rd32(block + 0x49 + 4 * i));
  }
  auto entries = [&](unsigned window) {
    std::vector<uint32_t> e;
    for (unsigned i = 0; i < 8; ++i) e.push_back(vcpi.entry(0xB0000 + 0x8000 * window + 0x1000 * i));
    return e;
  };
  auto half = [](const std::vector<uint32_t>& v, unsigned window) {
    return std::vector<uint32_t>(v.begin() + 8 * window, v.begin() + 8 * window + 8);
  };
  auto map = [&](uint8_t al) {
    machine().set_ax(al);
    EXPECT_EQ(machine().call_far(Far{KernelSeg(), jq::kcfg::kMapTextWindow}), vpc::Stop::Returned);
    return (machine().get(vpc::Reg::EFLAGS) & 1) ? uint16_t(machine().ax()) : uint16_t(0);
  };
  for (unsigned w : {0u, 1u}) {
    SCOPED_TRACE(w);
    const uint8_t bit = uint8_t(w << 1);
    if (entries(w) == half(replacement, w)) EXPECT_EQ(map(bit), 0) << "mapped at install by the display driver";
    EXPECT_EQ(entries(w), half(found, w));
    EXPECT_EQ(map(uint8_t(bit | 1)), 0);
    EXPECT_EQ(entries(w), half(replacement, w));
    EXPECT_EQ(map(uint8_t(bit | 1)), 0x8000) << "already mapped: the entries are no longer the host's";
    EXPECT_EQ(map(bit), 0);
    EXPECT_EQ(entries(w), half(found, w));
    // The host has moved a page since: the kernel leaves its tables alone.
    const uint32_t moved = vcpi.page_table() + ((0xB3000 + 0x8000 * w) >> 12) * 4;
    machine().wr32(moved, 0x00345067);
    EXPECT_EQ(map(uint8_t(bit | 1)), 0x8000);
    std::vector<uint32_t> now = half(found, w);
    now[3] = 0x00345067;
    EXPECT_EQ(entries(w), now);
  }
  EXPECT_EQ(map(4), 0x8000) << "no such window";
}

// INT 08h with another interrupt in service runs no tick work; with a serial
// port's in service the screen work slows to every fourth tick.
TEST_F(JqDevices, TimerInsideAnotherInterrupt) {
  Install();
  const uint32_t last_tick = K(Sym("last_tick")), pattern = K(Sym("pattern"));
  machine().io_write(0x21, 1, machine().io_read(0x21, 1) & ~0x13u);  // IRQ 0, 1 and 4 unmasked
  auto tick = [&](int in_service) {
    if (in_service >= 0) {
      machine().pic().raise(unsigned(in_service));
      ASSERT_GE(machine().pic().acknowledge(), 0);
    }
    machine().pic().raise(0);  // the timer nests inside it
    ASSERT_GE(machine().pic().acknowledge(), 0);
    machine().wr16(last_tick, 0xBEEF);
    ASSERT_EQ(machine().call_int(0x08), vpc::Stop::Returned);
    machine().pic().lower(0);
    if (in_service >= 0) {
      machine().pic().lower(unsigned(in_service));
      machine().io_write(0x20, 1, 0x20);  // its end of interrupt
    }
  };
  tick(1);
  EXPECT_EQ(machine().rd16(last_tick), 0xBEEF) << "inside the keyboard interrupt";
  tick(4);
  EXPECT_EQ(machine().rd16(last_tick), 0xBEEF) << "inside a serial interrupt";
  EXPECT_EQ(machine().rd16(pattern), 0x8888);
  tick(-1);
  EXPECT_EQ(machine().rd16(last_tick), machine().rd16(0x46C)) << "a tick of its own";
  EXPECT_EQ(machine().io_read(0x20, 1), machine().pic().irr() & 0xFFu) << "the PIC reads its requests again";
}

// How deep each kind of entry goes into its level of the private stack
// (recorded as test properties), against the level's size less room for
// the interrupts of other programs.
TEST_F(JqDevices, LowestStackPointerPerEntry) {
  Install();
  const uint32_t area = K(Sym("kstack_area"));
  constexpr uint32_t kSlice = 1536, kLevels = 3;
  const uint32_t top = area + kSlice * kLevels;
  auto depth = [&](const char* name, const std::function<void()>& entry) {
    for (uint32_t a = area; a < top; ++a) machine().wr8(a, 0xA5);
    entry();
    uint32_t low = top;
    for (uint32_t a = top - kSlice; a < top; ++a)
      if (machine().rd8(a) != 0xA5) {
        low = a;
        break;
      }
    const uint32_t used = top - low;
    RecordProperty(name, int(used));
    EXPECT_LE(used, kSlice - 256) << name;
    return used;
  };
  depth("mode_set", [&] { DisplayOn(); });
  depth("teletype", [&] { Int(0x10, 0x0E41); });
  depth("scroll", [&] { Int(0x10, 0x0601, 0x0700, 0, 0x184F); });
  depth("tick", [&] { ASSERT_EQ(machine().call_int(0x08), vpc::Stop::Returned); });
  depth("key_read", [&] {
    Int(0x16, 0x0500, 0, 0x1E61);
    Int(0x16, 0x0000);
  });
  depth("api", [&] { Int(0x10, 0xDB10); });
  depth("glyph", [&] { Int(0x7F, 0, 0, 0, 0xB0A1); });
}

}  // namespace
