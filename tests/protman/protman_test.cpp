// PROTMAN.DOS in the bench, loaded from CONFIG.SYS with a PROTOCOL.INI on
// C:, asked by PMTEST.COM what network drivers and protocols ask of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vpc/fixture.h>

#include "inicases.h"

namespace {

class Protman : public vpc::PcTest {
 protected:
  void SetUp() override {
    vpc::PcTest::SetUp();
    options().check = true;  // 64 KB overruns and ESP high halves are faults
  }
  void load(const std::string& ini, const std::string& deviceLine = "DEVICE=C:\\PROTMAN.DOS\r\n") {
    put_file("PROTMAN.DOS", PROTMAN_DOS);
    put_file("PMTEST.COM", PMTEST_COM);
    if (!ini.empty()) put("PROTOCOL.INI", ini);
    config(deviceLine);
  }
  std::string pmtest(const std::string& args, int* code = nullptr) {
    clear_out();
    auto r = run("PMTEST.COM", args);
    EXPECT_TRUE(r.ok()) << r.message;
    if (code) *code = r.exit_code;
    return out();
  }
};

// The INI text with mixed case, numbers, strings, hex, lists, comments and
// blank lines, and what GetProtocolManagerInfo's image holds, walked with
// the driver library's walker inside the bench.
TEST_F(Protman, ImageFromProtocolIniAsTheWalkerSeesIt) {
  load("; network set-up\r\n"
       "[PROTMAN]\r\n"
       "   DriverName = PROTMAN$\r\n"
       "\r\n"
       "[Qarnd_Nif]\r\n"
       "  drivername = qarnd$   ; first adapter\r\n"
       "  NetAddress = \"020000000001\"\r\n"
       "  IOBASE = 0x300\r\n"
       "  MaxFrame = 1514\r\n"
       "  CONTYPE = AUTO\r\n"
       "  Bindings = nif1, NIF2 , 7\r\n"
       "\r\n"
       "[empty]\r\n"
       "[last]\r\n"
       "  Flag\r\n");
  int code = -1;
  std::string text = pmtest("DUMP", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text,
            "version 0201\r\n"
            "[PROTMAN]\r\n"
            "DRIVERNAME = \"PROTMAN$\"\r\n"
            "[Qarnd_Nif]\r\n"
            "DRIVERNAME = \"qarnd$\"\r\n"
            "NETADDRESS = \"020000000001\"\r\n"
            "IOBASE = 768 0x00000300\r\n"
            "MAXFRAME = 1514 0x000005EA\r\n"
            "CONTYPE = \"AUTO\"\r\n"
            "BINDINGS = \"nif1\", \"NIF2\", 7 0x00000007\r\n"
            "[empty]\r\n"
            "[last]\r\n"
            "FLAG =\r\n");
}

// Every case of the parser's table, through the DOS build of the parser and
// of the walker.
TEST_F(Protman, IniCaseTableInTheBench) {
  for (const protman::IniCase& c : protman::kIniCases) {
    SCOPED_TRACE(c.what);
    reset();
    load(c.ini);
    std::string want = "version 0201\r\n";
    for (const char* p = c.image; *p; ++p) want += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    int code = -1;
    EXPECT_EQ(pmtest("DUMP", &code), want);
    EXPECT_EQ(code, 0);
  }
}

TEST_F(Protman, DriverNameRuleInTheImage) {
  load("[A]\r\nDRIVERNAME = qarnd$x\r\n"
       "[B]\r\nDRIVERNAME = QArnd$\r\n"
       "[C]\r\nDRIVERNAME = qarnd2$\r\n"
       "[D]\r\nDRIVERNAME = QARND$\r\n");
  EXPECT_EQ(pmtest("FIND qarnd$"), "qarnd$: 2 matching, first [B]\r\n");
  EXPECT_EQ(pmtest("FIND QARND2$"), "QARND2$: 1 matching, first [C]\r\n");
  EXPECT_EQ(pmtest("FIND qarnd3$"), "qarnd3$: 0 matching, first []\r\n");
}

TEST_F(Protman, IniFolderFromTheDeviceLine) {
  mkdir("NET");
  put_file("PROTMAN.DOS", PROTMAN_DOS);
  put_file("PMTEST.COM", PMTEST_COM);
  put("NET/PROTOCOL.INI", "[FromNet]\r\nK = 1\r\n");
  put("PROTOCOL.INI", "[FromRoot]\r\n");
  config("DEVICE=C:\\PROTMAN.DOS /i:C:\\NET\r\n");
  EXPECT_EQ(pmtest("DUMP"), "version 0201\r\n[FromNet]\r\nK = 1 0x00000001\r\n");
}

TEST_F(Protman, NoProtocolIniFailsTheLoad) {
  load("");
  ASSERT_EQ(dos().drivers().size(), 1u);
  EXPECT_EQ(dos().drivers()[0].status, 0x810C);
  EXPECT_EQ(out(), "PROTMAN: cannot open C:\\PROTOCOL.INI\r\n");
  int code = -1;
  EXPECT_EQ(pmtest("DUMP", &code), "PROTMAN$ cannot be opened\r\n");
  EXPECT_EQ(code, 2);
}

TEST_F(Protman, RegisterAndBindAndStart) {
  load("[PROTMAN]\r\nDRIVERNAME = PROTMAN$\r\n");
  int code = -1;
  EXPECT_EQ(pmtest("BIND", &code),
            "GetProtocolManagerLinkage 00, DS ok 1\r\n"
            "RegisterModule MACNIF (far) 00, module 1\r\n"
            "RegisterModule MACNIF again 2C\r\n"
            "RegisterModule PROTNIF (IOCTL) 00, module 2\r\n"
            "protocol: InitiateBind to MACNIF\r\n"
            "MAC: Bind from PROTNIF (module 2), DS ok 1\r\n"
            "protocol: Bind answered 00, MAC CommChar ok 1\r\n"
            "BindAndStart 29, failing PROTNIF -> NOSUCH\r\n"
            "BindAndStart again 29\r\n"
            "opcode 9: 08\r\n"
            "opcode 9 (far): 08\r\n"
            "stack faults 0\r\n");
  EXPECT_EQ(code, 0);
}

// Two copies of the stand-in MAC take STUB$ and STUB2$ and their own
// sections; the test protocol registers with its BINDINGS; BindAndStart
// from the control program binds it to the second MAC, which then loops
// the frames the protocol sends back to it as indications.
TEST_F(Protman, TestProtocolRegistersAndIsBound) {
  load("[PROTMAN]\r\nDRIVERNAME = PROTMAN$\r\n"
       "[stub_nif]\r\nDriverName = stub$\r\n"
       "[Stub2_NIF]\r\nDRIVERNAME = STUB2$\r\n"
       "[tp]\r\nDRIVERNAME = testprt$\r\nBINDINGS = stub2_nif\r\n",
       "DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\MACSTUB.DOS\r\nDEVICE=C:\\MACSTUB.DOS\r\nDEVICE=C:\\TESTPROT.DOS\r\n");
  put_file("MACSTUB.DOS", MACSTUB_DOS);
  put_file("TESTPROT.DOS", TESTPROT_DOS);
  put_file("TPCTL.COM", TPCTL_COM);
  ASSERT_EQ(dos().drivers().size(), 4u);
  for (const auto& d : dos().drivers()) EXPECT_EQ(d.status, 0x0100) << d.path << " " << d.error;
  EXPECT_EQ(out(),
            "STUB$: section stub_nif (1 matching), module 1\r\n"
            "STUB2$: section Stub2_NIF (1 matching), module 2\r\n"
            "TESTPROT: module tp, 1 binding(s)\r\n");
  auto tpctl = [&](const std::string& args) {
    clear_out();
    auto r = run("TPCTL.COM", args);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.exit_code, 0) << out();
    return out();
  };
  EXPECT_EQ(tpctl("STATUS"), "module 3, bound 0\r\nfaults 0 0 0, calls: 0 0 0 0 0 0\r\n");
  EXPECT_EQ(tpctl("BIND"), "BindAndStart 00\r\n");
  EXPECT_EQ(tpctl("STATUS"), "module 3, bound 1 to Stub2_NIF (module 2), Bind 00\r\nfaults 0 0 0, calls: 0 0 0 0 0 0\r\n");
  EXPECT_EQ(tpctl("SEND 60"), "");
  EXPECT_EQ(tpctl("SEND 1514"), "");
  EXPECT_EQ(tpctl("STATUS"),
            "module 3, bound 1 to Stub2_NIF (module 2), Bind 00, TransmitChain 00\r\n"
            "faults 0 0 0, calls: 0 0 2 2 0 0\r\n"
            "ReceiveLookahead 003C 003C 0100\r\n"
            "IndicationComplete 0002 0000 0000\r\n"
            "ReceiveLookahead 05EA 05EA 0100\r\n"
            "IndicationComplete 0002 0000 0000\r\n");
}

TEST_F(Protman, TestProtocolWithoutItsMacFailsToBind) {
  load("[tp]\r\nDRIVERNAME = TESTPRT$\r\nBINDINGS = nomac\r\n",
       "DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\TESTPROT.DOS\r\n");
  put_file("TESTPROT.DOS", TESTPROT_DOS);
  put_file("TPCTL.COM", TPCTL_COM);
  ASSERT_EQ(dos().drivers().size(), 2u);
  clear_out();
  auto r = run("TPCTL.COM", "BIND");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(out(), "BindAndStart 29: tp to nomac\r\n");
  clear_out();
  r = run("TPCTL.COM", "SEND 60");
  ASSERT_TRUE(r.ok()) << r.message;
  r = run("TPCTL.COM", "STATUS");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(), "module 1, bound 0, TransmitChain 08\r\nfaults 0 0 0, calls: 0 0 0 0 0 0\r\n");
}

// The test protocol's recording and split sends, over the stub MAC's
// loopback: frames come back whole and in order in the dump, however they
// were cut into immediate data and blocks.
TEST_F(Protman, TestProtocolRecordsWholeFramesAndSplitsSends) {
  load("[PROTMAN]\r\nDRIVERNAME = PROTMAN$\r\n[stub_nif]\r\nDriverName = stub$\r\n"
       "[tp]\r\nDRIVERNAME = testprt$\r\nBINDINGS = stub_nif\r\n",
       "DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\MACSTUB.DOS\r\nDEVICE=C:\\TESTPROT.DOS\r\n");
  put_file("MACSTUB.DOS", MACSTUB_DOS);
  put_file("TESTPROT.DOS", TESTPROT_DOS);
  put_file("TPCTL.COM", TPCTL_COM);
  auto tpctl = [&](const std::string& args) {
    clear_out();
    auto r = run("TPCTL.COM", args);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.exit_code, 0) << args << ": " << out();
    return out();
  };
  std::vector<std::string> frames;
  std::string file;
  for (unsigned len : {60u, 61u, 1514u}) {
    std::string f(len, '\0');
    for (unsigned i = 0; i < len; ++i) f[i] = char(i * 7 + len);
    frames.push_back(f);
    file += char(len & 0xFF);
    file += char(len >> 8);
    file += f;
  }
  put("FRAMES.BIN", file);
  EXPECT_EQ(tpctl("BIND"), "BindAndStart 00\r\n");
  EXPECT_EQ(tpctl("GEN 7 3"), "09\r\n");  // the stub serves no general request
  EXPECT_EQ(tpctl("VERDICT 1"), "00\r\n");
  struct Cut {
    const char* args;
  } cuts[] = {{"1 0"}, {"8 0"}, {"3 14"}, {"0 60"}};
  std::string want;
  for (const Cut& c : cuts) {
    EXPECT_EQ(tpctl(std::string("SENDFILE FRAMES.BIN ") + c.args), "00 00 00 \r\n") << c.args;
    for (const auto& f : frames) want += f;
  }
  tpctl("DUMP RX.BIN");
  std::string d = get("RX.BIN");
  ASSERT_GE(d.size(), 18u);
  auto u16 = [&](size_t at) { return unsigned(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8); };
  EXPECT_EQ(u16(0), 12u);  // frames
  EXPECT_EQ(u16(2), 0u);   // lost
  EXPECT_EQ(u16(4), 0u);   // no TransmitConfirm: the stub copies at once
  EXPECT_EQ(u16(12) + u16(14) + u16(16), 0u);  // no broken promises
  std::string got;
  for (size_t at = 18; at + 4 <= d.size();) {
    const unsigned size = u16(at), avail = u16(at + 2);
    EXPECT_EQ(size, avail);
    got += d.substr(at + 4, avail);
    at += 4 + avail;
  }
  EXPECT_EQ(got, want);
}

}  // namespace
