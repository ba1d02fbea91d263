// The cloner's drawing layer and its generated tables: on the bench's VGA
// register model on the host, and as a DOS program in the bench, each
// picture compared pixel by pixel with a rendering of its own.
#include <gtest/gtest.h>
#include <iconv.h>

#include <functional>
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

// ---- exact pixels at any alignment, in plain colours and XOR ----

// A picture put straight into the model's planes (no port, no latches).
void Load(vpc::VgaState& st, const ref::Picture& pic) {
  for (auto& plane : st.planes) std::fill(plane.begin(), plane.begin() + 38400, 0);
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++)
      for (int p = 0; p < 4; p++)
        if (pic.at(x, y) >> p & 1) st.planes[size_t(p)][size_t(y) * 80 + size_t(x) / 8] |= uint8_t(0x80u >> (x & 7));
}

// Neighbouring pixels differ, so that every pixel a primitive should leave
// alone, and every XOR, shows in the comparison.
ref::Picture Background() {
  ref::Picture p;
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) p.set(x, y, uint8_t((x * 5 + y * 3) % 16));
  return p;
}

TEST(ClonerVga, PrimitivesKeepEveryOtherPixelAtAnyAlignment) {
  using G = cloner::Graphics;
  using P = ref::Picture;
  using namespace cloner::msg;
  struct Case {
    const char* what;
    std::function<void(G&, uint8_t, uint8_t)> draw;
    std::function<void(P&, uint8_t, uint8_t)> want;
  };
  const Case cases[] = {
      {"horizontal lines: unaligned, inside a byte, past both sides",
       [](G& g, uint8_t c, uint8_t) {
         g.PutLines(3, 10, 29, c, 0);
         g.PutLines(9, 11, 14, c, 0);
         g.PutLines(-5, 12, 700, c, 0);
       },
       [](P& p, uint8_t c, uint8_t) {
         p.hline(3, 28, 10, c);
         p.hline(9, 13, 11, c);
         p.hline(-5, 699, 12, c);
       }},
      {"lines wholly off the screen",
       [](G& g, uint8_t c, uint8_t) {
         g.PutLines(0, -1, 100, c, 0);
         g.PutLines(0, 480, 100, c, 0);
         g.PutLines(-1, 5, 40, c, 1);
         g.PutLines(640, 5, 40, c, 1);
       },
       [](P&, uint8_t, uint8_t) {}},
      {"vertical lines cut at the top and the bottom",
       [](G& g, uint8_t c, uint8_t) {
         g.PutLines(637, -3, 20, c, 1);
         g.PutLines(5, 470, 500, c, 1);
       },
       [](P& p, uint8_t c, uint8_t) {
         p.vline(637, -3, 19, c);
         p.vline(5, 470, 499, c);
       }},
      {"dotted lines from off the screen",
       [](G& g, uint8_t c, uint8_t) {
         g.PutPointLine(-4, 30, 40, c, 0);
         g.PutPointLine(600, 35, 700, c, 0);
         g.PutPointLine(638, -5, 50, c, 1);
       },
       [](P& p, uint8_t c, uint8_t) {
         for (int x = -4; x <= 40; x += 3) p.set(x, 30, c);
         for (int x = 600; x <= 700; x += 3) p.set(x, 35, c);
         for (int y = -5; y <= 50; y += 3) p.set(638, y, c);
       }},
      {"rectangles whose edges share corners",
       [](G& g, uint8_t c, uint8_t d) {
         g.PutRectangle(5, 40, 37, 60, uint16_t(c << 8 | d));
         g.PutRectangle(6, 41, 36, 59, uint16_t(c << 8 | c));
         g.PutPointRect(3, 62, 30, 80, uint16_t(d << 8 | c));
       },
       [](P& p, uint8_t c, uint8_t d) {
         p.raised(5, 40, 37, 60, uint16_t(c << 8 | d));
         p.raised(6, 41, 36, 59, uint16_t(c << 8 | c));
         p.dotted(3, 62, 30, 80, uint16_t(d << 8 | c));
       }},
      {"checkers starting on either parity, off the left edge",
       [](G& g, uint8_t c, uint8_t) {
         g.PutPoint(-3, 85, 20, 95, c);
         g.PutPoint(101, 85, 110, 96, c);
         g.PutPoint(630, 470, 660, 490, c);
       },
       [](P& p, uint8_t c, uint8_t) {
         p.checker(-3, 85, 20, 95, c);
         p.checker(101, 85, 110, 96, c);
         p.checker(630, 470, 660, 490, c);
       }},
      {"triangles down and up across the sides",
       [](G& g, uint8_t c, uint8_t) {
         g.PutSingleFill(3, 100, 110, c, true);
         g.PutSingleFill(636, 130, 120, c, false);
       },
       [](P& p, uint8_t c, uint8_t) {
         p.triangle(3, 100, 110, c);
         p.triangle(636, 130, 120, c);
       }},
      {"crosses whose diagonals meet",
       [](G& g, uint8_t c, uint8_t) {
         g.PutX(-2, 140, 12, 154, c);
         g.PutX(600, 140, 645, 170, c);
         g.PutX(300, 140, 307, 150, c);
       },
       [](P& p, uint8_t c, uint8_t) {
         p.cross(-2, 140, 12, 154, c);
         p.cross(600, 140, 645, 170, c);
         p.cross(300, 140, 307, 150, c);
       }},
      {"fills: part of a row, centred, whole rows to the bottom",
       [](G& g, uint8_t c, uint8_t) {
         g.PutFill(13, 180, 30, 190, c);
         g.PutFill(0x8000 | 100, 192, 0, 200, c);
         g.PutFill(0, 470, 640, 500, c);
       },
       [](P& p, uint8_t c, uint8_t) {
         p.fill_bytes(1, 2, 180, 190, c);
         p.fill_bytes(12, 55, 192, 200, c);
         p.fill_bytes(0, 80, 470, 480, c);
       }},
      {"pixels at the corners and beyond them",
       [](G& g, uint8_t c, uint8_t) {
         for (auto [x, y] : {std::pair{0, 0}, {639, 479}, {-1, 5}, {640, 5}, {5, -1}, {5, 480}}) g.PutPixel(x, y, c);
       },
       [](P& p, uint8_t c, uint8_t) {
         p.set(0, 0, c);
         p.set(639, 479, c);
       }},
      {"texts cut by every edge",
       [](G& g, uint8_t c, uint8_t) {
         g.ShowStr(-5, 205, szChoice, c);
         g.ShowStr(630, 220, szChoice, c);
         g.ShowStr(101, -4, szVision, c);
         g.ShowStr(99, 474, szVision, c);
       },
       [](P& p, uint8_t c, uint8_t) {
         p.text(-5, 205, szChoice, c);
         p.text(630, 220, szChoice, c);
         p.text(101, -4, szVision, c);
         p.text(99, 474, szVision, c);
       }},
      {"drawings overlapping in two colours",
       [](G& g, uint8_t c, uint8_t d) {
         g.ShowNum(300, 240, 1234567, c, 3, false);
         g.ShowNum(303, 241, 7654321, d, 3, false);
         g.PutLines(50, 260, 300, c, 0);
         g.PutLines(60, 255, 270, d, 1);
         g.ShowStr(55, 258, szOK, c);
         g.PutFill(48, 262, 120, 268, d);
       },
       [](P& p, uint8_t c, uint8_t d) {
         p.text(300, 240, "1234567", c);
         p.text(303, 241, "7654321", d);
         p.hline(50, 299, 260, c);
         p.vline(60, 255, 269, d);
         p.text(55, 258, szOK, c);
         p.fill_bytes(6, 9, 262, 268, d);
       }},
  };
  const ref::Picture background = Background();
  for (const auto& k : cases)
    for (uint8_t c : {0x00, 0x05, 0x0F, 0x8B, 0x8F}) {
      uint8_t d = uint8_t((c & 0x80) | ((c ^ 0x06) & 0x0F));
      ModelPort port;
      cloner::Graphics g(port);
      g.EnterGraph();
      Load(port.st, background);
      k.draw(g, c, d);
      ref::Picture want = background;
      k.want(want, c, d);
      EXPECT_EQ(Diff([&](int x, int y) { return port.st.pixel(unsigned(x), unsigned(y)); }, want), "")
          << k.what << ", colour " << std::hex << int(c);
    }
}

// ---- the register shadow ----

// Register writes decoded: ("gc" or "seq", index, value), as a port sees
// them through the index registers.
struct RegisterLog final : cloner::VgaPort {
  ModelPort& m;
  std::vector<std::string> writes;
  uint8_t gc_index = 0xFF, seq_index = 0xFF;
  explicit RegisterLog(ModelPort& model) : m(model) {}
  void Out(uint16_t port, uint8_t v) override {
    if (port == 0x3CE) gc_index = v;
    if (port == 0x3C4) seq_index = v;
    std::ostringstream s;
    s << std::hex;
    if (port == 0x3CF) s << "gc" << int(gc_index) << "=" << int(v);
    else if (port == 0x3C5) s << "seq" << int(seq_index) << "=" << int(v);
    if (!s.str().empty()) writes.push_back(s.str());
    m.Out(port, v);
  }
  uint8_t In(uint16_t port) override { return m.In(port); }
  uint8_t Read(uint16_t offset) override { return m.Read(offset); }
  void Write(uint16_t offset, uint8_t value) override { m.Write(offset, value); }
  uint16_t Int10(uint16_t ax, uint16_t bx) override { return m.Int10(ax, bx); }
};

TEST(ClonerVga, RegistersAreWrittenOnlyWhenTheirValueChanges) {
  using namespace cloner::msg;
  ModelPort model;
  RegisterLog port(model);
  cloner::Graphics g(port);
  ref::Picture want;
  g.ShowStr(10, 10, szChoice, 15);
  want.text(10, 10, szChoice, 15);
  // The same colour again: texts, lines, frames and fills cost no register.
  port.writes.clear();
  g.ShowStr(10, 30, szChoice, 15);
  g.PutLines(0, 50, 640, 15, 0);
  g.PutRectangle(20, 60, 200, 90, 0x0F0F);
  g.PutFill(0, 100, 640, 110, 15);
  g.ShowNum(10, 120, 4294967295u, 15, 10, true);
  EXPECT_EQ(port.writes, std::vector<std::string>{});
  want.text(10, 30, szChoice, 15);
  want.hline(0, 639, 50, 15);
  want.raised(20, 60, 200, 90, 0x0F0F);
  want.fill_bytes(0, 80, 100, 110, 15);
  want.text(10, 120, "4294967295", 15);
  // Another colour: the set/reset register alone; XOR: the function too.
  g.ShowNum(10, 140, 42, 2, 3, false);
  EXPECT_EQ(port.writes, std::vector<std::string>{"gc0=2"});
  want.text(10, 140, "42", 2);
  port.writes.clear();
  g.PutPixel(5, 160, 0x8E);
  g.PutPixel(6, 160, 0x8E);
  EXPECT_EQ(port.writes, (std::vector<std::string>{"gc3=18", "gc0=e"}));
  want.set(5, 160, 0x8E);
  want.set(6, 160, 0x8E);
  EXPECT_EQ(Diff([&](int x, int y) { return model.st.pixel(unsigned(x), unsigned(y)); }, want), "");
}

// A BIOS whose mode set leaves the registers the drawing relies on at
// values that would spoil it, and notes the write mode it was called in.
struct ScramblingBios final : cloner::VgaPort {
  ModelPort& m;
  int write_mode_at_call = -1, bit_mask_at_call = -1, function_at_call = -1;
  explicit ScramblingBios(ModelPort& model) : m(model) {}
  void Out(uint16_t port, uint8_t v) override { m.Out(port, v); }
  uint8_t In(uint16_t port) override { return m.In(port); }
  uint8_t Read(uint16_t offset) override { return m.Read(offset); }
  void Write(uint16_t offset, uint8_t value) override { m.Write(offset, value); }
  uint16_t Int10(uint16_t ax, uint16_t bx) override {
    write_mode_at_call = m.st.gc[5] & 3;
    bit_mask_at_call = m.st.gc[8];
    function_at_call = m.st.gc[3];
    uint16_t r = m.Int10(ax, bx);
    if ((ax >> 8) == 0x00) {
      m.st.gc[0] = 0x0A;  // set/reset
      m.st.gc[1] = 0x0F;  // set/reset enabled
      m.st.gc[3] = 0x10;  // AND with the latches
      m.st.gc[5] = 0x01;  // write mode 1
      m.st.gc[8] = 0x00;  // no bit may change
      m.st.seq[2] = 0x03; // planes 0 and 1 only
      m.st.io_write(0x3CE, 0x06);  // index registers elsewhere
      m.st.io_write(0x3C4, 0x04);
    }
    return r;
  }
};

TEST(ClonerVga, EveryModeSetForgetsTheRegisters) {
  using namespace cloner::msg;
  ModelPort model;
  ScramblingBios port(model);
  cloner::Graphics g(port);
  g.ShowStr(100, 100, szOK, 5);
  ref::Picture want;
  want.text(100, 100, szOK, 5);
  EXPECT_EQ(Diff([&](int x, int y) { return model.st.pixel(unsigned(x), unsigned(y)); }, want), "");
  // Leaving hands the registers back at their defaults even when something
  // changed them behind the shadow's back.
  model.st.gc[8] = 0x01, model.st.gc[3] = 0x18;
  g.QuitGraph();
  EXPECT_EQ(port.write_mode_at_call, 0);
  EXPECT_EQ(port.bit_mask_at_call, 0xFF);
  EXPECT_EQ(port.function_at_call, 0);
  // The same text in the same colour after a new mode set (which cleared
  // the screen): every register is programmed again.
  g.ShowStr(100, 140, szOK, 5);
  want = ref::Picture();
  want.text(100, 140, szOK, 5);
  EXPECT_EQ(Diff([&](int x, int y) { return model.st.pixel(unsigned(x), unsigned(y)); }, want), "");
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
