// Instance device names, the DRIVERNAME rule, and walking an image of
// PROTOCOL.INI laid out as the protocol manager returns it.
#include <common/devhdr.h>
#include <common/protman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace common;

namespace {

TEST(InstanceName, DigitGoesBeforeTheFirstDollar) {
  // Number 1 keeps the base name, and 2 to 9 put one digit before the first dollar sign. Digits
  // already there stay, so nrx880$ becomes nrx8803$. A number that is not a single digit from 1
  // up, or a base without a dollar sign to insert at, is refused.
  struct Case {
    const char* base;
    unsigned n;
    const char* want;  // "" = refused
  } cases[] = {
      {"qarnd$", 1, "qarnd$"},   {"qarnd$", 2, "qarnd2$"},    {"qarnd$", 9, "qarnd9$"},
      {"qarnd$", 0, ""},         {"qarnd$", 10, ""},          {"nrx880$", 3, "nrx8803$"},
      {"KELGN2$", 3, "KELGN23$"}, {"T88$", 2, "T882$"},       {"VQGBND$", 4, "VQGBND4$"},
      {"NODOLLAR", 2, ""},       {"A$B$", 2, "A2$B$"},
  };
  for (const Case& c : cases) {
    // Prefilled, so a refusal passes only if it really empties the buffer.
    char out[16] = "garbage";
    size_t len = InstanceDeviceName(c.base, c.n, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.base << " " << c.n;
    EXPECT_EQ(len, strlen(c.want)) << c.base << " " << c.n;
  }
  // The name and its NUL must fit.
  char small[8];
  // qarnd2$ has seven characters and needs eight bytes. With seven the result is empty, not cut
  // short, since a cut name could denote another device.
  EXPECT_EQ(InstanceDeviceName("qarnd$", 2, small, 8), 7u);
  EXPECT_STREQ(small, "qarnd2$");
  EXPECT_EQ(InstanceDeviceName("qarnd$", 2, small, 7), 0u);
  EXPECT_STREQ(small, "");
}

TEST(InstanceName, DeviceHeaderFieldAndTheNameItStandsFor) {
  DeviceHeader h{};
  // The filler shows whether the rest of the field is padded with blanks or left as it was.
  memset(h.Name, 'x', sizeof h.Name);
  SetDeviceName(h, "qarnd2$");
  EXPECT_EQ(std::string(h.Name, 8), "qarnd2$ ");
  // A name that is too long is cut to eight characters, and the field then has no NUL. This is why
  // it is read with an explicit length.
  SetDeviceName(h, "TOOLONGNAME$");
  EXPECT_EQ(std::string(h.Name, 8), "TOOLONGN");

  // Trailing blanks or a NUL end the text. The second form also stops after the first dollar sign,
  // so VQGBND$$ gives VQGBND$; without a dollar sign both forms agree.
  struct Case {
    const char* field;  // 8 bytes
    const char* text;
    const char* upToDollar;
  } cases[] = {
      {"qarnd$  ", "qarnd$", "qarnd$"},   {"VLNODE$ ", "VLNODE$", "VLNODE$"},
      {"QENLAN8$", "QENLAN8$", "QENLAN8$"}, {"VQGBND$$", "VQGBND$$", "VQGBND$"},
      {"KELGN2$\0", "KELGN2$", "KELGN2$"}, {"ABC     ", "ABC", "ABC"},
      {"        ", "", ""},
  };
  for (const Case& c : cases) {
    char out[17];
    EXPECT_EQ(DeviceNameText(c.field, 8, out, sizeof out), strlen(c.text));
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(DeviceNameUpToDollar(c.field, 8, out, sizeof out), strlen(c.upToDollar));
    EXPECT_STREQ(out, c.upToDollar);
  }
  char tiny[4];
  // This function shortens the text to what fits, three characters and the NUL, where
  // InstanceDeviceName would refuse.
  EXPECT_EQ(DeviceNameText("QENLAN$ ", 8, tiny, sizeof tiny), 3u);
  EXPECT_STREQ(tiny, "QEN");
}

TEST(DriverName, WholeNameWithoutRegardToCase) {
  // Neither string may be a mere beginning of the other: qarnd$x and qarnd both fail against
  // qarnd$. Nor may instances be mixed up, so T88$ does not select T882$.
  struct Case {
    const char* value;
    const char* instance;
    bool match;
  } cases[] = {
      {"qarnd$", "qarnd$", true},    {"QARND$", "qarnd$", true},   {"QaRnD2$", "qarnd2$", true},
      {"kelgn2$", "KELGN2$", true},  {"qarnd$x", "qarnd$", false}, {"qarnd", "qarnd$", false},
      {"", "qarnd$", false},         {"qarnd2$", "qarnd$", false}, {"qarnd$", "qarnd2$", false},
      {"VQGBND3$", "VQGBND3$", true}, {"T88$", "T882$", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DriverNameMatches(c.value, c.instance), c.match) << c.value << " / " << c.instance;
}

// Builds a PROTOCOL.INI image in a host buffer standing for one segment:
// far pointers are 0:offset into the buffer.
class Image {
 public:
  // The flag chooses the member in use: n for a 32-bit number, s for a string.
  struct Value {
    bool number;
    uint32_t n;
    std::string s;
  };
  struct Line {
    std::string keyword;  // copied as is (up to 16 bytes, NUL-padded)
    std::vector<Value> values;
  };

  // Lays down the section record, then each keyword directly followed by its parameters. Positions
  // are kept as offsets because Put may move the buffer, which would leave pointers dangling.
  void AddSection(const std::string& name, const std::vector<Line>& lines) {
    uint16_t at = Put(sizeof(ModCfg));
    ModCfg m{};
    // The record is zeroed and one byte is held back, so the name keeps its NUL.
    strncpy(m.ModName, name.c_str(), sizeof m.ModName - 1);
    // For the first section last_ is still 0, which makes the back link null.
    m.PrevModCfg = FarAddr::of(0, last_);
    Store(at, m);
    // The forward link of the previous section can be filled in only now that the offset of the
    // new one is known.
    if (!sections_.empty()) Patch<ModCfg>(last_, [&](ModCfg& p) { p.NextModCfg = FarAddr::of(0, at); });
    sections_.push_back(at);
    last_ = at;
    uint16_t prevKw = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      uint16_t kw = Put(sizeof(KeywordEntry));
      KeywordEntry k{};
      // memcpy with a capped length lets a keyword fill all 16 bytes and so have no terminator.
      memcpy(k.KeyWord, lines[i].keyword.data(), std::min(lines[i].keyword.size(), sizeof k.KeyWord));
      k.NumParams = uint16_t(lines[i].values.size());
      k.PrevKeywordEntry = FarAddr::of(0, prevKw);
      Store(kw, k);
      for (const Value& v : lines[i].values) {
        uint16_t pa = Put(sizeof(Param));
        // The length of a string includes its NUL, so the twelve digits of 020000000001 count as
        // 13. A number takes 4.
        Param p{v.number ? PARAM_NUMBER : PARAM_STRING, uint16_t(v.number ? 4 : v.s.size() + 1)};
        Store(pa, p);
        // The value follows its header without padding, since the next parameter is found by
        // adding the length.
        uint16_t va = Put(p.ParamLen);
        if (v.number)
          for (int b = 0; b < 4; ++b) bytes_[va + b] = uint8_t(v.n >> (8 * b));
        else
          memcpy(&bytes_[va], v.s.c_str(), v.s.size() + 1);
      }
      if (i > 0) Patch<KeywordEntry>(prevKw, [&](KeywordEntry& p) { p.NextKeywordEntry = FarAddr::of(0, kw); });
      prevKw = kw;
    }
  }

  // Needs at least one section. The pointer is good only until the next AddSection.
  const ModCfg* First() const { return At<ModCfg>(sections_.front()); }
  // Null becomes nullptr, which ends the walking loops. The segment is ignored, as the buffer
  // stands for just one.
  template <typename T>
  const T* At(FarAddr a) const { return a.is_null() ? nullptr : At<T>(a.off); }
  template <typename T>
  const T* At(uint16_t off) const { return reinterpret_cast<const T*>(&bytes_[off]); }
  uint16_t OffsetOf(const void* p) const { return uint16_t(static_cast<const uint8_t*>(p) - bytes_.data()); }

 private:
  // Appends n zero bytes and returns where they begin. Offsets have 16 bits, so the image must
  // stay below 64 KB.
  uint16_t Put(size_t n) {
    uint16_t at = uint16_t(bytes_.size());
    bytes_.resize(bytes_.size() + n);
    return at;
  }
  // Strings of odd length leave later records unaligned, so records are written by copying bytes.
  template <typename T>
  void Store(uint16_t at, const T& v) { memcpy(&bytes_[at], &v, sizeof v); }
  // Copies the record out, lets f change it and writes it back, which leaves the other members as
  // they were.
  template <typename T, typename F>
  void Patch(uint16_t at, F f) {
    T v;
    memcpy(&v, &bytes_[at], sizeof v);
    f(v);
    Store(at, v);
  }

  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(16);  // offset 0 stays unused: null
  std::vector<uint16_t> sections_;
  uint16_t last_ = 0;
};

// The sections whose DRIVERNAME selects instanceName, in image order.
std::vector<std::string> SectionsFor(const Image& img, const char* instanceName) {
  std::vector<std::string> found;
  for (const ModCfg* m = img.First(); m; m = img.At<ModCfg>(m->NextModCfg)) {
    for (const KeywordEntry* k = FirstKeyword(m); k; k = img.At<KeywordEntry>(k->NextKeywordEntry)) {
      if (KeywordSelectsDriver(k, instanceName)) {
        found.emplace_back(m->ModName);
        // One match is enough. Without the break, a section with two matching keywords would be
        // listed twice.
        break;
      }
    }
  }
  return found;
}

TEST(ProtocolIni, ImageLayoutAndTheDriverNameRule) {
  Image img;
  img.AddSection("PROTMAN", {{"DRIVERNAME", {{false, 0, "PROTMAN$"}}}, {"DYNAMIC", {{false, 0, "YES"}}}});
  img.AddSection("QARND_NIF", {{"NETADDRESS", {{false, 0, "020000000001"}}},
                               {"DRIVERNAME", {{false, 0, "QARND$"}}},
                               {"CONTYPE", {{true, 3, {}}}}});
  img.AddSection("SECOND", {{"DRIVERNAME", {{false, 0, "Qarnd2$"}}}});
  img.AddSection("PREFIX", {{"DRIVERNAME", {{false, 0, "qarnd$X"}}}});
  // The keyword is right but its parameter is a number, so the section must not be selected.
  img.AddSection("NUMBER", {{"DRIVERNAME", {{true, 0x24444e52, {}}}}});
  // A keyword filling all 16 bytes without a NUL, then one without values.
  img.AddSection("ODD", {{"DRIVERNAMEDRIVER", {{false, 0, "qarnd$"}}}, {"DRIVERNAME", {}}});
  // Keywords are matched without regard to case, and the later DRIVERNAME with another value does
  // not undo the match.
  img.AddSection("AGAIN", {{"drivername", {{false, 0, "qarnd$"}}}, {"DRIVERNAME", {{false, 0, "other$"}}}});

  EXPECT_EQ(SectionsFor(img, "qarnd$"), (std::vector<std::string>{"QARND_NIF", "AGAIN"}));
  EXPECT_EQ(SectionsFor(img, "qarnd2$"), (std::vector<std::string>{"SECOND"}));
  EXPECT_EQ(SectionsFor(img, "PROTMAN$"), (std::vector<std::string>{"PROTMAN"}));
  EXPECT_TRUE(SectionsFor(img, "qarnd3$").empty());

  // Walk the QARND_NIF section by the record offsets.
  const ModCfg* m = img.At<ModCfg>(img.First()->NextModCfg);
  ASSERT_STREQ(m->ModName, "QARND_NIF");
  const KeywordEntry* k = FirstKeyword(m);
  // Two far pointers and a 16-byte name make 24 bytes, with the first keyword directly behind
  // them.
  EXPECT_EQ(img.OffsetOf(k), img.OffsetOf(m) + 24);
  EXPECT_TRUE(KeywordIs(k, "NETADDRESS"));
  const Param* p = FirstParam(k);
  // The keyword record takes 4 + 4 + 16 + 2 = 26 bytes and the parameter header 4 more, so the
  // value starts at 30.
  EXPECT_EQ(img.OffsetOf(ParamValue(p)), img.OffsetOf(k) + 30);
  EXPECT_EQ(p->ParamType, PARAM_STRING);
  EXPECT_EQ(p->ParamLen, 13);
  EXPECT_STREQ(reinterpret_cast<const char*>(ParamValue(p)), "020000000001");
  EXPECT_EQ(img.OffsetOf(NextParam(p)), img.OffsetOf(ParamValue(p)) + 13);
  // Two links on from NETADDRESS, passing DRIVERNAME.
  k = img.At<KeywordEntry>(img.At<KeywordEntry>(k->NextKeywordEntry)->NextKeywordEntry);
  EXPECT_TRUE(KeywordIs(k, "CONTYPE"));
  EXPECT_EQ(FirstParam(k)->ParamType, PARAM_NUMBER);
  EXPECT_EQ(ParamNumber(FirstParam(k)), 3u);
}

TEST(DeviceRequests, BreakAddressAndStatusWords) {
  EXPECT_EQ(BreakAddressFor(0x1000, 0), FarAddr::of(0x1000, 0)) << "nothing resident";
  EXPECT_EQ(BreakAddressFor(0x1000, 1), FarAddr::of(0x1001, 0));
  // Bytes are rounded up to whole 16-byte paragraphs: 0x1230 is exactly 0x123 of them, and one
  // byte more takes 0x124.
  EXPECT_EQ(BreakAddressFor(0x1000, 0x1230), FarAddr::of(0x1123, 0));
  EXPECT_EQ(BreakAddressFor(0x1000, 0x1231), FarAddr::of(0x1124, 0));
  // Adding 15 to 0xFFF1 gives 0x10000. Cut to 16 bits that would be 0, and the break address would
  // fall back to the start of the resident part.
  EXPECT_EQ(BreakAddressFor(0x1000, 0xFFF1), FarAddr::of(0x2000, 0)) << "no 16-bit wrap";
  EXPECT_EQ(BreakAddressFor(0x1000, 0x10000), FarAddr::of(0x2000, 0));
  // Error bit 0x8000, done bit 0x0100 and error code 3 in the low byte.
  EXPECT_EQ(DEV_STATUS_UNKNOWN_COMMAND, 0x8103);
  EXPECT_EQ(DEV_STATUS_DONE | DEV_STATUS_ERROR | DEV_ERR_NOT_READY, DEV_STATUS_NOT_READY);
  EXPECT_EQ(uint16_t(DEV_ATTR_CHARACTER | DEV_ATTR_IOCTL | DEV_ATTR_GENERIC_IOCTL), 0xC040);
  EXPECT_EQ(uint16_t(DEV_ATTR_CHARACTER | DEV_ATTR_OPEN_CLOSE), 0x8800);
}

}  // namespace
