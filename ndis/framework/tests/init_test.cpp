// The framework's portable load logic: the DEVICE= line, instance names,
// keywords and the choice among several adapters.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/init.h"

namespace {

using namespace fw::init;

// Calls the load logic in fw::init directly, with no card or DOS behind it, and checks its results
// against fixed values. Command lines and names go in as text, keywords are applied one by one to
// a Settings, and ChooseAdapter decides from such a Settings and two callbacks whose answers the
// test sets through Ctx. A Settings keeps what earlier keywords stored, so a fresh one is used
// wherever earlier values would disturb the result.
TEST(FwInit, CommandLine) {
  struct Case {
    const char* line;
    uint8_t code, instance;
    bool params;
  };
  // A number sets the instance and params as well, before or after a D. The number 1 is refused,
  // although 1 is the instance of a line without a number, and so is a second number.
  const Case cases[] = {
      {"C:\\PORVD.DOS", 0, 1, false},   {"C:\\PORVD.DOS 3", 0, 3, true},  {"C:\\PORVD.DOS\tD\r\n", 0, 1, true},
      {"C:\\PORVD.DOS d 4", 0, 4, true}, {"C:\\PORVD.DOS /X", 1, 1, false}, {"C:\\PORVD.DOS 1", 1, 1, false},
      {"C:\\PORVD.DOS 2 3", 1, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CommandLine l;
    EXPECT_EQ(ParseCommandLine(c.line, l), c.code);
    // The instance and params columns count for accepted lines alone.
    if (c.code == 0) {
      EXPECT_EQ(l.instance, c.instance);
      EXPECT_EQ(l.params, c.params);
    }
  }
}

TEST(FwInit, InstanceNames) {
  char n[9], d[17];
  InstanceName("VQGBND", 1, n);
  EXPECT_STREQ(n, "VQGBND$$");
  DriverNameOf(n, d);
  EXPECT_STREQ(d, "VQGBND$");
  InstanceName("VQGBND", 3, n);
  EXPECT_STREQ(n, "VQGBND3$");
  DriverNameOf(n, d);
  EXPECT_STREQ(d, "VQGBND3$");
  // A device name fills eight characters, so the shorter base ends in a space; the ninth place in
  // n is for the terminating null.
  InstanceName("PORVD", 1, n);
  EXPECT_STREQ(n, "PORVD$$ ");
}

// The third field marks the keywords that end the walk: ApplyKeyword stores their value but
// returns false. The entry with the null name closes the table.
const Keyword kVq[] = {{"MEDIUM", Kw::Medium, false},  {"NETADDRESS", Kw::NetAddress, false}, {"TXFIFO", Kw::TxFifo, false},
                       {"ETHERID", Kw::EtherId, true}, {"BUSNO", Kw::BusNo, false},           {"DEVICENO", Kw::DeviceNo, true},
                       {nullptr, Kw::Medium, false}};

Value str(const char* s) { return Value{true, 0, s}; }
Value num(uint32_t v) { return Value{false, v, ""}; }

TEST(FwInit, KeywordsAndWhereTheWalkEnds) {
  Settings s;
  EXPECT_TRUE(ApplyKeyword(kVq, "MEDIUM", str("_100FULL"), s));
  EXPECT_EQ(s.medium, 4);
  EXPECT_TRUE(ApplyKeyword(kVq, "MEDIUM", str("_10HALF"), s));
  EXPECT_EQ(s.medium, 1);
  EXPECT_TRUE(ApplyKeyword(kVq, "NETADDRESS", str("@0011AABBCCDD"), s));
  EXPECT_TRUE(s.netGiven && s.netValid);
  const uint8_t want[6] = {0x00, 0x11, 0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(0, memcmp(s.netAddress, want, 6));
  Settings bad;
  // There are three outcomes: a good address after the @ is given and valid, bad digits after it
  // are given but not valid, and text without the @ does not count as given.
  ApplyKeyword(kVq, "NETADDRESS", str("@0011AABBCCGG"), bad);
  EXPECT_TRUE(bad.netGiven);
  EXPECT_FALSE(bad.netValid);
  Settings shortOne;
  ApplyKeyword(kVq, "NETADDRESS", str("0011AABBCCDD"), shortOne);
  EXPECT_FALSE(shortOne.netGiven);
  Settings id;
  // The first character is dropped whatever it is, and the rest is kept as text.
  EXPECT_FALSE(ApplyKeyword(kVq, "ETHERID", str("x0011AABBCCDD"), id));
  EXPECT_STREQ(id.idText, "0011AABBCCDD");
  Settings bus;
  EXPECT_TRUE(ApplyKeyword(kVq, "BUSNO", num(2), bus));
  EXPECT_FALSE(ApplyKeyword(kVq, "DEVICENO", num(9), bus));
  EXPECT_TRUE(bus.busGiven);
  EXPECT_EQ(bus.bus, 2);
  EXPECT_EQ(bus.device, 9);
  // A keyword that is not in the table returns true, so the walk goes on past it.
  EXPECT_TRUE(ApplyKeyword(kVq, "IOBASE", num(0x300), bus));
}

TEST(FwInit, EtherIdText) {
  uint8_t a[6];
  EXPECT_TRUE(ParseEtherId("00 11 22 33 44 5f", a));
  EXPECT_EQ(a[5], 0x5F);
  // Spaces between the pairs are accepted and hyphens are not; the next line fails because it
  // holds five pairs instead of six.
  EXPECT_FALSE(ParseEtherId("00-11-22-33-44-55", a));
  EXPECT_FALSE(ParseEtherId("0011223344", a));
}

struct Ctx {
  // No adapter index equals -1, so this value means that no card matches.
  int match = -1;
  bool bus = false;
};
bool matches(void* c, uint8_t i, const uint8_t*) { return static_cast<Ctx*>(c)->match == i; }
bool busdev(void* c, uint8_t, uint8_t) { return static_cast<Ctx*>(c)->bus; }

TEST(FwInit, ChoosingAmongSeveralAdapters) {
  Ctx ctx;
  Settings none;
  Choice c = ChooseAdapter(2, 1, none, matches, busdev, &ctx);
  EXPECT_EQ(c.index, -1);
  EXPECT_FALSE(c.warnId);
  EXPECT_TRUE(c.warnBus);

  Settings net;
  net.netGiven = true;
  // With a network address given, the instance picks by position: instance 2 takes index 1.
  EXPECT_EQ(ChooseAdapter(2, 2, net, matches, busdev, &ctx).index, 1);
  EXPECT_EQ(ChooseAdapter(2, 3, net, matches, busdev, &ctx).index, -1);  // beyond the adapters found

  Settings id;
  id.idGiven = true;
  std::strcpy(id.idText, "001122334455");
  ctx.match = 1;
  // The match wins over the position, which would have given index 0 for instance 1.
  EXPECT_EQ(ChooseAdapter(3, 1, id, matches, busdev, &ctx).index, 1);
  ctx.match = -1;
  c = ChooseAdapter(3, 1, id, matches, busdev, &ctx);
  EXPECT_TRUE(c.warnId && c.warnBus);

  Settings bus;
  bus.busGiven = true;
  ctx.bus = true;
  // A hit by bus and device returns -2, not an index, and is distinct from the -1 that means no
  // choice.
  EXPECT_EQ(ChooseAdapter(2, 1, bus, matches, busdev, &ctx).index, -2);
}

TEST(FwInit, NumberToText) {
  char b[] = "0x000";
  // The pointer names the last digit and the text grows to the left from there; places that are
  // not needed keep their zero or space.
  NumberToText(0xC0, 16, b + 4);
  EXPECT_STREQ(b, "0x0C0");
  char i[] = "=  0";
  NumberToText(11, 10, i + 3);
  EXPECT_STREQ(i, "= 11");
}

}  // namespace
