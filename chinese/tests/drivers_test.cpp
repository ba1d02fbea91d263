// Driver lookup: files in <dir>DRIV\ and <dir> before the built-in copies,
// and driver files with bad headers falling back to the built-in copy.
#include <gtest/gtest.h>

#include <string>

#include <jq/kernel_config.h>
#include "jq_fixture.h"

namespace {

class JqDrivers : public jqtest::JqFixture {
 protected:
  void SetUp() override {
    JqFixture::SetUp();
    options().ext_kb = 0;
  }
  // A copy of VGA.DDV whose text field says `label`.
  static std::string Labelled(const std::string& label) {
    std::string d = read_host(VGA_DDV);
    std::string field = label;
    field.resize(28, '\0');
    d.replace(0x10, 28, field);
    return d;
  }
  // The text field of the display driver the resident kernel uses.
  std::string LoadedDisplay(const std::string& args = "") {
    auto r = jq(args);
    EXPECT_TRUE(r.ok()) << r.message << out();
    EXPECT_EQ(exit_code(), 0) << out();
    const uint16_t kseg = machine().vector(0x10).seg;
    const uint16_t dseg = machine().rd16(uint32_t(kseg) * 16 + jq::kcfg::kSettings + 69 + 2);
    std::string text = mem_string(uint32_t(dseg) * 16 + 0x10, 28);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    clear_out();
    EXPECT_TRUE(jq("/Q").ok());
    return text;
  }
};

TEST_F(JqDrivers, FilesBeforeTheBuiltInCopy) {
  put("JQ/DRIV/VGA.DDV", Labelled("in DRIV"));
  put("JQ/VGA.DDV", Labelled("in the program directory"));
  EXPECT_EQ(LoadedDisplay(), "in DRIV");
  std::filesystem::remove(path("JQ/DRIV/VGA.DDV"));
  EXPECT_EQ(LoadedDisplay(), "in the program directory");
  std::filesystem::remove(path("JQ/VGA.DDV"));
  EXPECT_EQ(LoadedDisplay(), "Quilvane KDS VGA driver");
  // A driver named on the command line.
  put("JQ/MINE.DDV", Labelled("mine"));
  EXPECT_EQ(LoadedDisplay("mine"), "mine");
}

TEST_F(JqDrivers, BadHeadersFallBackToTheBuiltInCopy) {
  const std::string good = Labelled("file");
  struct Bad {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"79 bytes", good.substr(0, 79)},
      {"not JQ", "QJ" + good.substr(2)},
      {"version 2", good.substr(0, 2) + std::string("\x02\x00", 2) + good.substr(4)},
  };
  for (const Bad& b : bad) {
    put("JQ/X.DDV", b.bytes);
    EXPECT_EQ(LoadedDisplay("X.DDV"), "Quilvane KDS VGA driver") << b.what;
  }
  put("JQ/X.DDV", good);
  EXPECT_EQ(LoadedDisplay("X.DDV"), "file");
}

TEST_F(JqDrivers, ConfiguredDriverThatFailsWarnsAndWaitsForAKey) {
  put("JQ/X.DDV", "QJ" + Labelled("file").substr(2));
  put("JQ/MOLA.INI", "[VIDEO]\r\nVIDEODRV=X\r\n");
  keys("{wait 2s} ");  // keys waiting before the warning are discarded
  auto r = jq();
  ASSERT_TRUE(r.ok()) << r.message << out();
  EXPECT_EQ(exit_code(), 0);
  EXPECT_NE(out().find("\nVideo driver \"X.DDV\" is invalid, please run JQSET.EXE.\nPress any key to continue ...\n"),
            std::string::npos)
      << out();
}

}  // namespace
