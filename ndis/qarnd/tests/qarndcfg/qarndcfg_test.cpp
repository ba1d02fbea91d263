// qarnd's PROTOCOL.INI settings read in the bench through the protocol
// manager stand-in's image, with the numbered messages from the shipped
// catalogue, a broken one, and none.
#include <gtest/gtest.h>
#include <vpc/fixture.h>

#include <string>

namespace {

class QarndCfg : public vpc::PcTest {
 protected:
  // Runs QCFG.COM against the given PROTOCOL.INI and answers what it printed; the exit code is
  // stored only if `code` is given. Clearing the console first keeps the text of an earlier call
  // in the same test out of the result.
  std::string qcfg(const std::string& ini, int* code = nullptr) {
    put_file("PROTMAN.DOS", PROTMAN_DOS);
    put_file("QCFG.COM", QCFG_COM);
    put("PROTOCOL.INI", ini);
    config("DEVICE=C:\\PROTMAN.DOS\r\n");
    clear_out();
    auto r = run("QCFG.COM", "");
    EXPECT_TRUE(r.ok()) << r.message;
    if (code) *code = r.exit_code;
    return out();
  }
};

// FIX appears twice on purpose: the first value, 3, stays in force and the second only causes a
// message.
const char kIni[] =
    "[QARND_NIF]\r\n"
    "DriverName = Qarnd$\r\n"
    "NETADDRESS = \"0000C0123456\"\r\n"
    "FIX = 3\r\n"
    "MAXRECEIVES = 3\r\n"
    "CONTYPE = auto\r\n"
    "FIX = 1\r\n"
    "TOPOLOGY = ETHERNET\r\n";

const char kSettings[] = "fix=3 rx=3 tx=2 bus=255 dev=255 port=L contype=AUTO link=0 mac=DIX+802.3\r\n";

TEST_F(QarndCfg, KeywordsThroughTheImageWithBuiltInTexts) {
  int code = -1;
  std::string o = qcfg(kIni, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(o, std::string("  RKM0005W: Keyword FIX repeated\r\n"
                           "  RKM0004W: Unknown keyword TOPOLOGY\r\n") +
                   kSettings + "netaddr=0000C0123456\r\n");
}

TEST_F(QarndCfg, ShippedAndBrokenCatalogueGiveTheSameTexts) {
  // Must run before Rkm.msg is put in place, since this output is the built-in reference for both
  // comparisons.
  const std::string want = qcfg(kIni);
  put_file("Rkm.msg", RKM_MSG);
  EXPECT_EQ(qcfg(kIni), want);
  // After the first 8 bytes every count and offset reads as FFFFh, far past the end of this
  // 48-byte file.
  put("Rkm.msg", std::string("RKM MSG\x1a", 8) + std::string(40, '\xff'));
  EXPECT_EQ(qcfg(kIni), want);
}

TEST_F(QarndCfg, NoSection) {
  int code = -1;
  EXPECT_EQ(qcfg("[OTHER]\r\nDRIVERNAME = OTHER$\r\n", &code), "  RKM0016E: Drivername missing in PROTOCOL.INI\r\n");
  EXPECT_EQ(code, 2);
}

}  // namespace
