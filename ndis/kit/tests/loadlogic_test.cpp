// The kit's load-time logic: the PROTOCOL.INI section and keywords
// (DRIVERNAME, NODEADDRESS, MEDIA of the linked chip layer), instance
// device names, the load date, the report lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_port.h"
#include "ini_image.h"
#include "kit/kit.h"
#include "kit/load.h"

namespace {

using kit::load::g_settings;

// Calls the load-time functions directly, without a PC: PROTOCOL.INI images are built in memory
// and handed to the parser, and the formatting and date helpers are checked on plain values. The
// parser returns null on success or the message to print, and leaves its results in the shared
// kit::t and g_settings. SetUp resets those globals before each test; images parsed within one
// test share them.
class LoadLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    kit::reset(kit::chip::kIdentity);
    kit::load::reset_settings();
  }
  const char* run(fake::IniImage& img, const char* name = "KELGN2$") {
    return kit::load::process_protocol_ini(img.first(), name);
  }
};

// A name must match over its whole length but in either case: KELGN2$X is passed over and kelgn2$
// accepted. The section name is kept as written, and the address digits may mix cases.
TEST_F(LoadLogic, SectionChoiceAndKeywords) {
  fake::IniImage img;
  img.module("PROTMAN").str("DRIVERNAME", "PROTMAN$");
  img.module("OTHER").str("DRIVERNAME", "KELGN2$X");
  img.module("MyNic").str("DRIVERNAME", "kelgn2$").str("NODEADDRESS", "'00a0C9112233'").str("MEDIA", "S1000FD_FORCE");
  EXPECT_EQ(run(img), nullptr);
  EXPECT_STREQ(kit::t.cc.CcName, "MyNic");
  EXPECT_TRUE(g_settings.nodeGiven());
  const uint8_t want[6] = {0x00, 0xA0, 0xC9, 0x11, 0x22, 0x33};
  EXPECT_EQ(0, std::memcmp(g_settings.nodeAddress, want, 6));
  fake::IniImage none;
  none.module("OTHER").str("DRIVERNAME", "KELGN22$");
  EXPECT_STREQ(run(none), "!! My DRIVERNAME not in PROTOCOL.INI\r\n");
  // The same image that failed for KELGN2$ succeeds for KELGN22$, so the refusal above came from
  // the name and not from the image.
  EXPECT_EQ(run(none, "KELGN22$"), nullptr);
}

TEST_F(LoadLogic, KeywordErrorsStopTheLoad) {
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  };
  const char* node = "!! SYNTAX ERROR: SelectCardID = 'xxxxxxxxxxxx'\r\n";
  const char* media = "!! SYNTAX ERROR: MEDIA = 'AutoSense'|'10HD'|'10FD'|'100HD'|'100FD'|'1000HD'|'1000FD'\r\n";
  // The address needs its apostrophes and exactly twelve hex digits, so 11, 13 and a G all fail.
  // MEDIA words must match in full and in case: a missing suffix, lower case and one extra letter
  // are each refused.
  const Case cases[] = {
      {"SPEED", "100", "!! Unknown Keyword in PROTOCOL.INI\r\n"},
      {"NODEADDRESS", "001122334455", node},
      {"NODEADDRESS", "'00112233445'", node},
      {"NODEADDRESS", "'0011223344556'", node},
      {"NODEADDRESS", "'00112233445G'", node},
      {"MEDIA", "S100FD", media},
      {"MEDIA", "s100fd_nway", media},
      {"MEDIA", "S100FD_NWAYX", media},
      {"MEDIA", "AutoSense", nullptr},
      {"MEDIA", "S10HD_NWAY", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    fake::IniImage img;
    img.module("NIC").str("DRIVERNAME", "KELGN2$").str(c.key, c.value);
    const char* got = run(img);
    if (!c.message)
      EXPECT_EQ(got, nullptr);
    else
      EXPECT_STREQ(got ? got : "(none)", c.message);
  }
  fake::IniImage img;
  // A value stored as a number instead of a string gets the same message as a malformed address.
  img.module("NIC").str("DRIVERNAME", "KELGN2$").num("NODEADDRESS", 5);
  EXPECT_STREQ(run(img), node);
}

TEST_F(LoadLogic, InstanceNames) {
  // Eight characters and the terminator fill the array exactly. The 6 passed below is the index of
  // the $ in KELGN2$, where the instance character goes. The first step inserts 2 and later ones
  // add one to the character, so the ninth step turns 9 into the colon that follows it in ASCII.
  char name[9] = "KELGN2$";
  std::string seen = name;
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(kit::load::next_instance_name(name, 6));
    seen += std::string(" ") + name;
  }
  EXPECT_EQ(seen, "KELGN2$ KELGN22$ KELGN23$ KELGN24$ KELGN25$ KELGN26$ KELGN27$ KELGN28$ KELGN29$ KELGN2:$");
}

// 2000 is a leap year, so 29 February and 1 March differ by one day, 86,400 seconds. The date in
// 2100 exceeds the signed 32-bit range and needs an unsigned result.
TEST_F(LoadLogic, LoadDateInSeconds) {
  EXPECT_EQ(kit::load::date_to_seconds(1970, 1, 1), 0u);
  EXPECT_EQ(kit::load::date_to_seconds(2000, 3, 1), 951868800u);
  EXPECT_EQ(kit::load::date_to_seconds(1900 + 100, 2, 29), 951782400u);
  EXPECT_EQ(kit::load::date_to_seconds(2100, 3, 1), 4107542400u);  // 2100 is no leap year
  EXPECT_EQ(kit::load::date_to_seconds(2024, 12, 31), 1735603200u);
}

TEST_F(LoadLogic, ReportLines) {
  char line[96];
  const uint8_t mac[6] = {0x00, 0xa0, 0xc9, 0x11, 0x22, 0x3f};
  kit::load::format_port_line(line, sizeof line, 0xE000, 11, mac);
  EXPECT_STREQ(line, "Port=E000, IRQ=0B, ID=00:A0:C9:11:22:3F\r\n");
  kit::load::format_speed_line(line, sizeof line, 1000, 2, 5);
  EXPECT_STREQ(line, "Line Speed=1000M, FullDuplex Function=Enable \r\n\n");
  kit::load::format_speed_line(line, sizeof line, 10, 1, 5);
  // The last argument is the width of the speed including its M: 10 gives "  10M" at width 5 and "
  // 10M" at width 4. "Enable " carries a blank to be as long as "Disable".
  EXPECT_STREQ(line, "Line Speed=  10M, FullDuplex Function=Disable\r\n\n");
  kit::load::format_speed_line(line, sizeof line, 10, 1, 4);
  EXPECT_STREQ(line, "Line Speed= 10M, FullDuplex Function=Disable\r\n\n");
  kit::load::format_absent(line, sizeof line, mac);
  EXPECT_STREQ(line, "Error: The specified card with ID '00A0C911223F' is absent or bound!\r\n");
}

}  // namespace
