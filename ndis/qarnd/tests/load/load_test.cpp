// The driver loaded from CONFIG.SYS in the bench, with the protocol manager
// stand-in, a PROTOCOL.INI and the bench's gigabit controller on the PCI
// bus: what it prints, what it leaves resident and which vectors it holds,
// for good and failed loads, both builds, two copies, the message
// catalogue, and the DLI on INT 7Ch seen from a client program.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <vpc/fixture.h>
#include <vpc/gignic.h>
#include <vpc/pci.h>
#include <vpc/wire.h>


namespace {

constexpr int kIrq = 11;
constexpr uint8_t kIrqVector = 0x70 + kIrq - 8;

const char kBanner[] =
    "Teskor(R) Quarn(R) Ethernet Controller NDIS 2.0.1 MAC Module v8.14 (20050816)\r\n"
    "Copyright (C) the qarnd driver's authors. All rights reserved.\r\n";
const char kBanner880[] =
    "Norbel NRX-880G Gigabit Ethernet Adapter NDIS 2.0.1 MAC Module v8.11 (20050223)\r\n"
    "Copyright (C) the qarnd driver's authors. All rights reserved.\r\n";

std::string section(const std::string& name, const std::string& driver, const std::string& more = "") {
  return "[" + name + "]\r\n  DriverName = " + driver + "\r\n" + more;
}
const std::string kProtman = section("PROTMAN", "PROTMAN$");
const std::string kIni = kProtman + section("QARND_NIF", "Qarnd$");

struct Rig {
  std::string ini = kIni;
  bool protman = true;
  unsigned nics = 1;
  vpc::GigNic::Options nic{};
  std::string driver = QARND_DOS;
  std::string before;            // CONFIG.SYS lines between PROTMAN and the driver
  std::string driverLine = "DEVICE=C:\\QARND.DOS";
  unsigned copies = 1;
  int irq = kIrq;                // the adapters' interrupt line (-1: none, read as FFh)
  uint8_t secondChip = 0;        // non-zero: the chip id of the second adapter
};

class Load : public vpc::PcTest {
 protected:
  void SetUp() override {
    vpc::PcTest::SetUp();
    options().check = true;
    options().budget = 50'000'000;
  }
  void TearDown() override {
    drop();
    vpc::PcTest::TearDown();
  }
  void drop() {
    bus.reset();
    nics.clear();
    reset();
  }
  // Boots DOS with CONFIG.SYS as the setup says (withDriver false: the
  // same machine without the driver's lines) and answers the console text.
  std::string boot(const Rig& s, bool withDriver = true) {
    drop();
    put_file("PROTMAN.DOS", PROTMAN_DOS);
    put_file("QARND.DOS", s.driver);
    put("PROTOCOL.INI", s.ini);
    std::string cfg;
    if (s.protman) cfg += "DEVICE=C:\\PROTMAN.DOS\r\n";
    cfg += s.before;
    if (withDriver)
      for (unsigned i = 0; i < s.copies; ++i) cfg += s.driverLine + "\r\n";
    config(cfg);
    pc();
    bus = std::make_unique<vpc::PciBus>(machine());
    for (unsigned i = 0; i < s.nics; ++i) {
      vpc::GigNic::Options o = s.nic;
      o.mac[5] = uint8_t(o.mac[5] + 0x10 * i);
      if (i == 1 && s.secondChip) o.chip_id = s.secondChip;
      nics.push_back(std::make_unique<vpc::GigNic>(machine(), &wire, o));
      bus->add(*nics.back(), 0, uint8_t(5 + i), 0, s.irq);
    }
    dos();
    return out();
  }
  std::vector<const vpc::Dos::DriverLoad*> loads(const std::string& file = "QARND.DOS") {
    std::vector<const vpc::Dos::DriverLoad*> v;
    for (const auto& d : dos().drivers())
      if (d.path.find(file) != std::string::npos) v.push_back(&d);
    return v;
  }
  const vpc::Dos::DriverLoad& load(unsigned i = 0) {
    auto v = loads();
    EXPECT_GT(v.size(), i);
    static vpc::Dos::DriverLoad none;
    return v.size() > i ? *v[i] : none;
  }
  std::string bytes(uint32_t linear, size_t n) {
    auto m = memory(linear, n);
    return std::string(m.begin(), m.end());
  }
  // The vector's handler lies in the driver's load segment.
  bool points_into(uint8_t vec, uint16_t seg) { return dos().vectors()[vec].seg == seg; }

  vpc::Wire wire;
  std::unique_ptr<vpc::PciBus> bus;
  std::vector<std::unique_ptr<vpc::GigNic>> nics;
};

TEST_F(Load, LoadsFromConfigSysAndStaysResident) {
  std::string text = boot(Rig{});
  const auto& d = load();
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.status, 0x0100);
  ASSERT_TRUE(d.ok()) << text;
  EXPECT_EQ(text.rfind(kBanner, 0), 0u) << text;
  EXPECT_NE(text.find("Using:\r\n Gigabit Ethernet Adapter\r\n in Bus 0 Device 5. "), std::string::npos) << text;
  // The break address keeps whole paragraphs from the load segment, and
  // less than the image: the initialisation part went back to DOS.
  EXPECT_EQ(d.break_address.off, 0);
  EXPECT_EQ(d.break_address.seg, d.segment + d.kept_paras);
  EXPECT_LT(uint32_t(d.kept_paras) * 16, d.file_size);
  // The device header carries the instance name; INT 7Ch, INT 08h and the
  // adapter's vector point into the driver; the DLI's signature stands in
  // front of its entry.
  EXPECT_EQ(bytes(uint32_t(d.segment) * 16 + 10, 8), "QARND$  ");
  EXPECT_TRUE(points_into(0x7C, d.segment));
  EXPECT_TRUE(points_into(0x08, d.segment));
  EXPECT_TRUE(points_into(kIrqVector, d.segment));
  vpc::Far dli = dos().vectors()[0x7C];
  EXPECT_EQ(bytes(dli.linear() - 8, 8), "ZOMT_DLI");
  // The entry stack (INIT ran on it) kept a margin: the bytes at its
  // bottom still hold their pattern.
  const std::string image = bytes(uint32_t(d.segment) * 16, uint32_t(d.kept_paras) * 16);
  const size_t low = image.find("ENTRYSTKENTRYSTK");
  ASSERT_NE(low, std::string::npos);
  size_t untouched = 0;
  while (low + untouched < image.size() && image[low + untouched] == "ENTRYSTK"[untouched % 8]) ++untouched;
  EXPECT_GE(untouched, 512u);
  // The DLI answers on INT 7Ch. A request after INIT (a read) is answered
  // 8102h: DOS reports "not ready" (device error 2 + 19 = 21); the open
  // itself never reaches the driver.
  put_file("DLICLI.COM", DLICLI_COM);
  clear_out();
  // Entered by PUSHF and a far call, the DLI gives the caller its own
  // interrupt flag back, set or clear.
  auto r = run("DLICLI.COM", "QUERY READ QARND$ IFLAGS");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(), "query 0301 564A 01\r\nread 0 21 0\r\niflags 1 0\r\n");
}

// Loads that fail: what they print, the general-failure status, nothing
// resident, every vector as it was without the driver.
TEST_F(Load, FailedLoadTable) {
  struct Case {
    const char* what;
    Rig s;
    std::string printed;
    unsigned copy = 0;  // the load that fails (an earlier copy may stay)
  };
  Rig noProtman;
  noProtman.protman = false;
  Rig noSection;
  noSection.ini = kProtman + section("OTHER", "qarnd2$");
  Rig prefixOnly;
  prefixOnly.ini = kProtman + section("LONGER", "qarnd$x");
  Rig noAdapter;
  noAdapter.nics = 0;
  Rig noLink;
  noLink.nic.link = false;
  noLink.ini = kProtman + section("QARND_NIF", "qarnd$", "  CHECKLINK = 1\r\n");
  Rig smallHeap;
  smallHeap.driver = QSMALL_DOS;
  Rig busOnly;
  busOnly.ini = kProtman + section("QARND_NIF", "qarnd$", "  BUSNUM = 0\r\n");
  Rig tooMany;
  tooMany.ini = kProtman + section("QARND_NIF", "qarnd$", "  RECEIVE BUFFERS = 3\r\n  TRANSMIT BUFFERS = 2\r\n");
  Rig refused;  // the module name is taken: RegisterModule fails after the DLI and adapter started
  refused.ini = kProtman + section("NIF", "STUB$") + section("NIF", "qarnd$");
  refused.before = "DEVICE=C:\\MACSTUB.DOS\r\n";
  Rig searchAgain;  // a second copy may not search for link
  searchAgain.nics = 2;
  searchAgain.before = "DEVICE=C:\\QARND.DOS\r\n";
  searchAgain.ini = kProtman + section("FIRST", "qarnd$") + section("SECOND", "qarnd2$", "  CHECKLINK = 1\r\n");
  Rig farBus;  // bus 256 is no bus: not bus 0, where the adapter is
  farBus.ini = kProtman + section("QARND_NIF", "qarnd$", "  BUSNUM = 256\r\n  DEVNUM = 5\r\n");
  Rig noIrq;  // the BIOS left the interrupt line unassigned: nothing may be hooked for it
  noIrq.irq = -1;
  Rig b3rev0;  // the first revision of chip B3h is not served
  b3rev0.nic.chip_id = 0xB3;
  b3rev0.nic.revision = 0;
  const Case cases[] = {
      {"no protocol manager", noProtman, std::string(kBanner) + "  RKM0002E: Protocol Manager has not been loaded\r\n"},
      {"no section", noSection, std::string(kBanner) + "  RKM0016E: Drivername missing in PROTOCOL.INI\r\n"},
      {"a DRIVERNAME that only begins with ours", prefixOnly,
       std::string(kBanner) + "  RKM0016E: Drivername missing in PROTOCOL.INI\r\n"},
      {"no adapter", noAdapter, std::string(kBanner) + "No Controller found.\r\n"},
      {"no link", noLink, "No Controller has a link.\r\n"},
      {"too little memory", smallHeap, "Out of memory.\r\n"},
      {"bus without device", busOnly, "Please specify both the bus and device number.\r\n"},
      {"too many buffers", tooMany, "Invalid total number of rx tx buffers specified.\r\n"},
      {"RegisterModule refused", refused, "  RKM0001E: Could not register module\r\n"},
      {"link search in a second copy", searchAgain, "Cannot search for link, already loaded.\r\n", 1},
      {"a bus number past 255", farBus, "Specified Controller not found.\r\n"},
      {"no interrupt line", noIrq, "Controller I/O port config. error.\r\n"},
      {"chip B3h revision 0", b3rev0, "Module init failed.\r\n"},
  };
  options().budget = 500'000'000;  // the link search waits 127 ticks
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("MACSTUB.DOS", MACSTUB_DOS);
    boot(c.s, false);
    const std::array<vpc::Far, 256> before = dos().vectors();
    const size_t blocks = dos().mcbs().size();
    std::string text = boot(c.s);
    const auto& d = load(c.copy);
    EXPECT_EQ(d.status, 0x810C) << text << d.error;
    EXPECT_EQ(d.kept_paras, 0) << text;
    EXPECT_EQ(d.break_address.seg, d.segment);
    EXPECT_EQ(d.break_address.off, 0);
    EXPECT_NE(text.find(c.printed), std::string::npos) << text;
    EXPECT_EQ(dos().mcbs().size(), blocks);
    const std::array<vpc::Far, 256> after = dos().vectors();
    for (unsigned v = 0; v < 256; ++v)
      EXPECT_TRUE(after[v].seg == before[v].seg && after[v].off == before[v].off) << "vector " << std::hex << v;
  }
}

// The most buffers PROTOCOL.INI may ask for fit the resident heap; more
// buffers keep more resident.
TEST_F(Load, TheLargestBufferSetFitsTheHeap) {
  Rig s;
  s.ini = kProtman + section("QARND_NIF", "qarnd$", "  RECEIVE BUFFERS = 3\r\n  TRANSMIT BUFFERS = 1\r\n");
  std::string text = boot(s);
  ASSERT_TRUE(load().ok()) << text;
  const uint16_t four = load().kept_paras;
  s.ini = kProtman + section("QARND_NIF", "qarnd$", "  RECEIVE BUFFERS = 1\r\n  TRANSMIT BUFFERS = 1\r\n");
  text = boot(s);
  ASSERT_TRUE(load().ok()) << text;
  EXPECT_GE(four - load().kept_paras, 2 * (1528 + 24) / 16);
}

// Keyword problems are warnings: the load goes on.
TEST_F(Load, BadKeywordValuesWarnAndTheLoadGoesOn) {
  Rig s;
  s.ini = kProtman + section("QARND_NIF", "qarnd$",
                             "  TOPOLOGY = ETHERNET\r\n  FIX = \"12\"\r\n  NETADDRESS = \"01005E000001\"\r\n"
                             "  FIX = 1\r\n");
  std::string text = boot(s);
  EXPECT_TRUE(load().ok()) << text;
  EXPECT_EQ(text.rfind(std::string(kBanner) +
                           "  RKM0004W: Unknown keyword TOPOLOGY\r\n"
                           "  RKM0006W: Illegal value for keyword FIX -- using default\r\n"
                           "  RKM0005W: Keyword FIX repeated\r\n"
                           "  RKM0009W: NETADDRESS must not be multicast\r\n",
                       0),
            0u)
      << text;
}

// The catalogue beside the driver (here C:\NET\): the shipped one says
// what the built-in table says; a changed one is believed, letter and
// text; a broken or missing one, or an entry with a NUL byte, leaves the
// built-in text.
TEST_F(Load, MessageCatalogueTable) {
  const std::string shipped = read_host(QARND_RKM_MSG);
  ASSERT_GT(shipped.size(), 0x1Fu + 2 * 27);
  // Message 4's entry, edited in place: severity I, and text of the same
  // length.
  std::string edited = shipped;
  const size_t at4 = uint8_t(shipped[0x1F + 6]) | uint8_t(shipped[0x1F + 7]) << 8;
  ASSERT_EQ(shipped.substr(at4, 17), "WUnknown keyword ");
  edited.replace(at4, 17, "IStrange keyword ");
  std::string badMagic = shipped;
  badMagic[0] ^= 0x20;
  // A NUL for the letter, and one inside the text: the entry cannot be
  // printed as it stands.
  std::string nulLetter = shipped;
  nulLetter[at4] = '\0';
  std::string nulText = shipped;
  nulText[at4 + 3] = '\0';
  struct Case {
    const char* what;
    bool present;
    std::string file;
    std::string line;
  } cases[] = {
      {"missing", false, "", "  RKM0004W: Unknown keyword TOPOLOGY\r\n"},
      {"shipped", true, shipped, "  RKM0004W: Unknown keyword TOPOLOGY\r\n"},
      {"edited", true, edited, "  RKM0004I: Strange keyword TOPOLOGY\r\n"},
      {"cut short", true, shipped.substr(0, 0x20), "  RKM0004W: Unknown keyword TOPOLOGY\r\n"},
      {"wrong magic", true, badMagic, "  RKM0004W: Unknown keyword TOPOLOGY\r\n"},
      {"a NUL for the letter", true, nulLetter, "  RKM0004W: Unknown keyword TOPOLOGY\r\n"},
      {"a NUL in the text", true, nulText, "  RKM0004W: Unknown keyword TOPOLOGY\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mkdir("NET");
    std::filesystem::remove(path("NET/RKM.MSG"));
    if (c.present) put("NET/RKM.MSG", c.file);
    put("NET/QARND.DOS", read_host(QARND_DOS));
    // (no controller: the load stops right after the keywords, which
    // keeps the table quick)
    Rig s;
    s.nics = 0;
    s.driverLine = "DEVICE=C:\\NET\\QARND.DOS /X";
    s.ini = kProtman + section("QARND_NIF", "qarnd$", "  TOPOLOGY = ETHERNET\r\n");
    std::string text = boot(s);
    EXPECT_EQ(text, std::string(kBanner) + c.line + "No Controller found.\r\n");
    EXPECT_EQ(loads("NET\\QARND.DOS").size(), 1u);
  }
}

// NDISREVISION 2.0.2 makes the banner's revision 2.0.2 (no controller
// here: the load stops after the banner).
TEST_F(Load, BannerFollowsTheNdisRevision) {
  struct Case {
    const char* value;
    std::string banner;
  } cases[] = {
      {"\"2.0.2\"", "Teskor(R) Quarn(R) Ethernet Controller NDIS 2.0.2 MAC Module v8.14 (20050816)\r\n"},
      {"\"2.0.1\"", "Teskor(R) Quarn(R) Ethernet Controller NDIS 2.0.1 MAC Module v8.14 (20050816)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Rig s;
    s.nics = 0;
    s.ini = kProtman + section("QARND_NIF", "qarnd$", std::string("  NDISREVISION = ") + c.value + "\r\n");
    EXPECT_EQ(boot(s).rfind(c.banner, 0), 0u) << out();
  }
}

// nrx880: its own banner, name and PCI identities.
TEST_F(Load, BothBuildsWithTheirOwnIdentities) {
  struct Case {
    const char* what;
    std::string driver, drivername;
    vpc::GigNic::Options nic;
    bool loads;
    std::string printed, device;
  } cases[] = {
      {"qarnd on its controller", QARND_DOS, "qarnd$", vpc::GigNic::Options{}, true, kBanner, "QARND$  "},
      {"nrx880 on its controller", NRX880_DOS, "NRX880$", vpc::GigNic::Options::oem(), true, kBanner880, "NRX880$ "},
      {"nrx880 on qarnd's controller", NRX880_DOS, "nrx880$", vpc::GigNic::Options{}, false,
       std::string(kBanner880) + "No Controller found.\r\n", ""},
      {"qarnd on nrx880's controller", QARND_DOS, "qarnd$", vpc::GigNic::Options::oem(), false,
       std::string(kBanner) + "No Controller found.\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig s;
    s.driver = c.driver;
    s.nic = c.nic;
    s.ini = kProtman + section("NIF", c.drivername);
    std::string text = boot(s);
    const auto& d = load();
    EXPECT_EQ(d.ok(), c.loads) << text;
    EXPECT_EQ(text.rfind(c.printed, 0), 0u) << text;
    if (c.loads) {
      EXPECT_EQ(bytes(uint32_t(d.segment) * 16 + 10, 8), c.device);
    }
  }
}

// Two copies on two adapters, in both builds: the second runs under the
// instance name with the digit 2, reads only its own section (DRIVERNAME
// in another letter case), takes the other adapter and leaves INT 7Ch to
// the first.
TEST_F(Load, TwoCopiesOnTwoAdapters) {
  struct Case {
    const char* what;
    std::string driver, first, second, device1, device2;
    vpc::GigNic::Options nic;
  } cases[] = {
      {"qarnd", QARND_DOS, "qarnd$", "QARND2$", "QARND$  ", "QARND2$ ", vpc::GigNic::Options{}},
      {"nrx880", NRX880_DOS, "nrx880$", "Nrx8802$", "NRX880$ ", "NRX8802$", vpc::GigNic::Options::oem()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig s;
    s.driver = c.driver;
    s.nic = c.nic;
    s.nics = 2;
    s.copies = 2;
    s.ini = kProtman + section("FIRST", c.first) + section("SECOND", c.second);
    std::string text = boot(s);
    const auto& a = load(0);
    const auto& b = load(1);
    ASSERT_TRUE(a.ok()) << text;
    ASSERT_TRUE(b.ok()) << text;
    EXPECT_EQ(bytes(uint32_t(a.segment) * 16 + 10, 8), c.device1);
    EXPECT_EQ(bytes(uint32_t(b.segment) * 16 + 10, 8), c.device2);
    EXPECT_NE(text.find("in Bus 0 Device 5."), std::string::npos) << text;
    EXPECT_NE(text.find("in Bus 0 Device 6."), std::string::npos) << text;
    EXPECT_TRUE(points_into(0x7C, a.segment));
    EXPECT_TRUE(points_into(0x08, b.segment));  // the last timer hook is the second copy's
  }
}

// A first- and a second-generation adapter in one PC, under two copies of
// the driver.
TEST_F(Load, TwoCopiesOnAFirstAndASecondGenerationAdapter) {
  Rig s;
  s.nics = 2;
  s.copies = 2;
  s.secondChip = 0xB6;
  s.ini = kProtman + section("FIRST", "qarnd$") + section("SECOND", "qarnd2$");
  std::string text = boot(s);
  const auto& a = load(0);
  const auto& b = load(1);
  ASSERT_TRUE(a.ok()) << text;
  ASSERT_TRUE(b.ok()) << text;
  EXPECT_NE(text.find("in Bus 0 Device 5."), std::string::npos) << text;
  EXPECT_NE(text.find("in Bus 0 Device 6."), std::string::npos) << text;
  EXPECT_EQ(nics[0]->reg_read(0x00C, 4), 0xAF036104u) << "first generation: its served sources at rest";
  EXPECT_EQ(nics[1]->reg_read(0x00C, 4), 0xEF000000u) << "second generation: its served sources";
}

// A third copy with both adapters taken finds none: it never takes an
// adapter that another copy drives, the first's or the second's.
TEST_F(Load, AThirdCopyTakesNoAdapterInUse) {
  Rig s;
  s.nics = 2;
  s.copies = 3;
  s.ini = kProtman + section("FIRST", "qarnd$") + section("SECOND", "qarnd2$") + section("THIRD", "qarnd3$");
  std::string text = boot(s);
  EXPECT_TRUE(load(0).ok());
  EXPECT_TRUE(load(1).ok());
  EXPECT_FALSE(load(2).ok()) << text;
  EXPECT_NE(text.find("No Controller found."), std::string::npos) << text;
}

// Uninstall through INT 7Ch: refused while another program has hooked
// INT 7Ch or the adapter's vector after the driver (nothing changes);
// allowed otherwise, and then the vectors are the ones before.
TEST_F(Load, DliUninstallAndTheVectorsHookedAgain) {
  put_file("DLICLI.COM", DLICLI_COM);
  struct Case {
    const char* what;
    std::string hook;
    std::string answer;
  } cases[] = {
      {"nobody hooked", "", "uninstall 0000\r\n"},
      {"INT 7Ch hooked again", "HOOK 7C", "uninstall C7FF\r\n"},
      {"the adapter's vector hooked again", "HOOK 73", "uninstall CAFF\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boot(Rig{});
    const auto& d = load();
    ASSERT_TRUE(d.ok());
    if (!c.hook.empty()) {
      ASSERT_TRUE(run("DLICLI.COM", c.hook).ok());
    }
    const std::array<vpc::Far, 256> hooked = dos().vectors();
    clear_out();
    auto r = run("DLICLI.COM", "UNINSTALL");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(out(), c.answer);
    const std::array<vpc::Far, 256> after = dos().vectors();
    if (c.hook.empty()) {
      EXPECT_NE(after[0x7C].seg, d.segment);
      EXPECT_NE(after[kIrqVector].seg, d.segment);
    } else {
      for (unsigned v = 0; v < 256; ++v)
        EXPECT_TRUE(after[v].seg == hooked[v].seg && after[v].off == hooked[v].off) << "vector " << std::hex << v;
    }
  }
}

}  // namespace
