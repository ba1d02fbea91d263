// PROTOCOL.INI keywords and the topology choice over hand-made sections.
#include <gtest/gtest.h>
#include <qarnd/keywords.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qarnd::Keyword;

// The value-initialised record leaves string and length zero. strncpy adds no terminator once a
// name fills all 16 bytes, so names here stay at 15 characters or fewer, as "RECEIVE BUFFERS"
// does.
Keyword num(const char* name, uint32_t v) {
  Keyword k{};
  std::strncpy(k.name, name, 16);
  k.type = qarnd::VAL_NUMBER;
  k.number = v;
  return k;
}
// len is the length of the whole value, without its terminator, even when the copy into str is cut
// to fit. A too long value can thus still be recognised by its length.
Keyword str(const char* name, const char* v) {
  Keyword k{};
  std::strncpy(k.name, name, 16);
  k.type = qarnd::VAL_STRING;
  std::strncpy(k.str, v, sizeof k.str - 1);
  k.len = uint16_t(std::strlen(v));
  return k;
}
// Type, number, string and length all stay zero: a keyword line with no value after it.
Keyword bare(const char* name) {
  Keyword k{};
  std::strncpy(k.name, name, 16);
  return k;
}

// Constructing a Section runs the whole parse, so a test only has to look at c and msgs
// afterwards. Both callbacks get the object's own address as context, and c.ctx keeps it, so a
// copied Section would still report into the one it was copied from.
struct Section {
  qarnd::Config c;
  std::vector<std::string> msgs;  // "n:arg"
  std::vector<Keyword> section;

  explicit Section(std::vector<Keyword> s) : section(std::move(s)) {
    // A message without an argument is kept with nothing after the colon, which is why some
    // expected texts read "13:" or "27:".
    c.say = [](void* ctx, unsigned n, const char* arg) {
      static_cast<Section*>(ctx)->msgs.push_back(std::to_string(n) + ":" + (arg ? arg : ""));
    };
    c.ctx = this;
    // Records are fetched by index and no position is kept, so the section can be walked more than
    // once. An index past the last record returns false, which marks the end.
    qarnd::KeywordSource src{this, [](void* self, unsigned i, Keyword* out) {
                               auto* r = static_cast<Section*>(self);
                               if (i >= r->section.size()) return false;
                               *out = r->section[i];
                               return true;
                             }};
    qarnd::cfg_process(c, src);
  }
  // Joins the messages in the order they were reported, with one blank between them; no messages
  // give an empty string.
  std::string messages() const {
    std::string s;
    for (auto& m : msgs) s += (s.empty() ? "" : " ") + m;
    return s;
  }
};

// The section holds only DRIVERNAME, which is accepted without a message, so every value checked
// here is one that cfg_process leaves when no keyword sets it. The table below relies on these
// values where a bad line must change nothing.
TEST(QarndKeywords, Defaults) {
  Section r({str("DRIVERNAME", "QARND$")});
  const auto& s = r.c.s;
  EXPECT_EQ(r.messages(), "");
  EXPECT_EQ(s.ndis_minor, 1);
  EXPECT_EQ(s.fix, 0);
  EXPECT_EQ(s.ring_mask, 0xFFFF);
  EXPECT_FALSE(s.ring_mask_given);
  EXPECT_EQ(s.max_frame, 1514);
  EXPECT_FALSE(s.have_netaddr);
  EXPECT_EQ(s.bus, 0xFF);
  EXPECT_EQ(s.dev, 0xFF);
  EXPECT_EQ(s.rx_bufs, 2);
  EXPECT_EQ(s.tx_bufs, 2);
  EXPECT_EQ(s.port, 'L');
  EXPECT_STREQ(s.contype, "");
  EXPECT_FALSE(s.link_search);
  EXPECT_STREQ(s.mac_type, "DIX+802.3");
}

// Each case: one keyword line, the messages it prints and a check of the
// setting it changes (or keeps).
struct Case {
  const char* what;
  Keyword kw;
  const char* messages;
  // A plain function pointer, so the lambdas in the table cannot capture anything; they see only
  // the settings passed in.
  bool (*check)(const qarnd::Settings&);
};

// Some values need working out. FIX "11" is read as binary, giving 3, and the sixteen-digit
// NETSTATUSMASK sets only its first and last bits, giving 0x8001. BUSNUM 65539 would wrap to 3 in
// 16 bits, a valid looking bus, so it is held at 0xFFFF instead. DEVNUM "12x" stops at the first
// character that is no digit. CONTYPE is turned to upper case and cut to eight characters.
const Case kCases[] = {
    {"fix number", num("FIX", 3), "", [](auto& s) { return s.fix == 3; }},
    {"fix bit string", str("FIX", "11"), "", [](auto& s) { return s.fix == 3; }},
    {"fix bad string", str("FIX", "12"), "6:FIX", [](auto& s) { return s.fix == 0; }},
    {"fix no value", bare("FIX"), "", [](auto& s) { return s.fix == 0; }},
    {"banyan yes", str("BANYANSUPPORT", "yes"), "", [](auto& s) { return s.banyan; }},
    {"banyan number ignored", num("BANYANSUPPORT", 1), "", [](auto& s) { return !s.banyan; }},
    {"feedback", str("FORCEFEEDBACK", "Yes"), "13:", [](auto& s) { return s.feedback; }},
    {"emulate tokenring", str("EMULATE", "tokenring"), "",
     [](auto& s) { return s.emulate == qarnd::EMULATE_TOKENRING; }},
    {"emulate bad", str("EMULATE", "FDDI"), "6:EMULATE", [](auto& s) { return s.emulate == qarnd::EMULATE_NONE; }},
    {"status mask", str("NETSTATUSMASK", "1000000000000001"), "",
     [](auto& s) { return s.ring_mask == 0x8001 && s.ring_mask_given; }},
    {"status mask bad digit", str("NETSTATUSMASK", "100000000000000x"), "6:NETSTATUSMASK",
     [](auto& s) { return s.ring_mask == 0xFFFF && !s.ring_mask_given; }},
    {"status mask short", str("NETSTATUSMASK", "101"), "6:NETSTATUSMASK",
     [](auto& s) { return s.ring_mask == 0xFFFF; }},
    {"srcrtg no", str("SRCRTG", "no"), "27:", [](auto& s) { return s.srcrtg_remove; }},
    {"max frame lower", num("MAXFRAMESIZE", 1000), "", [](auto& s) { return s.max_frame == 1000; }},
    {"max frame higher ignored", num("MAXFRAMESIZE", 4000), "", [](auto& s) { return s.max_frame == 1514; }},
    {"netaddress", str("NETADDRESS", "0000c0123456"), "",
     [](auto& s) { return s.have_netaddr && s.netaddr[2] == 0xC0 && s.netaddr[5] == 0x56; }},
    {"netaddress L", str("NETADDRESS", "0000C0123456L"), "",
     [](auto& s) { return s.have_netaddr && s.netaddr[2] == 0xC0; }},
    {"netaddress M reverses bits", str("NETADDRESS", "0000C0123456M"), "",
     [](auto& s) {
       // Each byte has its bit order reversed while the bytes stay in place: C0h (11000000)
       // becomes 03h, 12h becomes 48h, 34h becomes 2Ch and 56h becomes 6Ah.
       const uint8_t want[6] = {0x00, 0x00, 0x03, 0x48, 0x2C, 0x6A};
       return s.have_netaddr && std::memcmp(s.netaddr, want, 6) == 0;
     }},
    {"netaddress bad format letter", str("NETADDRESS", "0000C0123456X"), "7:NETADDRESS",
     [](auto& s) { return s.have_netaddr && s.netaddr[2] == 0xC0; }},
    {"netaddress bad digit", str("NETADDRESS", "0000C012345G"), "6:NETADDRESS",
     [](auto& s) { return !s.have_netaddr; }},
    {"netaddress all zero", str("NETADDRESS", "000000000000"), "6:NETADDRESS",
     [](auto& s) { return !s.have_netaddr; }},
    {"netaddress short", str("NETADDRESS", "0000C01234"), "6:NETADDRESS", [](auto& s) { return !s.have_netaddr; }},
    {"netaddress multicast dropped", str("NETADDRESS", "030000000001"), "9:NETADDRESS",
     [](auto& s) { return !s.have_netaddr; }},
    {"netaddress number ignored", num("NETADDRESS", 5), "", [](auto& s) { return !s.have_netaddr; }},
    {"ndis 2.0.2", str("NDISREVISION", "2.0.2"), "", [](auto& s) { return s.ndis_minor == 2; }},
    {"ndis 2.0.1", str("NDISREVISION", "2.0.1a"), "", [](auto& s) { return s.ndis_minor == 1; }},
    {"ndis bad", str("NDISREVISION", "3.0"), "6:NDISREVISION", [](auto& s) { return s.ndis_minor == 1; }},
    {"ndis number ignored", num("NDISREVISION", 2), "", [](auto& s) { return s.ndis_minor == 1; }},
    {"unknown keyword", str("TOPOLOGY", "ETHERNET"), "4:TOPOLOGY", [](auto&) { return true; }},
    {"busnum", num("BUSNUM", 3), "", [](auto& s) { return s.bus == 3 && s.bus_given; }},
    {"busnum huge does not wrap", num("BUSNUM", 65536 + 3), "", [](auto& s) { return s.bus == 0xFFFF; }},
    {"devnum string", str("DEVNUM", "12x"), "", [](auto& s) { return s.dev == 12; }},
    {"receive buffers", num("RECEIVE BUFFERS", 3), "", [](auto& s) { return s.rx_bufs == 3; }},
    {"maxtransmits", num("MAXTRANSMITS", 1), "", [](auto& s) { return s.tx_bufs == 1; }},
    {"out of range count kept for adapter selection", num("MAXRECEIVES", 9), "",
     [](auto& s) { return s.rx_bufs == 9; }},
    {"hwport b", str("HWPORT", "b"), "", [](auto& s) { return s.port == 'B'; }},
    {"hwport other", str("HWPORT", "Z"), "", [](auto& s) { return s.port == 'A'; }},
    {"hwport number", num("HWPORT", 1), "", [](auto& s) { return s.port == 'A'; }},
    {"contype", str("CONTYPE", "_100fd_long_value"), "", [](auto& s) { return std::string(s.contype) == "_100FD_L"; }},
    {"checklink", num("CHECKLINK", 1), "", [](auto& s) { return s.link_search; }},
    {"checklink zero", num("CHECKLINK", 0), "", [](auto& s) { return !s.link_search; }},
    {"check_link", bare("CHECK_LINK"), "", [](auto& s) { return s.link_search; }},
    // The image's keyword field holds 15 characters: TRANSMIT BUFFERS
    // arrives as TRANSMIT BUFFER.
    {"transmit buffers cut to the field", num("TRANSMIT BUFFER", 1), "", [](auto& s) { return s.tx_bufs == 1; }},
    {"a full field that begins no keyword", num("TRANSMIT BUFFEX", 1), "4:TRANSMIT BUFFEX",
     [](auto& s) { return s.tx_bufs == 2; }},
};

// Each case gets a fresh Section, so no setting or "already seen" state carries over from one
// keyword to the next. The message text is compared whole, so an extra message fails the case too.
TEST(QarndKeywords, OneKeyword) {
  for (const Case& c : kCases) {
    Section r({str("DRIVERNAME", "QARND$"), c.kw});
    EXPECT_EQ(r.messages(), c.messages) << c.what;
    EXPECT_TRUE(c.check(r.c.s)) << c.what;
  }
}

// The second FIX is reported as message 5 and its value 2 is dropped.
TEST(QarndKeywords, RepeatedKeywordKeepsFirstValue) {
  Section r({num("FIX", 1), num("FIX", 2)});
  EXPECT_EQ(r.messages(), "5:FIX");
  EXPECT_EQ(r.c.s.fix, 1);
}

// A name that goes on after a known keyword still counts as that keyword: FIXED sets fix and is
// not reported as unknown.
TEST(QarndKeywords, LongerNameMatchesGenericRecord) {
  Section r({num("FIXED", 2)});
  EXPECT_EQ(r.messages(), "");
  EXPECT_EQ(r.c.s.fix, 2);
}

// The value has 26 + 15 = 41 characters, one over the limit. It is dropped as a whole: had it only
// been cut, contype would hold its first eight letters.
TEST(QarndKeywords, StringOverFortyCharactersIsLeftOut) {
  Section r({str("CONTYPE", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNO")});  // 41
  EXPECT_STREQ(r.c.s.contype, "");
}

// A given bus or device number turns the link search off, whichever line comes first. Section a
// has the numbers before CHECKLINK, b and c have one after it, and one of the two numbers is
// enough.
TEST(QarndKeywords, LinkSearchAndBusDeviceOrder) {
  Section a({num("BUSNUM", 1), num("DEVNUM", 2), num("CHECKLINK", 1)});
  EXPECT_FALSE(a.c.s.link_search);
  Section b({num("CHECKLINK", 1), num("BUSNUM", 1)});
  EXPECT_FALSE(b.c.s.link_search);
  Section c({bare("CHECK_LINK"), num("DEVNUM", 1)});
  EXPECT_FALSE(c.c.s.link_search);
}

// NDISREVISION takes effect although it stands last. The single message also shows that the
// unknown keyword before it is not reported twice.
TEST(QarndKeywords, RevisionIsReadBeforeOtherKeywords) {
  Section r({str("TOPOLOGY", "X"), str("NDISREVISION", "2.0.2")});
  EXPECT_EQ(r.c.s.ndis_minor, 2);
  EXPECT_EQ(r.messages(), "4:TOPOLOGY");
}

// Here name and value come as one line of text. Blanks and tabs inside the name may be repeated
// but not left out, and case does not matter. The name must end where the keyword ends, so
// BUFFERSX fails, unlike FIXED in a section. A matched keyword without a value stores 0, as
// MAXRECEIVES shows.
TEST(QarndKeywords, DriverKeywordText) {
  struct {
    const char* text;
    bool matched;
    uint16_t rx;
  } cases[] = {
      {"RECEIVE BUFFERS 3", true, 3},
      {"receive \t buffers   1", true, 1},
      {"RECEIVE  BUFFERS\t2", true, 2},
      {"RECEIVEBUFFERS 3", false, 2},
      {"RECEIVE BUFFERSX 3", false, 2},
      {"MAXRECEIVES", true, 0},
      {"BUS 1", false, 2},
  };
  for (auto& c : cases) {
    // Fresh settings start with two receive buffers, so an rx of 2 beside a false match means the
    // text changed nothing.
    qarnd::Settings s;
    EXPECT_EQ(qarnd::parse_driver_keyword(s, c.text), c.matched) << c.text;
    EXPECT_EQ(s.rx_bufs, c.rx) << c.text;
  }
}

}  // namespace
