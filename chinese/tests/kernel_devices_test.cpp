// The kernel beside the mouse driver, Windows and a V86 host, and the
// rules of its timer entry and private stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jq/display.h>

#include "kernel_fixture.h"
#include "pointer_fixture.h"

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
  EXPECT_EQ(Changed(plain, Pixels()), (std::vector<unsigned>{0, 1})) << "the arrow from pixel 0,0";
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
  EXPECT_EQ(Changed(plain, Pixels()), (std::vector<unsigned>{210, 211}));
  Int(0x33, 0x0003);  // the real driver's own answer
  EXPECT_EQ(machine().cx(), 80);
  // The text style: the cell under the pointer inverted.
  Int(0x33, 0xDB11, 0, 0, 0x0101);
  EXPECT_EQ(machine().dl(), 1);
  EXPECT_EQ(Changed(plain, Pixels()), std::vector<unsigned>{210});
  Int(0x33, 0x0002);
  EXPECT_EQ(Pixels(), plain);
  // In mode 12h every call is the real driver's.
  Int(0x10, 0x0012);
  Int(0x33, 0xDB11);
  EXPECT_EQ(machine().ax(), 0xDB11);
}

// The graphic pointer pixel for pixel (pointer_fixture.h) on the 640-pixel
// layouts: hiding puts back every pixel.
class JqPointer : public jqtest::PointerTest {
 protected:
  void Start(const std::string& ini = "CURSOR=0\r\n", vpc::VideoAdapter video = vpc::VideoAdapter::Vga) {
    put("JQ/MOLA.INI", "[SYSTEM]\r\n" + ini);
    options().video = video;
    source_ = video == vpc::VideoAdapter::Hercules ? Source::Hercules : Source::Vga;
    Machine();
    mouse_ = std::make_unique<vpc::MouseHost>(machine());
    Install();
    Int(0x10, 0xDB18, 0, 0, 0);
    Int(0x10, source_ == Source::Hercules ? 0x0007 : 0x0003);
    ASSERT_EQ(DisplayState(), 1);
    Geometry();
  }
};

class JqPointerOn : public JqPointer, public ::testing::WithParamInterface<vpc::VideoAdapter> {};

// On VGA.DDV, EGA.DDV (13-line rows) and HGC.DDV (two colours).
TEST_P(JqPointerOn, ShapePixelsAtTheEdges) {
  Start("CURSOR=0\r\n", GetParam());
  ASSERT_GT(width_ * text_height_, 0u);
  const std::vector<uint8_t> plain = ShapeAtSpots();
  // Set with the pointer shown: drawn again with the new hot spot.
  SetShape(0, 0);
  EXPECT_EQ(Screen(), Rendered(plain, 300, 96));
  Int(0x33, 0x0004, 0, 17, 33);
  EXPECT_EQ(Screen(), Rendered(plain, 17, 33)) << "AX=0004h";
  // A motion while another kernel service is under way is drawn once it
  // is done (the next tick), never from inside it.
  const uint32_t busy = K(Sym("kernel_busy"));
  machine().wr8(busy, 0x02);
  ASSERT_EQ(mouse_->move(400, 120, 0), vpc::Stop::Returned);
  EXPECT_EQ(Screen(), Rendered(plain, 17, 33));
  machine().wr8(busy, 0);
  Tick();
  EXPECT_EQ(Screen(), Rendered(plain, 400, 120));
  // The saved state (AX=0015h-0017h) carries the shape: restored after a
  // reset, the pointer is the program's again.
  Int(0x33, 0x0015);
  const uint16_t size = machine().bx();
  Int(0x21, 0x4800, uint16_t((size + 15) / 16));
  const uint16_t state = machine().ax();
  Int(0x33, 0x0016, size, 0, 0, state);
  Int(0x33, 0x0000);
  EXPECT_EQ(Screen(), plain);
  Int(0x33, 0x0017, size, 0, 0, state);
  EXPECT_EQ(Screen(), Rendered(plain, 400, 120));
  Int(0x33, 0x0002);
  EXPECT_EQ(Screen(), plain);
  // A reset brings the built-in arrow back.
  Int(0x33, 0x0000);
  Int(0x33, 0x0001);
  ASSERT_EQ(mouse_->move(320, 100, 0), vpc::Stop::Returned);
  const std::vector<uint8_t> arrow = Screen();
  for (unsigned i = 0; i < arrow.size(); ++i)
    if (arrow[i] != plain[i]) {
      const unsigned X = i % width_, Y = i / width_, py = 100 / 8 * row_ + 100 % 8 * row_ / 8;
      EXPECT_TRUE(X >= 320 && X < 336 && Y >= py && Y < py + 16) << X << "," << Y << ": the arrow's box";
    }
  EXPECT_NE(arrow, plain);
  Int(0x33, 0x0002);
  EXPECT_EQ(Screen(), plain);
}

INSTANTIATE_TEST_SUITE_P(Drivers, JqPointerOn,
                         ::testing::Values(vpc::VideoAdapter::Vga, vpc::VideoAdapter::Ega, vpc::VideoAdapter::Hercules),
                         [](const ::testing::TestParamInfo<vpc::VideoAdapter>& p) {
                           return p.param == vpc::VideoAdapter::Vga   ? std::string("Vga")
                                  : p.param == vpc::VideoAdapter::Ega ? std::string("Ega")
                                                                      : std::string("Hercules");
                         });

// The program writes under the shown pointer (through the BIOS, and
// straight into its text buffer while the kernel watches it), the text
// cursor blinks under it and the screen scrolls: the pointer stays over
// the new text, and hidden the screen is what the text draws afresh.
TEST_F(JqPointer, TextRewrittenUnderThePointer) {
  Start("CURSOR=18\r\n");
  Text();
  Int(0x33, 0x0000);
  SetShape(2, 1);
  Int(0x33, 0x0001);
  ASSERT_EQ(mouse_->move(84, 44, 0), vpc::Stop::Returned);  // row 5, column 10
  auto check = [&](const char* what, unsigned x, unsigned y) {
    SCOPED_TRACE(what);
    const std::vector<uint8_t> shown = Pixels();
    Int(0x33, 0x0002);
    const std::vector<uint8_t> under = Pixels();
    EXPECT_EQ(shown, Rendered(under, x, y)) << "the pointer over the text and the cursor";
    Int(0x10, 0xDB46, 0, 0, 0);  // the cursor off (its lines taken away)
    const std::vector<uint8_t> hidden = Pixels();
    Redraw();
    EXPECT_EQ(Pixels(), hidden) << "hidden: the screen of the text alone";
    Int(0x10, 0xDB46, 0, 0, 1);
    Int(0x33, 0x0001);
    return Changed(hidden, under);
  };
  Int(0x10, 0x0200, 0, 0, 0x050A);
  Int(0x10, 0x0958, 0x001E, 3);  // "XXX" in yellow on blue under the pointer
  Tick(2);                        // the cursor drawn in the pointer's cell
  EXPECT_EQ(check("BIOS writes", 84, 44), std::vector<unsigned>{510}) << "the cursor under the pointer";
  for (unsigned c = 9; c < 13; ++c) machine().wr16(0xB8000 + (5 * 80 + c) * 2, uint16_t(0x4E00 | ('0' + c)));
  Tick(2);
  check("direct writes", 84, 44);
  ASSERT_EQ(mouse_->move(90, 50, 0), vpc::Stop::Returned);
  for (unsigned c = 9; c < 14; ++c) machine().wr16(0xB8000 + (6 * 80 + c) * 2, uint16_t(0x2F00 | ('a' + c)));
  Tick(2);
  check("moved, and written again", 90, 50);
  Int(0x10, 0x0601, 0x0700, 0, 0x184F);
  Tick(2);
  check("scrolled", 90, 50);
}

// The Chinese display comes on in the mode the program set last while it
// was off: on a Hercules adapter text mode 7 (HGC.DDV emulates no mode 3).
TEST_F(JqDevices, DisplayOnInTheProgramsLastMode) {
  options().video = vpc::VideoAdapter::Hercules;
  Install();
  Int(0x10, 0x0007);
  Int(0x10, 0xDB18, 0, 0, 0);
  EXPECT_EQ(DisplayState(), 1);
  EXPECT_EQ(machine().rd8(0x449), 7);
  EXPECT_EQ(pc().vga().hercules_mode(), 0x8A) << "HGC.DDV's graphics page";
}

// A mouse event and a timer tick that arrive while the display driver
// draws for a service that holds no other busy bit (INT 16h AH=24h draws
// the prompt line) do not enter the driver again; the pointer follows at
// the next tick.
TEST_F(JqPointer, NoDriverCallInsideAnotherDriverCall) {
  Start();
  Text();
  const std::vector<uint8_t> plain = Screen();
  Int(0x33, 0x0000);
  SetShape(0, 0);
  Int(0x33, 0x0001);
  ASSERT_EQ(mouse_->move(17, 33, 0), vpc::Stop::Returned);
  // The driver's entry reached through a trap: JMP FAR behind it.
  const uint32_t e = K(jq::kcfg::kSettings + 69);
  const Far entry{machine().rd16(e + 2), machine().rd16(e)};
  bool armed = true, inside = false;
  unsigned nested = 0;
  const Far trap = machine().trap_point([&] {
    if (inside) {
      ++nested;
      return;
    }
    if (!armed) return;
    armed = false;
    inside = true;
    std::vector<uint32_t> regs;
    const vpc::Reg kept[] = {vpc::Reg::EAX, vpc::Reg::EBX, vpc::Reg::ECX, vpc::Reg::EDX, vpc::Reg::ESI,
                             vpc::Reg::EDI, vpc::Reg::EBP, vpc::Reg::DS,  vpc::Reg::ES,  vpc::Reg::EFLAGS};
    for (vpc::Reg r : kept) regs.push_back(machine().get(r));
    EXPECT_EQ(mouse_->move(300, 100, 0), vpc::Stop::Returned);
    EXPECT_EQ(machine().call_int(0x08), vpc::Stop::Returned);
    for (size_t i = 0; i < regs.size(); ++i) machine().set(kept[i], regs[i]);
    inside = false;
  });
  const uint8_t jmp[5] = {0xEA, uint8_t(entry.off), uint8_t(entry.off >> 8), uint8_t(entry.seg), uint8_t(entry.seg >> 8)};
  ASSERT_EQ(machine().rom_code(jmp, sizeof jmp).off, trap.off + 1);
  Int(0x16, 0xDB1B, 0, 0, 0);  // Chinese input off: AH=24h draws the prompt line afresh
  const std::vector<uint8_t> before = Screen();
  machine().wr16(e, trap.off);
  machine().wr16(e + 2, trap.seg);
  Int(0x16, 0x2400);
  machine().wr16(e, entry.off);
  machine().wr16(e + 2, entry.seg);
  EXPECT_FALSE(armed) << "the driver was called";
  EXPECT_EQ(nested, 0u);
  const std::vector<uint8_t> after = Screen();
  for (unsigned i = 0; i < 640 * 450; ++i)
    if (after[i] != before[i]) {
      ADD_FAILURE() << "the text area changed at " << i % 640 << "," << i / 640;
      break;
    }
  Tick();
  EXPECT_EQ(Screen(), Rendered(plain, 300, 100));
}

// A display driver whose function count stops before the bitmap and
// rectangle functions gets the inverted cell in the graphic style too.
TEST_F(JqPointer, CellWhereTheDriverLacksTheFunctions) {
  Start();
  Text();
  const std::vector<uint8_t> plain = Pixels();
  const uint32_t e = K(jq::kcfg::kSettings + 69);
  const uint32_t count = uint32_t(machine().rd16(e + 2)) * 16 + jq::kDriverParams;
  ASSERT_EQ(machine().rd16(count), jq::kDisplayFunctions);
  machine().wr16(count, 0x18);
  Int(0x10, 0x0003);  // the kernel reads the driver's geometry at a mode set
  Text();
  Int(0x33, 0x0000);
  Int(0x33, 0x0001);
  ASSERT_EQ(mouse_->move(84, 44, 0), vpc::Stop::Returned);
  EXPECT_EQ(Changed(plain, Pixels()), std::vector<unsigned>{510});
  machine().wr16(count, jq::kDisplayFunctions);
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
