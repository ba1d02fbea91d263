// DOS message translation with a STORE.DAT made here: the texts a program
// prints through INT 21h come out in Chinese where the file, the built-in
// pairs or (under DOS before 5) the command-interpreter patterns know them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kernel_fixture.h"

namespace {

using Pair = std::pair<std::string, std::string>;

// STORE.DAT: 1,262 checksums ordered by the length of their English text,
// the records' offsets (relative to 09DCh) and the records.
std::string StoreDat(std::vector<Pair> pairs) {
  for (unsigned i = 0; pairs.size() < 1262; ++i) pairs.push_back({std::string(1 + i % 200, 'z') + std::to_string(i), "-"});
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.first.size() < b.first.size(); });
  std::string sums, offs, recs;
  auto u16 = [](std::string& s, uint32_t v) { s += char(v), s += char(v >> 8); };
  for (const Pair& p : pairs) {
    uint32_t sum = 0;
    for (unsigned char c : p.first) sum += c;
    u16(sums, sum);
    const uint32_t at = uint32_t(1262 * 4 + recs.size());
    u16(offs, at), u16(offs, at >> 16);
    recs += char(p.first.size()) + p.first + char(p.second.size()) + p.second;
  }
  return sums + offs + recs;
}

class JqMessages : public jqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    put_file("MSGFIX.COM", MSGFIX_COM);
    put("JQ/STORE.DAT", StoreDat({{"Stored one\r\n", "存储一\r\n"}, {"Hello", "你好"}}));
  }
  // The InDOS flag the kernel sees (INT 21h AH=34h, which the bench's DOS
  // does not answer): a byte of the test's, with the critical-error flag
  // before it.
  void DosFlags() {
    const vpc::Far old = machine().vector(0x21);
    machine().set_vector(0x21, machine().add_iret_entry([this, old] {
      if (machine().ah() != 0x34) return machine().jump(old);
      machine().set(vpc::Reg::ES, kInDos >> 4);
      machine().set_bx(kInDos & 15);
    }));
  }
  static constexpr uint16_t kInDos = 0x4F1;  // 0000:04F1, the intra-application area
  std::string Printed(const std::string& letters) {
    clear_out();
    auto r = run("MSGFIX.COM", letters);
    EXPECT_TRUE(r.ok()) << r.message;
    return out();
  }
};

TEST_F(JqMessages, UnderDos5) {
  dos_version(5, 0);
  Machine();
  DosFlags();
  Install();
  // Stored texts in Chinese; the same checksum with other characters, a
  // built-in text and a pattern of older DOS versions stay English, as does
  // a text over 255 bytes whose low length byte is a stored text's.
  EXPECT_EQ(Printed("S|X|B|F|P|H"), "存储一\r\n|Stored oen\r\n|Abort|      123 bytes free\r\n|Abort|你好");
  EXPECT_EQ(Printed("L"), "Hello" + std::string(256, '.'));
  // While DOS is busy the file is not read.
  machine().wr8(kInDos, 1);
  EXPECT_EQ(Printed("S"), "Stored one\r\n");
  machine().wr8(kInDos, 0);
  machine().wr8(kInDos - 1, 1);  // the critical-error flag
  EXPECT_EQ(Printed("S"), "Stored one\r\n");
  machine().wr8(kInDos - 1, 0);
  EXPECT_EQ(Printed("S"), "存储一\r\n");
}

TEST_F(JqMessages, UnderDos330) {
  dos_version(3, 30);
  Machine();
  DosFlags();
  Install();
  // The patterns keep their variable part; AH=09h knows the built-in pairs.
  EXPECT_EQ(Printed("F|S|P|B"), "      123 可用字节\r\n|存储一\r\n|A:放弃|Abort");
}

// DESQview's presence answer for the programs of the kernel's list only.
TEST_F(JqMessages, DesqviewAnswerByProgramName) {
  Install();
  put_file("NCD.COM", MSGFIX_COM);
  clear_out();
  ASSERT_TRUE(run("NCD.COM", "D").ok());
  EXPECT_EQ(out(), "DV");
  EXPECT_EQ(Printed("D"), "no");
}

// The checksum window: a text whose checksum no stored text of its length
// has costs no file access; a matching one opens the file once.
TEST_F(JqMessages, ChecksumWindowSparesTheFile) {
  Machine();
  DosFlags();
  Install();
  Printed("S");
  unsigned opens = 0;
  dos().on_int21([&](uint16_t ax) { opens += (ax >> 8) == 0x3D; });
  EXPECT_EQ(Printed("Y"), "Stored onf\r\n");
  EXPECT_EQ(opens, 0u);
  EXPECT_EQ(Printed("S"), "存储一\r\n");
  EXPECT_EQ(opens, 1u);
  dos().on_int21(nullptr);
}

// The file is only read: a read-only STORE.DAT serves as well.
TEST_F(JqMessages, ReadOnlyFile) {
  Machine();
  DosFlags();
  Install();
  std::filesystem::permissions(path("JQ/STORE.DAT"), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EXPECT_EQ(Printed("S"), "存储一\r\n");
}

// The command interpreter of DOS before 5 prints its length-prefixed
// messages one character at a time through INT 21h AH=02h (DS:SI behind the
// character), and prints a message's variable parts from elsewhere between
// them. The kernel prints the Chinese text instead, lets the variable parts
// through (translating them too where they are known messages) and swallows
// the English characters.
class JqInterpreter : public JqMessages {
 protected:
  void SetUp() override {
    JqMessages::SetUp();
    dos_version(3, 30);
    Install();
    DisplayOn();
  }
  // A length-prefixed message in guest memory.
  vpc::Far Message(const std::string& text) {
    const std::string rec = char(text.size()) + text;
    return machine().rom_code(rec.data(), rec.size());
  }
  // The interpreter's output of `m`'s characters from..to (exclusive).
  void Print(vpc::Far m, unsigned from, unsigned to) {
    for (unsigned i = from; i < to; ++i) {
      const uint16_t at = uint16_t(m.off + 1 + i);
      machine().set(vpc::Reg::DS, m.seg);
      machine().set(vpc::Reg::ESI, uint16_t(at + 1));
      machine().set_dx(machine().rd8(uint32_t(m.seg) * 16 + at));
      machine().set_ax(0x0200);
      ASSERT_EQ(machine().call_int(0x21), vpc::Stop::Returned);
    }
  }
  void PrintAll(vpc::Far m, unsigned len) { Print(m, 0, len); }
};

TEST_F(JqInterpreter, MessagesWithVariableParts) {
  // " %1 drive %2\r\n" with %1 the message "reading" and NUL, %2 a drive
  // letter that is no message.
  const vpc::Far drive = Message(" %1 drive %2\r\n");
  const vpc::Far reading = Message(std::string("reading\0", 8));
  const vpc::Far none = machine().rom_code("\0A", 2);  // "A" behind a zero length
  clear_out();
  Print(drive, 0, 1);
  PrintAll(reading, 8);
  Print(drive, 3, 10);
  Print(none, 0, 1);
  Print(drive, 12, 14);
  EXPECT_EQ(out(), "读 驱动器A\r\n");

  // A Chinese text without variable parts stands for the whole message.
  const vpc::Far abort = Message("Abort");
  clear_out();
  PrintAll(abort, 5);
  EXPECT_EQ(out(), "A:放弃");

  // "Cannot execute %1\r\n": the variable part comes in the Chinese text's
  // place of it, an unknown message passes unchanged.
  const vpc::Far exec = Message("Cannot execute %1\r\n");
  const vpc::Far name = Message("FOO.EXE");
  clear_out();
  Print(exec, 0, 15);
  PrintAll(name, 7);
  Print(exec, 17, 19);
  EXPECT_EQ(out(), "不能执行 FOO.EXE\r\n");

  // The interpreter leaving a message halfway: the rest of the Chinese text,
  // and the next character is printed as it is.
  const vpc::Far insert = Message("Insert disk with %1 in drive %2\r\n");
  clear_out();
  Print(insert, 0, 17);
  PrintAll(name, 7);
  Print(insert, 19, 22);
  Print(none, 0, 1);  // "A" where the interpreter prints no variable part
  EXPECT_EQ(out(), "将带有FOO.EXE的磁盘插入驱动器\r\nA");
}

TEST_F(JqInterpreter, OnlyWhileTheDisplayIsOn) {
  const vpc::Far abort = Message("Abort");
  Int(0x10, 0xDB18, 0, 0, 1);  // the Chinese display off
  clear_out();
  PrintAll(abort, 5);
  EXPECT_EQ(out(), "Abort");
}

}  // namespace
