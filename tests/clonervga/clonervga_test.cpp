// The cloner's drawing layer and its generated tables: on the bench's VGA
// register model on the host, and as a DOS program in the bench, each
// picture compared pixel by pixel with a rendering of its own.
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cloner/vga/font.h"
#include "cloner/vga/messages.h"
#include "cloner/vga/vga.h"
#include "compare.h"
#include "reference.h"
#include "scene.h"
#include "vpc/fixture.h"
#include "vpc/vga.h"

namespace {

// The VGA register model of the bench as the drawing's port; INT 10h as
// far as the drawing uses it, with a log of the calls.
class ModelPort final : public cloner::VgaPort {
 public:
  ModelPort() { vpc::vga_program_mode(st, 3); }
  void Out(uint16_t port, uint8_t value) override { st.io_write(port, value); }
  uint8_t In(uint16_t port) override { return st.io_read(port); }
  uint8_t Read(uint16_t offset) override { return st.mem_read(0xA0000u + offset); }
  void Write(uint16_t offset, uint8_t value) override { st.mem_write(0xA0000u + offset, value); }
  uint16_t Int10(uint16_t ax, uint16_t bx) override {
    std::ostringstream s;
    s << std::hex << ax << "/" << bx;
    calls.push_back(s.str());
    if ((ax >> 8) == 0x0F) return uint16_t((ax & 0xFF00) | mode);
    if ((ax >> 8) == 0x00) {
      mode = uint8_t(ax & 0x7F);
      vpc::vga_program_mode(st, mode, ax & 0x80);
    }
    return ax;
  }
  vpc::VgaState st;
  uint8_t mode = 3;
  std::vector<std::string> calls;
};

std::string Gb2312(const std::string& utf8) {
  iconv_t cd = iconv_open("GB2312", "UTF-8");
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* o = out.data();
  size_t il = utf8.size(), ol = out.size();
  size_t r = iconv(cd, &in, &il, &o, &ol);
  iconv_close(cd);
  if (r == size_t(-1)) return "<not GB2312>";
  out.resize(out.size() - ol);
  return out;
}

// ---- the generated tables ----

TEST(ClonerFont, TextsAreTheirGb2312Form) {
  using namespace cloner::msg;
  const struct {
    const char* text;
    const char* utf8;
  } cases[] = {
      {szChoice, "Pellam网络拷贝:请选择本机类型"},
      {szErrmsg, "Packet Driver没有安装!"},
      {szVision, "Pellam网络拷贝测试版V2.0.1"},
      {szConnect, "正在连接到主机..."},
      {szClientID, "本机网络节点号:"},
      {szDiskParamError, "磁盘参数不匹配"},
      {szDelayRange, "(+/-)"},
      {szNoMemory, "Not Enough Memory"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(c.text), Gb2312(c.utf8)) << c.utf8;
}

TEST(ClonerFont, EveryCharacterOfEveryTextHasAGlyph) {
  std::set<std::string> used;
  for (unsigned i = 0; i < cloner::msg::kCount; i++) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(cloner::msg::kAll[i]);
    ASSERT_NE(*p, 0) << "text " << i << " is empty";
    for (; *p; p++) {
      if (*p >= 0x80) {
        ASSERT_GE(p[1], 0xA1) << "text " << i;
        EXPECT_NE(cloner::FindHz12(p[0], p[1]), nullptr) << "text " << i;
        used.insert(std::string{char(p[0]), char(p[1])});
        p++;
      } else {
        EXPECT_NE(cloner::FindAsc12(*p), nullptr) << "text " << i << " byte " << int(*p);
      }
    }
  }
  // The table holds exactly those characters, once each, then the end code;
  // no glyph is blank.
  std::set<std::string> table;
  for (unsigned i = 0; i < cloner::hzk12_count; i++) {
    const auto& r = cloner::hzk12[i];
    table.insert(std::string{char(r.bCode[0]), char(r.bCode[1])});
    int ink = 0;
    for (uint8_t b : r.bBitmap) ink += __builtin_popcount(b);
    EXPECT_GT(ink, 4) << i;
  }
  EXPECT_EQ(table.size(), cloner::hzk12_count);
  EXPECT_EQ(table, used);
  EXPECT_EQ(cloner::hzk12[cloner::hzk12_count].bCode[0] | cloner::hzk12[cloner::hzk12_count].bCode[1], 0);
}

TEST(ClonerFont, AsciiTableHoldsEveryPrintableCharacterInOrder) {
  for (unsigned i = 0; i < common::ASC12_COUNT; i++) {
    EXPECT_EQ(cloner::asc12[i].bCode, 0x20 + i);
    int ink = 0;
    for (uint8_t b : cloner::asc12[i].bBitmap) ink += __builtin_popcount(b);
    EXPECT_EQ(ink == 0, i == 0) << char(0x20 + i);  // only the space is blank
  }
  EXPECT_EQ(cloner::asc12[common::ASC12_COUNT].bCode, 0);
  EXPECT_EQ(cloner::FindAsc12(0x1F), nullptr);
  EXPECT_EQ(cloner::FindAsc12(0x7F), nullptr);
}

// ---- drawing on the register model ----

TEST(ClonerVga, EnterOnceAndQuitToTheSavedMode) {
  ModelPort port;
  cloner::Graphics g(port);
  g.QuitGraph();  // never entered: nothing happens
  EXPECT_TRUE(port.calls.empty());
  g.EnterGraph();
  port.st.gc[5] |= 2;  // a program switched write modes meanwhile
  g.EnterGraph();      // the second call changes nothing
  EXPECT_EQ(port.calls, (std::vector<std::string>{"f00/0", "12/0", "1013/0"}));
  EXPECT_EQ(port.mode, 0x12);
  EXPECT_EQ(port.st.gc[5] & 3, 2);
  g.PutPixel(0, 0, 0x8F);  // leaves XOR, set/reset and a one-bit mask behind
  g.QuitGraph();
  EXPECT_EQ(port.calls.back(), "3/0");
  EXPECT_EQ(port.mode, 3);
  EXPECT_FALSE(g.in_graphics());
  // Entering again after leaving works (a saved mode of 0 means nothing).
  port.mode = 0;
  g.EnterGraph();
  g.QuitGraph();
  EXPECT_EQ(port.calls.back(), "0/0");
}

TEST(ClonerVga, QuitGraphResetsTheRegistersItTouched) {
  ModelPort port;
  cloner::Graphics g(port);
  g.PutPixel(5, 5, 0x8F);
  // The bit mask, set/reset enable and function are back at their defaults
  // by the time the BIOS is called, so that a BIOS which leaves them alone
  // does not hand the next program a crippled write path.
  struct Snoop final : cloner::VgaPort {
    ModelPort& p;
    uint8_t gc1 = 0xEE, gc3 = 0xEE, gc8 = 0xEE;
    explicit Snoop(ModelPort& m) : p(m) {}
    void Out(uint16_t port, uint8_t v) override { p.Out(port, v); }
    uint16_t Int10(uint16_t ax, uint16_t bx) override {
      gc1 = p.st.gc[1], gc3 = p.st.gc[3], gc8 = p.st.gc[8];
      return p.Int10(ax, bx);
    }
  };
  // Same drawing state, reached through a port that looks at the registers.
  Snoop snoop(port);
  cloner::Graphics h(snoop);
  h.EnterGraph();  // saved mode: 12h
  port.st.gc[1] = 0x0F, port.st.gc[3] = 0x18, port.st.gc[8] = 0x01;
  h.QuitGraph();
  EXPECT_EQ(snoop.gc1, 0);
  EXPECT_EQ(snoop.gc3, 0);
  EXPECT_EQ(snoop.gc8, 0xFF);
}

TEST(ClonerVga, SceneMatchesTheReferenceOnTheModel) {
  ModelPort port;
  cloner::Graphics g(port);
  scene::Draw(g);
  EXPECT_EQ(Diff([&](int x, int y) { return port.st.pixel(unsigned(x), unsigned(y)); }, ref::Scene()), "");
}

TEST(ClonerVga, FillsWholeBytes) {
  const struct {
    uint16_t left;
    int right;
    int first_byte, bytes;
  } cases[] = {
      {0, 640, 0, 80},          // the whole screen
      {0x8000 | 100, 0, 12, 55},  // centred: 100..540 in whole bytes
      {13, 30, 1, 2},           // not aligned: from byte 1, (30 - 13) / 8 bytes
      {0, 7, 0, 0},             // less than a byte: nothing
      {600, 700, 75, 5},        // cut at the right edge
  };
  for (const auto& c : cases) {
    ModelPort port;
    cloner::Graphics g(port);
    g.PutFill(c.left, 10, c.right, 20, 3);
    ref::Picture want;
    want.fill_bytes(c.first_byte, c.bytes, 10, 20, 3);
    EXPECT_EQ(Diff([&](int x, int y) { return port.st.pixel(unsigned(x), unsigned(y)); }, want), "")
        << c.left << ".." << c.right;
  }
  ModelPort port;
  cloner::Graphics g(port);
  g.PutFill(0, 0, 640, 480, 3);
  g.PutFill(0, 470, 640, 500, 0x85);  // XOR, cut at the bottom
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x += 7) ASSERT_EQ(port.st.pixel(unsigned(x), unsigned(y)), y < 470 ? 3 : 6);
  // Nothing was written below the screen.
  for (int p = 0; p < 4; p++)
    for (size_t i = 38400; i < 65536; i++) ASSERT_EQ(port.st.planes[size_t(p)][i], 0) << p << " " << i;
}

TEST(ClonerVga, NumbersAreLeftAlignedDecimal) {
  const struct {
    uint32_t value;
    int digits;
    bool zero_fill;
    const char* shown;
  } cases[] = {
      {5, 3, false, "5"},   {5, 3, true, "005"},   {0, 3, false, "0"},    {0, 4, true, "0000"},
      {120, 3, false, "120"}, {1234, 3, false, "1234"}, {4294967295u, 10, true, "4294967295"},
  };
  for (const auto& c : cases) {
    ModelPort port;
    cloner::Graphics g(port);
    int end = g.ShowNum(20, 30, c.value, 15, c.digits, c.zero_fill);
    EXPECT_EQ(end, 20 + 9 * int(std::strlen(c.shown))) << c.shown;
    ref::Picture want;
    want.text(20, 30, c.shown, 15);
    EXPECT_EQ(Diff([&](int x, int y) { return port.st.pixel(unsigned(x), unsigned(y)); }, want, 0, 20, 200, 50),
              "")
        << c.shown;
  }
}

TEST(ClonerVga, TextAdvancesByCharacterKind) {
  std::string pellam(cloner::msg::szChoice, 6 + 8);  // "Pellam" and four Chinese characters
  const struct {
    std::string text;
    int advance;
  } cases[] = {
      {pellam, 6 * 9 + 4 * 15},
      {"\xB0\xA1" "A", 9},     // a character without a glyph takes no room
      {"A\x01" "B", 18},       // nor does a control character
      {std::string("AB\xB7"), 18},  // a lead byte at the end ends the text
      {"", 0},
  };
  for (const auto& c : cases) {
    ModelPort port;
    cloner::Graphics g(port);
    g.EnterGraph();  // an empty text draws nothing and so would not switch modes
    EXPECT_EQ(g.ShowStr(100, 50, c.text.c_str(), 14), 100 + c.advance);
    ref::Picture want;
    want.text(100, 50, c.text, 14);
    EXPECT_EQ(Diff([&](int x, int y) { return port.st.pixel(unsigned(x), unsigned(y)); }, want, 0, 40, 640, 70), "");
  }
  EXPECT_EQ(cloner::Graphics::GetStrSize(cloner::msg::szSend), 6);
  EXPECT_EQ(cloner::Graphics::GetStrSize(""), 0);
}

TEST(ClonerVga, TextKeepsTheBackground) {
  ModelPort port;
  cloner::Graphics g(port);
  g.PutFill(0, 0, 640, 480, 7);
  g.ShowStr(30, 30, cloner::msg::szOK, 1);
  ref::Picture want;
  want.fill_bytes(0, 80, 0, 480, 7);
  want.text(30, 30, cloner::msg::szOK, 1);
  EXPECT_EQ(Diff([&](int x, int y) { return port.st.pixel(unsigned(x), unsigned(y)); }, want), "");
}

// ---- the DOS program ----

class ClonerVgaDos : public vpc::PcTest {};

TEST_F(ClonerVgaDos, BenchScreenMatchesTheReference) {
  auto r = run_blob(CVGADEMO_EXE, "CVGADEMO.EXE");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(pc().vga().mode(), 0x12);
  ref::Picture want = ref::Scene();
  EXPECT_EQ(Diff([&](int x, int y) { return pc().vga().pixel(unsigned(x), unsigned(y)); }, want), "");
  std::string dump = get("VGA.DMP");
  ASSERT_EQ(dump.size(), 4u * 38400);
  EXPECT_EQ(Diff([&](int x, int y) { return DumpPixel(dump, x, y); }, want), "");
  if (std::getenv("CLONERVGA_PNG")) pc().vga().save_png(std::getenv("CLONERVGA_PNG"));
}

}  // namespace
