// Numbered messages: prefix, built-in texts, the catalogue file present,
// missing and broken, and the shipped RKM.MSG against the built-in table.
#include <gtest/gtest.h>
#include <qarnd/msg.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An in-memory file; absent when `present` is false.
struct FakeFile {
  // Declared because the explicit constructor below suppresses the implicit default one; the tests
  // for a missing file start from an empty FakeFile and clear `present`.
  FakeFile() = default;
  explicit FakeFile(Bytes d) : data(std::move(d)) {}
  Bytes data;
  bool present = true;
  uint32_t pos = 0;
  int opens = 0, closes = 0;
  std::string path;

  // The lambdas capture nothing, so they convert to plain function pointers and reach the state
  // through the first member, `this`. The FakeFile must therefore stay alive, at the same address,
  // for as long as the returned MsgFile is used.
  qarnd::MsgFile iface() {
    return {this,
            [](void* s, const char* p) {
              auto* f = static_cast<FakeFile*>(s);
              // Recorded before the check for presence, so a test can see which name was asked for
              // even when the open fails. Only successful opens are counted, which lets `opens ==
              // closes` hold for a missing file too.
              f->path = p;
              if (!f->present) return false;
              ++f->opens;
              f->pos = 0;
              return true;
            },
            [](void* s, uint32_t off) {
              auto* f = static_cast<FakeFile*>(s);
              f->pos = off;
              return true;  // like DOS: seeking past the end succeeds, reading there gives nothing
            },
            [](void* s, void* buf, unsigned n) {
              auto* f = static_cast<FakeFile*>(s);
              // Near the end fewer than n bytes are returned, and 0 once `pos` is at or past the
              // end. This fake never reports a read error.
              unsigned got = 0;
              while (got < n && f->pos < f->data.size()) static_cast<uint8_t*>(buf)[got++] = f->data[f->pos++];
              return int(got);
            },
            [](void* s) { ++static_cast<FakeFile*>(s)->closes; }};
  }
};

// If the file cannot be opened the result is empty, which the size assertion in
// ShippedCatalogueEqualsBuiltInTable catches.
Bytes shipped() {
  std::ifstream in(QARND_RKM_MSG, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Builds message n through msg_build; a null `f` means that no file interface is passed at all, as
// opposed to a file that fails to open. Comparing the length with strlen checks both the
// terminator and that no NUL slipped into the text.
std::string build(unsigned n, const char* arg, FakeFile* f) {
  char buf[qarnd::kMsgBufSize];
  qarnd::MsgFile iface{};
  if (f) iface = f->iface();
  unsigned len = qarnd::msg_build(buf, n, arg, f ? &iface : nullptr, "C:\\NET\\Rkm.msg");
  EXPECT_EQ(len, std::strlen(buf));
  EXPECT_LE(len, qarnd::kMsgPrefixLen + qarnd::kMsgTextMax);
  return std::string(buf, len);
}

// Stores v low byte first, growing the buffer with zeros if it ends before at + 2.
void put16(Bytes& b, size_t at, unsigned v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// A catalogue whose message 4 is (sev, text), count 27.
Bytes catalogue(char sev, const std::string& text) {
  // The zero fill gives the other 26 messages offset 0, which stands for "no text".
  Bytes b(qarnd::kMsgIndexAt + 2 * 27, 0);
  std::memcpy(b.data(), qarnd::kMsgMagic, 8);
  put16(b, qarnd::kMsgCountAt, 27);
  // Message n has index slot n - 1, hence 2 * 3 for message 4. The offset is the size before the
  // push_back below, so it points at the severity letter, with the text right behind it.
  put16(b, qarnd::kMsgIndexAt + 2 * 3, unsigned(b.size()));
  b.push_back(uint8_t(sev));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

const std::string kBuiltin4 = "  RKM0004W: Unknown keyword XYZ\r\n";

TEST(QarndMsg, BuiltInTexts) {
  // The number is printed as four hex digits: 22 gives 0016, 27 gives 001B and 300 gives 012C. A
  // number without a text, such as 25 or 300, still yields a complete line with severity E, and an
  // argument is dropped when the text has no %s.
  EXPECT_EQ(build(4, "XYZ", nullptr), kBuiltin4);
  EXPECT_EQ(build(22, nullptr, nullptr), "  RKM0016E: Drivername missing in PROTOCOL.INI\r\n");
  EXPECT_EQ(build(27, "ignored", nullptr), "  RKM001BI: Source Routing is deleted in packets sent\r\n");
  EXPECT_EQ(build(25, nullptr, nullptr), "  RKM0019E: \r\n");
  EXPECT_EQ(build(300, nullptr, nullptr), "  RKM012CE: \r\n");
}

TEST(QarndMsg, MissingFileFallsBackAndNamesThePath) {
  FakeFile f;
  f.present = false;
  EXPECT_EQ(build(4, "XYZ", &f), kBuiltin4);
  EXPECT_EQ(f.path, "C:\\NET\\Rkm.msg");
}

TEST(QarndMsg, CatalogueTextAndSeverityWin) {
  FakeFile f{catalogue('E', "Mot inconnu: %s!\r\n")};
  EXPECT_EQ(build(4, "XYZ", &f), "  RKM0004E: Mot inconnu: XYZ!\r\n");
  EXPECT_EQ(f.opens, 1);
  EXPECT_EQ(f.closes, 1);
  // Only %s is replaced, so %x comes out as written, and a lone LF at the end becomes CR LF.
  FakeFile lf{catalogue('W', "bare LF %x %s\n")};
  EXPECT_EQ(build(4, "A", &lf), "  RKM0004W: bare LF %x A\r\n");
}

TEST(QarndMsg, BrokenCatalogueFallsBack) {
  // Each case spoils one property of an otherwise usable catalogue. kMsgIndexAt + 6 is message 4's
  // index slot, and a count of 3 puts that message just out of range.
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"truncated header", [] { auto b = catalogue('W', "x\r\n"); b.resize(0x10); return b; }()},
      {"count too small", [] { auto b = catalogue('W', "x\r\n"); put16(b, qarnd::kMsgCountAt, 3); return b; }()},
      {"offset past end", [] { auto b = catalogue('W', "x\r\n"); put16(b, qarnd::kMsgIndexAt + 6, 0xF000); return b; }()},
      {"no text for number", [] { auto b = catalogue('W', "x\r\n"); put16(b, qarnd::kMsgIndexAt + 6, 0); return b; }()},
      {"text without terminator", catalogue('W', "Unknown keyword %s")},
      {"runaway text", catalogue('W', std::string(5000, 'a'))},
      {"NUL for the letter", catalogue('\0', "Unknown keyword %s\r\n")},
      {"NUL in the text", catalogue('W', std::string("Unknown\0keyword %s\r\n", 21))},
  };
  for (auto& c : cases) {
    FakeFile f{c.data};
    EXPECT_EQ(build(4, "XYZ", &f), kBuiltin4) << c.what;
    // A catalogue that is rejected halfway must still be closed, or the handle would leak.
    EXPECT_EQ(f.opens, f.closes) << c.what;
  }
}

// A catalogue made from the format's table alone: no magic, the other
// header bytes whatever they are, a count of 3, an entry with another
// severity letter than the built-in one.
TEST(QarndMsg, CatalogueReadAsTheFormatSays) {
  // The 5Ah fill reaches every header byte, and only the count and the three index slots are
  // overwritten afterwards. With three slots the first text starts where message 4's slot would
  // be, so a reader that ignored the count would take text bytes for an offset.
  Bytes b(qarnd::kMsgIndexAt + 2 * 3, 0x5A);
  put16(b, qarnd::kMsgCountAt, 3);
  put16(b, qarnd::kMsgIndexAt + 0, unsigned(b.size()));
  const std::string t1 = "WModul %s nicht angemeldet\n";
  b.insert(b.end(), t1.begin(), t1.end());
  put16(b, qarnd::kMsgIndexAt + 2, unsigned(b.size()));
  const std::string t2 = "QAutre lettre\r\n";
  b.insert(b.end(), t2.begin(), t2.end());
  put16(b, qarnd::kMsgIndexAt + 4, 0);
  FakeFile f{b};
  EXPECT_EQ(build(1, "X", &f), "  RKM0001W: Modul X nicht angemeldet\r\n") << "the file's letter, not the table's E";
  EXPECT_EQ(build(2, nullptr, &f), "  RKM0002Q: Autre lettre\r\n");
  EXPECT_EQ(build(3, nullptr, &f), "  RKM0003E: Unable to get Protocol Manager Linkage\r\n") << "no text: built-in";
  EXPECT_EQ(build(4, "XYZ", &f), kBuiltin4) << "past the count of 3: built-in";
}

TEST(QarndMsg, LongTextIsCutAndStillEndsTheLine) {
  // The limit kMsgTextMax includes the line end: the text is cut early enough for CR LF to fit.
  // The second half reaches the same limit through a 700-character argument in a short built-in
  // text.
  FakeFile f{catalogue('W', std::string(600, 'a') + "\r\n")};
  std::string s = build(4, nullptr, &f);
  EXPECT_EQ(s.size(), qarnd::kMsgPrefixLen + qarnd::kMsgTextMax);
  EXPECT_EQ(s.substr(s.size() - 3), "a\r\n");
  std::string longArg(700, 'k');
  std::string t = build(4, longArg.c_str(), nullptr);
  EXPECT_EQ(t.size(), qarnd::kMsgPrefixLen + qarnd::kMsgTextMax);
  EXPECT_EQ(t.substr(t.size() - 3), "k\r\n");
}

TEST(QarndMsg, ShippedCatalogueEqualsBuiltInTable) {
  FakeFile f{shipped()};
  ASSERT_GT(f.data.size(), qarnd::kMsgIndexAt);
  FakeFile none;
  none.present = false;
  for (unsigned n = 1; n <= qarnd::kMsgLast; ++n) {
    // Equality alone would also hold if the file were rejected and both sides fell back to the
    // table, so the entry's letter is also read directly from the file's bytes below.
    EXPECT_EQ(build(n, "ARG", &f), build(n, "ARG", &none)) << n;
    // And the text really comes from the file where the table has one.
    if (qarnd::msg_builtin(n).text) {
      unsigned at = f.data[qarnd::kMsgIndexAt + 2 * (n - 1)] | f.data[qarnd::kMsgIndexAt + 2 * (n - 1) + 1] << 8;
      ASSERT_LT(at, f.data.size()) << n;
      EXPECT_EQ(char(f.data[at]), qarnd::msg_builtin(n).severity) << n;
    }
  }
}

// The cases cover leading blanks, arguments after the file name, a name without a directory and an
// empty line; the last two give the bare catalogue name.
TEST(QarndMsg, CataloguePath) {
  struct {
    const char* line;
    const char* path;
  } cases[] = {
      {"C:\\NET\\QARND.DOS /X", "C:\\NET\\Rkm.msg"},
      {"  C:\\NET\\QARND.DOS", "C:\\NET\\Rkm.msg"},
      {"QARND.DOS", "Rkm.msg"},
      {"", "Rkm.msg"},
  };
  for (auto& c : cases) {
    char out[256];
    qarnd::msg_path(c.line, out);
    EXPECT_STREQ(out, c.path) << c.line;
  }
  // The backslash in front of Q.DOS sits at index 303, beyond the cut, so the last one that
  // remains is the one after the drive.
  std::string deep = "C:\\" + std::string(300, 'D') + "\\Q.DOS";
  char out[256];
  qarnd::msg_path(deep.c_str(), out);
  EXPECT_STREQ(out, "C:\\Rkm.msg");  // the path is cut at 248 characters, before its last backslash
}

}  // namespace
