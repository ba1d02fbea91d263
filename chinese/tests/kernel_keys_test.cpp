// The kernel's keyboard and input methods, typed as scan codes: a program
// reads keys through INT 16h and prints the key words it gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernel_fixture.h"

namespace {

using vpc::Far;

// Key words as KEYFIX prints them.
std::string Words(const std::vector<uint16_t>& w) {
  std::string s;
  char buf[8];
  for (uint16_t k : w) {
    snprintf(buf, sizeof buf, "%04X ", k);
    s += buf;
  }
  return s;
}
// The key words of a GB2312 text queued by the kernel: each byte a word
// with scan code 0.
std::vector<uint16_t> Bytes(const std::string& gb) {
  std::vector<uint16_t> w;
  for (unsigned char c : gb) w.push_back(c);
  return w;
}
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class JqKeys : public jqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    put_file("KEYFIX.COM", KEYFIX_COM);
  }
  // Installs, types `script` and returns what KEYFIX read.
  std::string Typed(const std::string& script, bool extended = false,
                    const std::function<void()>& after_install = nullptr, const std::string& args = "") {
    Install();
    if (after_install) after_install();
    pc().keyboard().type("{wait 300ms}" + script);  // typed while the program reads
    clear_out();
    auto r = run("KEYFIX.COM", extended ? "E" : args);
    EXPECT_TRUE(r.ok()) << r.message << out();
    return out();
  }
};

const std::vector<uint16_t> kEsc = {0x011B};

TEST_F(JqKeys, ConversionsHotKeysAndTheSystemKey) {
  struct Case {
    const char* name;
    const char* script;
    bool extended;
    std::vector<uint16_t> want;
  };
  const std::vector<Case> cases = {
      // Ctrl+digit picks the digit style on its release; Ctrl+9 picks none.
      {"circled digits", "{Ctrl+4}0{Ctrl+9}1{Esc}", false, Bytes("⑩①") + kEsc},
      // Ctrl+2 leaves a key of its own in the BIOS buffer, which the kernel takes away.
      {"numerals", "{Ctrl+2}30{Esc}", false, Bytes("三○") + kEsc},
      {"capital numerals", "{Ctrl+3}9{Esc}", false, Bytes("玖") + kEsc},
      {"full-width digits", "{Ctrl+1}7{Ctrl+0}7{Esc}", false, Bytes("７") + std::vector<uint16_t>{0x0837} + kEsc},
      // Ctrl+F9: Chinese punctuation; the quotes alternate.
      {"punctuation", "{Ctrl+F9}\"\",<{Esc}", false, Bytes("“”，＜") + kEsc},
      // Ctrl+F8: full width.
      {"full width", "{Ctrl+F8}A {Esc}", false, Bytes("Ａ　") + kEsc},
      // The right Shift tapped alone turns Chinese input off: keys pass as typed.
      {"system key", "{Ctrl+F8}A{RShift}A{Esc}", false, Bytes("Ａ") + std::vector<uint16_t>{0x1E41} + kEsc},
      // Keypad Enter as the non-extended and the extended reads see it.
      {"keypad Enter", "{KPEnter}{Esc}", false, std::vector<uint16_t>{0x1C0D} + kEsc},
      {"keypad Enter extended", "{KPEnter}{Esc}", true, std::vector<uint16_t>{0xE00D} + kEsc},
      // Line pieces from the keypad while a method is current (Alt+F1:
      // the zone method); Ctrl+End picks the thin set, Ctrl+Down the thick one.
      // The menus on the prompt line: Ctrl+F10, 1 (input aids), 4 (full
      // width); Ctrl+- 4 (circled digits); Esc leaves a menu without a choice.
      {"main menu", "{Ctrl+F10}14A{Esc}", false, Bytes("Ａ") + kEsc},
      {"digit menu", "{Ctrl+-}{Esc}1{Ctrl+-}41{Esc}", false, std::vector<uint16_t>{0x0231} + Bytes("①") + kEsc},
      {"keypad pieces", "{Alt+F1}{Ctrl+End}{NumLock}{KP1}{KP5}{KP-}{Ctrl+Down}{KP9}{NumLock}{Esc}", false,
       Bytes("└┼─┓") + kEsc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ext_.reset();
    reset();
    EXPECT_EQ(Typed(c.script, c.extended), Words(c.want));
  }
}

TEST_F(JqKeys, ZoneMethod) {
  // 1601 is B0A1h; 9 then 6 names no row: a beep, and the 9 stays.
  EXPECT_EQ(Typed("{Alt+F1}1601{Esc}"), Words(Bytes("啊") + kEsc));
  ext_.reset();
  reset();
  EXPECT_EQ(Typed("{Alt+F1}96101{Esc}"), Words(std::vector<uint16_t>{0xFB, 0xA1} + kEsc));
  // Two digits list the row's candidates; Space takes the first, '.' pages on.
  ext_.reset();
  reset();
  EXPECT_EQ(Typed("{Alt+F1}16.{Space}16{Alt+3}{Esc}"), Words(std::vector<uint16_t>{0xB0, 0xAB, 0xB0, 0xA3} + kEsc));
}

TEST_F(JqKeys, PromptLineShowsTheMethodAndItsCandidates) {
  Typed("{Alt+F1}16{Esc}");
  const uint16_t at = Sym("prompt_line");
  std::string line;
  for (unsigned c = 0; c < 80; ++c) line += char(machine().rd8(K(uint16_t(at + 2 * c))));
  EXPECT_EQ(line.substr(0, 8), "区位输入");
  EXPECT_EQ(line.substr(21, 10), "1:啊 2:阿 ");
  // The prompt service writes into the same line, at checked positions.
  Int(0x10, 0x1402, 0, 0, 200);  // column 200: ignored
  Int(0x10, 0x1404);
  EXPECT_EQ(machine().dl(), 0);
  Int(0x10, 0x1402, 0, 0, 79);
  Int(0x10, 0x1401, 0, 5, 'x');  // five copies from column 79: one fits
  EXPECT_EQ(machine().rd8(K(uint16_t(at + 2 * 79))), 'x');
  EXPECT_EQ(machine().rd8(K(uint16_t(at + 2 * 80))), ' ');
  Int(0x10, 0x1480);  // the colours, in any state
  const uint32_t colours = K(jq::kcfg::kSettings);
  EXPECT_EQ(machine().ax(), machine().rd8(colours) << 8 | machine().rd8(colours + 1));
  EXPECT_EQ(machine().bx(), machine().rd8(colours + 2) << 8 | machine().rd8(colours + 3));
}

// AUTOCHINESE: a cursor key that lands on half of a two-byte character
// comes twice, so that the program moves over the whole character.
TEST_F(JqKeys, WholeCharacterCursorKeys) {
  const std::string got = Typed("{Left}{Left}{Right}{Right}{Esc}", false, [&] {
    DisplayOn();
    for (uint8_t c : std::string("x啊y")) Int(0x10, uint16_t(0x0E00 | c));
    Int(0x10, 0x0200, 0, 0, 0x0003);  // the cursor on the 'y'
  }, "K");
  // The program moves its cursor itself: KEYFIX does not, so the cursor
  // stays behind the character and every Left comes twice; Right, on the
  // 'y', once.
  EXPECT_EQ(got, Words({0x4B00, 0x4B00, 0x4B00, 0x4B00, 0x4D00, 0x4D00, 0x011B}));
}

// Key hooks: a routine called for its key, which then goes on as typed.
TEST_F(JqKeys, KeyHooks) {
  std::vector<uint16_t> called;
  const std::string got = Typed("ab{Esc}", false, [&] {
    const vpc::Far routine = machine().add_far_entry([&] { called.push_back(machine().ax()); });
    machine().set(vpc::Reg::EBP, routine.off);
    Int(0x16, 0xDB20, 0x0000, 0x3062, 0x0105, routine.seg);  // id 5, also with the display off, key 'b'
    EXPECT_EQ(machine().ax(), 0xFFFF);
    Int(0x16, 0xDB21, 0, 0, 0x0005);
    EXPECT_EQ(machine().bx(), routine.off);
  });
  EXPECT_EQ(got, Words({0x1E61, 0x3062, 0x011B}));
  EXPECT_EQ(called, std::vector<uint16_t>{0x3062});
}

// Chinese input locked (DB1Bh DL=3): on, off and query are refused until
// it is unlocked.
TEST_F(JqKeys, ChineseInputLock) {
  Install();
  Int(0x16, 0xDB1B, 0, 0, 2);
  EXPECT_EQ(machine().dl(), 1);
  Int(0x16, 0xDB1B, 0, 0, 3);
  Int(0x16, 0xDB1B, 0, 0, 0);
  EXPECT_EQ(machine().ax(), 0);
  Int(0x16, 0xDB1B, 0, 0, 4);
  Int(0x16, 0xDB1B, 0, 0, 0);
  EXPECT_EQ(machine().ax(), 0xFFFF);
  Int(0x16, 0xDB1B, 0, 0, 2);
  EXPECT_EQ(machine().dl(), 0);
  // DB19h of the service interface has the sense of DL inverted.
  Int(0x10, 0xDB19, 0, 0, 0);
  Int(0x16, 0xDB1B, 0, 0, 2);
  EXPECT_EQ(machine().dl(), 1);
}

// A method program of its own (a far routine of the host) answering each
// result class by the key it is handed.
TEST_F(JqKeys, MethodResultsAndAFullQueue) {
  std::vector<uint16_t> handed;
  auto method = [&] {
    vpc::Machine& m = machine();
    const uint32_t buf = uint32_t(uint16_t(m.get(vpc::Reg::DS))) * 16 + uint16_t(m.get(vpc::Reg::EBP));
    const uint8_t ch = uint8_t(m.ax());
    handed.push_back(m.ax());
    uint8_t result = 1;
    if (ch == 'a') result = 0;                 // consumed
    if (ch == 'c') {                           // one character
      m.wr8(buf + 0x0E, 0xB0);
      m.wr8(buf + 0x0F, 0xA1);
      result = 2;
    }
    if (ch == 'd' || ch == 'e') {              // 'A' and 24 characters; 'e' one byte too many
      m.wr8(buf + 0x0E, 'A');
      for (unsigned i = 0; i < 24; ++i) {
        m.wr8(buf + 0x0F + 2 * i, 0xB0);
        m.wr8(buf + 0x10 + 2 * i, 0xA1);
      }
      result = ch == 'd' ? 0x31 : 0x32;
    }
    m.wr8(buf + 1, result);
  };
  const std::string out = Typed("{Ctrl+F8}{Alt+F2}abcde{Esc}", false, [&] {
    const Far entry = machine().add_far_entry(method);
    const Far name = machine().rom_code("STUB    ", 8);
    const uint32_t name_lin = uint32_t(name.seg) * 16 + name.off;
    ASSERT_GE(name_lin, uint32_t(entry.seg) * 16);
    Int(0x16, 0xDB11, entry.off, 0x0005, uint16_t(name_lin - uint32_t(entry.seg) * 16), entry.seg);
    EXPECT_EQ(machine().ax(), 0xFFFF);
    EXPECT_EQ(machine().ch(), 1) << "slot 0 is the zone method's";
  });
  // With full width on, 'A' takes two words: the 24th character no longer
  // fits and is dropped whole, never its first byte alone.
  std::vector<uint16_t> want = Bytes("ｂ啊Ａ");
  for (unsigned i = 0; i < 23; ++i) want = want + Bytes("啊");
  EXPECT_EQ(out, Words(want + kEsc));
  ASSERT_EQ(handed.size(), 6u);
  EXPECT_EQ(handed[0], 0x1E61);
}

}  // namespace

namespace {

// The method table from the host: the slot limit that the registration of
// slot 0 sets, and the calls of the other Chinese system.
class JqMethods : public jqtest::KernelTest {
 protected:
  vpc::Far Name(const char* text) { return machine().rom_code(text, 8); }
  // Registers `entry` (any far address) with id `id` and limit `ch`; CH back.
  int Register(vpc::Far entry, uint8_t id, uint8_t ch) {
    const vpc::Far name = Name("METHOD  ");
    const uint32_t lin = uint32_t(name.seg) * 16 + name.off;
    machine().set(vpc::Reg::EDI, 0);
    machine().set(vpc::Reg::EBP, 0);
    Int(0x16, 0xDB11, entry.off, uint16_t(ch << 8 | id), uint16_t(lin - uint32_t(entry.seg) * 16), entry.seg);
    return machine().ax() == 0xFFFF ? machine().ch() : -1;
  }
};

TEST_F(JqMethods, SlotLimitFromTheFirstRegistration) {
  Install();
  const vpc::Far stub = machine().add_far_entry([] {});
  // The zone method holds slot 0 with the loader's limit of 10; it goes,
  // and a method that asks for 3 slots takes slot 0 instead.
  Int(0x16, 0xDB13, 0);
  ASSERT_EQ(machine().cl(), 0);
  const uint16_t zone_seg = uint16_t(machine().get(vpc::Reg::ES)), zone_off = machine().bx();
  Int(0x16, 0xDB12, zone_off, 0, 0, zone_seg);
  EXPECT_EQ(machine().ax(), 0xFFFF);
  EXPECT_EQ(Register(stub, 1, 3), 0);
  EXPECT_EQ(Register(stub, 2, 10), 1);
  EXPECT_EQ(Register(stub, 3, 10), 2);
  EXPECT_EQ(Register(stub, 4, 10), -1) << "only slots 1 and 2 besides 0";
  // A limit above ten is ten: nine methods, the ASCII slot (9) left out.
  for (uint8_t id : {1, 2, 3}) {
    Int(0x16, 0xDB13, id);
    const uint16_t seg = uint16_t(machine().get(vpc::Reg::ES)), off = machine().bx();
    Int(0x16, 0xDB12, off, 0, 0, seg);
  }
  EXPECT_EQ(Register(stub, 1, 40), 0);
  for (int slot = 1; slot < 9; ++slot) EXPECT_EQ(Register(stub, uint8_t(slot + 1), 0), slot);
  EXPECT_EQ(Register(stub, 20, 0), -1);
  // Selecting beyond the table is refused; FFh twice comes back.
  Int(0x16, 0xDB14, 12);
  EXPECT_EQ(machine().ax(), 0);
  Int(0x16, 0xDB14, 3);
  Int(0x16, 0xDB14, 5);
  Int(0x16, 0xDB14, 0xFF);
  Int(0x16, 0xDB10);
  EXPECT_EQ(machine().bl(), 3);
  Int(0x16, 0xDB14, 0xFF);
  Int(0x16, 0xDB10);
  EXPECT_EQ(machine().bl(), 5);
}

TEST_F(JqMethods, TheOtherSystemsCalls) {
  Install();
  Int(0x16, 0x2100, 0, 0, uint16_t('5' << 8 | '1'));
  Int(0x16, 0x2800);
  EXPECT_EQ(machine().ax(), '5' << 8 | '1');
  EXPECT_EQ(machine().bx(), 0xCEF7);
  EXPECT_EQ(machine().cx(), 0xC9BD);
  EXPECT_EQ(machine().dh(), 2);
  Int(0x16, 0x2102);
  EXPECT_EQ(machine().dx(), '5' << 8 | '1');
  // A method of the other system under id 7; ids beyond the table are refused.
  const vpc::Far stub = machine().add_far_entry([] {});
  const vpc::Far name = Name("WMETHOD ");
  machine().set(vpc::Reg::DS, stub.seg);
  Int(0x16, 0x2307, stub.off, 0, uint16_t(uint32_t(name.seg) * 16 + name.off - uint32_t(stub.seg) * 16));
  EXPECT_EQ(machine().ax(), 0xFFFF);
  machine().set(vpc::Reg::DS, stub.seg);
  Int(0x16, 0x2320, stub.off);
  EXPECT_EQ(machine().ax(), 0) << "id 20h: beyond the table";
  Int(0x16, 0x2A07);
  EXPECT_EQ(machine().get(vpc::Reg::ES), stub.seg);
  EXPECT_EQ(machine().bx(), stub.off);
  for (uint16_t id : {0x2A03, 0x2A20, 0x2AFF}) {
    Int(0x16, id);
    EXPECT_EQ(machine().get(vpc::Reg::ES), KernelSeg());
    EXPECT_EQ(machine().rd8(K(machine().bx())), 0xCB) << "a RETF for id " << (id & 0xFF);
  }
  // INT 18h: the same calls, and 8102h for the rest.
  Int(0x18, 0x2800);
  EXPECT_EQ(machine().bx(), 0xCEF7);
  Int(0x18, 0x3000);
  EXPECT_EQ(machine().ax(), 0x8102);
}

// A method registered with activate and deactivate routines (type 'T')
// hears when it becomes current and when it stops being so.
TEST_F(JqMethods, ActivateAndDeactivate) {
  Install();
  std::string heard;
  const vpc::Far entry = machine().add_far_entry([] {});
  const vpc::Far on = machine().add_far_entry([&] { heard += "on "; });
  const vpc::Far off = machine().add_far_entry([&] { heard += "off "; });
  ASSERT_EQ(on.seg, entry.seg);
  ASSERT_EQ(off.seg, entry.seg);
  const vpc::Far name = Name("TMETHOD ");
  machine().set(vpc::Reg::EDI, on.off);
  machine().set(vpc::Reg::EBP, off.off);
  Int(0x16, 0xDB11, entry.off, 0x0009, uint16_t(uint32_t(name.seg) * 16 + name.off - uint32_t(entry.seg) * 16), entry.seg);
  ASSERT_EQ(machine().ax(), 0xFFFF);
  const uint8_t slot = machine().ch();
  Int(0x16, 0xDB14, slot);
  Int(0x16, 0xDB14, 0);  // the zone method
  Int(0x16, 0xDB14, slot);
  EXPECT_EQ(heard, "on off on ");
  Int(0x16, 0xDB10);
  EXPECT_EQ(machine().bl(), slot);
  EXPECT_EQ(machine().bh(), 9) << "its id";
  // The prompt service writes the prompt line through all of its doors
  // (while the Chinese display is on).
  const uint16_t at = Sym("prompt_line");
  DisplayOn();
  Int(0x10, 0xDB52, 0, 0, 30);           // DB5xh: cursor to column 30
  Int(0x10, 0xDB53, 0, 0, 'a');          // a character, the cursor on
  Int(0x10, 0xFF10, 0x0001, 0, 'b');     // AH=FFh AL=10h: function in BL (1 as 3), BL from BH
  Int(0x10, 0x2003, 0, 0, 'c');          // INT 10h AH=20h
  Int(0x10, 0x1404);
  // A method of type 'T' moves the columns from 8 on 4 to the right.
  EXPECT_EQ(machine().dl(), 37);
  for (unsigned c = 34; c < 37; ++c) EXPECT_EQ(machine().rd8(K(uint16_t(at + 2 * c))), "abc"[c - 34]) << c;
}

// Unload gives back the program and environment blocks of the other
// system's methods, but only blocks that still belong to them.
TEST_F(JqMethods, UnloadFreesTheOtherSystemsMethods) {
  Install();
  auto alloc = [&](uint16_t paras) {
    Int(0x21, 0x4800, paras);
    EXPECT_FALSE(machine().get(vpc::Reg::EFLAGS) & 1);
    return machine().ax();
  };
  auto owner = [&](uint16_t seg) { return machine().rd16(uint32_t(seg - 1) * 16 + 1); };
  struct Method {
    uint16_t prog, env;
  };
  std::vector<Method> m;
  for (uint8_t id = 1; id <= 3; ++id) {
    Method x{alloc(0x20), alloc(0x08)};
    machine().wr16(uint32_t(x.prog - 1) * 16 + 1, x.prog);  // a program: its block is its own
    machine().wr16(uint32_t(x.env - 1) * 16 + 1, x.prog);
    machine().wr16(uint32_t(x.prog) * 16 + 0x2C, x.env);
    machine().write(uint32_t(x.prog) * 16 + 0x100, "METHOD  ", 8);
    machine().set(vpc::Reg::DS, x.prog);
    Int(0x16, uint16_t(0x2300 | id), 0x0110, 0, 0x0100);
    EXPECT_EQ(machine().ax(), 0xFFFF);
    m.push_back(x);
  }
  // Another program's PSP: none of the methods' own segments.
  uint16_t other = 0x1234;
  while (std::any_of(m.begin(), m.end(), [&](const Method& x) { return x.prog == other; })) ++other;
  machine().wr16(uint32_t(m[1].env - 1) * 16 + 1, other);   // the environment went to another program
  machine().wr16(uint32_t(m[2].prog - 1) * 16 + 1, other);  // so did the whole program
  Int(0x10, 0xDB13);
  EXPECT_EQ(machine().ax(), 0xFFFF);
  EXPECT_EQ(owner(m[0].prog), 0);
  EXPECT_EQ(owner(m[0].env), 0);
  EXPECT_EQ(owner(m[1].prog), 0);
  EXPECT_EQ(owner(m[1].env), other);
  EXPECT_EQ(owner(m[2].prog), other);
  EXPECT_EQ(owner(m[2].env), m[2].prog);
}

// Twelve notify slots; a routine at segment 0 is no routine.
TEST_F(JqMethods, NotifySlots) {
  Install();
  const vpc::Far routine = machine().add_far_entry([] {});
  Int(0x10, 0xDB14, 0x1000, 0, 0, 0);
  EXPECT_EQ(machine().ax(), 0) << "ES=0";
  for (int i = 0; i < 12; ++i) {
    Int(0x10, 0xDB14, routine.off, 0, 0, routine.seg);
    EXPECT_EQ(machine().ax(), 0xFFFF);
    EXPECT_EQ(machine().bx(), i);
  }
  Int(0x10, 0xDB14, routine.off, 0, 0, routine.seg);
  EXPECT_EQ(machine().ax(), 12);
}

// Quitting from the system menu while DOS is busy (the program reads keys
// inside DOS): the vectors go back at once, the memory once DOS is idle.
TEST_F(JqKeys, QuitFromTheMenuWhileDosIsBusy) {
  Machine();
  const vpc::Far old21 = machine().vector(0x21);
  constexpr uint16_t kInDos = 0x4F1;
  machine().set_vector(0x21, machine().add_iret_entry([this, old21] {
    if (machine().ah() != 0x34) return machine().jump(old21);
    machine().set(vpc::Reg::ES, kInDos >> 4);
    machine().set_bx(kInDos & 15);
  }));
  const vpc::Far v08 = machine().vector(0x08), v16 = machine().vector(0x16);
  const auto chain = mcbs();
  uint16_t kseg = 0;
  std::string got = Typed("{Ctrl+F5}0{wait 200ms}{Esc}", false, [&] {
    kseg = KernelSeg();
    machine().wr8(kInDos, 1);
  });
  // The menu pushed an Esc for the program that was reading; the BIOS serves
  // the reads from then on.
  EXPECT_EQ(got, "0100 011B ");
  EXPECT_EQ(machine().vector(0x16), v16);
  EXPECT_EQ(machine().vector(0x08).seg, kseg) << "the timer waits for DOS";
  EXPECT_NE(mcbs(), chain);
  machine().wr8(kInDos, 0);
  ASSERT_EQ(machine().call_int(0x08), vpc::Stop::Returned);
  EXPECT_EQ(machine().vector(0x08), v08);
  EXPECT_EQ(mcbs(), chain);
}

}  // namespace
