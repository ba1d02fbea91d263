// The kit's drivers loaded from CONFIG.SYS in the bench with the protocol
// manager stand-in: what they print and that a failed load leaves nothing
// resident, registered or hooked.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/loadcheck.h>
#include <testsupport/loadrig.h>
#include <vpc/fixture.h>
#include <vpc/gignic.h>
#include <vpc/pci.h>
#include <vpc/vds.h>

namespace {

// Boots virtual PCs from generated CONFIG.SYS and PROTOCOL.INI files and checks what the driver
// loads print, which status they return and what they leave behind. KitLoad walks kDrivers against
// a table of failing set-ups, booting each one first without the driver for a baseline and then
// with it. The KitSelect tests assemble QMX12C machines step by step: files and configuration,
// then the PC, the bus and its cards, and DOS last, because drivers run while DOS starts and must
// find the hardware in place. Load records, memory and interrupt vectors are then read back from
// that DOS.
struct Driver {
  const char* file;
  const char* path;
  const char* instance;
  const char* banner;
  uint16_t vendor, device;
};
// An entry exists only when the build defines the path of that driver's image. The vendor and
// device numbers must match what the driver searches the PCI bus for, since boot() gives them to
// the cards it plugs in.
const Driver kDrivers[] = {
#ifdef KELGN2_DOS
    {"KELGN2.DOS", KELGN2_DOS, "KELGN2$", "NDIS 2.0.1 Driver for Orvex ZR4400 Gigabit Ethernet Adapter", 0x13F0, 0x1021},
#endif
#ifdef KELFN2_DOS
    {"KELFN2.DOS", KELFN2_DOS, "KELFN2$", "NDIS 2.0.1 Driver for Orvex ZR440 10/100 Fast Ethernet Adapter", 0x13F0, 0x0201},
#endif
#ifdef QMX12C_DOS
    {"QMX12C.DOS", QMX12C_DOS, "QMX12C$", "NDIS 2.0.1 Driver for TALVOR  QMX4412C    Fast PCI Ethernet Adapter ", 0x1516,
     0x0800},
#endif
};

using netdrv::section;

class KitLoad : public netdrv::LoadRig {
 protected:
  void SetUp() override {
    LoadRig::SetUp();
    options().budget = 200'000'000;
  }
  // Sets the PC, bus and DOS up anew on each call and returns the screen text. Copy anything
  // needed from dos() before calling it again. With withDriver false the same machine comes up
  // without the driver under test, which gives the baseline.
  std::string boot(const Driver& d, const std::string& ini, bool protman, bool withDriver, unsigned ncards = 0) {
    stage(PROTMAN_DOS, d.file, d.path, ini, protman, withDriver);
    // The key is queued ahead of time because some failures stop at "Press any key to continue..."
    // while CONFIG.SYS is being processed, when the test has no chance to type.
    keys(" ");
    pc();
    new_bus();
    // Cards without a register model: enough for discovery and the
    // checks that come before the chip is touched.
    plug_bare(ncards, d.vendor, d.device, 0x41);
    dos();
    return out();
  }
  const vpc::Dos::DriverLoad* load(const Driver& d) { return LoadRig::load(d.file); }
};

TEST_F(KitLoad, AFailedLoadPrintsWhyAndLeavesNothing) {
  // With an empty table the loop below would run no case and the test would pass without checking
  // a driver.
  ASSERT_FALSE(std::empty(kDrivers));
  for (const Driver& d : kDrivers) {
    SCOPED_TRACE(d.file);
    struct Case {
      const char* what;
      bool protman;
      unsigned cards;
      std::string more;  // keywords of the driver's section
      std::string printed;
      const char* name = nullptr;  // the section's DRIVERNAME (default: the instance name)
    };
    // The rows also pin the order of the driver's checks. With neither a card nor a protocol
    // manager the missing card is reported, so the bus is searched before PROTMAN$ is opened. The
    // section and keyword rows therefore need at least one card and the protocol manager to get as
    // far as their own error.
    const Case cases[] = {
        {"no adapter", true, 0, "", "Error: Could not find any lan card!\r\n\aPress any key to continue...\r\n"},
        {"no adapter and no protocol manager", false, 0, "", "Error: Could not find any lan card!\r\n"},
        {"no protocol manager", false, 1, "", "!! Cannot open PROTMAN$\r\n"},
        {"no section", true, 1, "", "!! My DRIVERNAME not in PROTOCOL.INI\r\n", "OTHER$"},
        {"a DRIVERNAME that only begins with ours", true, 1, "", "!! My DRIVERNAME not in PROTOCOL.INI\r\n", "x"},
        {"an unknown keyword", true, 1, "  SPEED = 100\r\n", "!! Unknown Keyword in PROTOCOL.INI\r\n"},
        {"NODEADDRESS without apostrophes", true, 1, "  NODEADDRESS = \"001122334455\"\r\n",
         "!! SYNTAX ERROR: SelectCardID = 'xxxxxxxxxxxx'\r\n"},
        {"NODEADDRESS of 11 digits", true, 1, "  NODEADDRESS = \"'00112233445'\"\r\n",
         "!! SYNTAX ERROR: SelectCardID = 'xxxxxxxxxxxx'\r\n"},
        {"NODEADDRESS of no card", true, 2, "  NODEADDRESS = \"'00a0c9112233'\"\r\n",
         "Error: The specified card with ID '00A0C9112233' is absent or bound!\r\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::string name = c.name ? std::string(c.name) : std::string(d.instance);
      // "x" is a marker, not a name: it appends an x to the instance name, so KELGN2$ becomes
      // KELGN2$x. A driver comparing only the length of its own name would take that section for
      // its own.
      if (c.name && std::string(c.name) == "x") name = std::string(d.instance) + "x";
      const std::string ini = section("PROTMAN", "PROTMAN$") + section("NIC", name, c.more);
      boot(d, ini, c.protman, false, c.cards);
      // The baseline has to be captured here, before the second boot replaces the machine it
      // describes. Both boots use the same ini text and cards, so a difference can be put down to
      // the driver.
      const netdrv::Untouched before = netdrv::untouched(dos());
      std::string text = boot(d, ini, c.protman, true, c.cards);
      const auto* l = load(d);
      // A null record means DOS has no load of this file to show; stopping here keeps the
      // dereference below valid.
      ASSERT_NE(l, nullptr) << text;
      netdrv::expect_failed_leaving(dos(), *l, before, text);
      // Searching backwards from position 0 can match only at the very start, so the banner must
      // be the first thing on the screen, ahead of the error.
      EXPECT_EQ(text.rfind(d.banner, 0), 0u) << text;
      EXPECT_NE(text.find(c.printed), std::string::npos) << text;
    }
  }
}

}  // namespace

namespace {

// A QMX4412C card that answers only its station address (QMX12C reads it
// at 00h and 04h), 00-A0-C9-11-22-last.
std::unique_ptr<vpc::PciFunction> address_only_card(uint8_t last) {
  // The ids are those of the QMX12C entry in kDrivers. Only the last address byte varies, which is
  // how the tests tell the cards apart in the printed ID.
  return std::make_unique<netdrv::AddressOnlyCard>(0x1516, 0x0800, std::array<uint8_t, 6>{0x00, 0xA0, 0xC9, 0x11, 0x22, last});
}

using KitSelect = netdrv::LoadRig;

#ifdef QMX12C_DOS
// Four loads compete for three cards. The second section spells its DRIVERNAME in lower case and
// must still be found, and it asks for the last card by address, so cards are not simply handed
// out in bus order.
TEST_F(KitSelect, ThreeCardsInstanceNamesAndNodeAddress) {
  put_file("PROTMAN.DOS", PROTMAN_DOS);
  put_file("QMX12C.DOS", QMX12C_DOS);
  put("PROTOCOL.INI", section("PROTMAN", "PROTMAN$") + section("FIRST", "QMX12C$") +
                          section("SECOND", "qmx12c2$", "  NODEADDRESS = \"'00A0C9112203'\"\r\n") +
                          section("THIRD", "QMX12C3$") + section("FOURTH", "QMX12C4$"));
  config("DEVICE=C:\\PROTMAN.DOS\r\n"
         "DEVICE=C:\\QMX12C.DOS\r\nDEVICE=C:\\QMX12C.DOS\r\nDEVICE=C:\\QMX12C.DOS\r\nDEVICE=C:\\QMX12C.DOS\r\n");
  keys(" ");
  pc();
  bus = std::make_unique<vpc::PciBus>(machine());
  for (uint8_t i = 1; i <= 3; ++i) {
    cards.push_back(address_only_card(i));
    bus->add(*cards.back(), 0, uint8_t(4 + i), 0, 11);
  }
  dos();
  std::string text = out();
  std::vector<const vpc::Dos::DriverLoad*> loads;
  // The protocol manager is in the same list, so the loads are picked by path. The pointers refer
  // to DOS's own records and hold only as long as that DOS does.
  for (const auto& d : dos().drivers())
    if (d.path.find("QMX12C") != std::string::npos) loads.push_back(&d);
  ASSERT_EQ(loads.size(), 4u) << text;
  const char* names[3] = {"QMX12C$ ", "QMX12C2$", "QMX12C3$"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(loads[size_t(i)]->status, 0x0100) << i << text;
    ASSERT_TRUE(loads[size_t(i)]->ok()) << i << text;
    // A DOS device header keeps its name at offset 10, after the link, attribute and two entry
    // fields (4 + 2 + 2 + 2 bytes). The name is eight characters padded with blanks, hence the
    // trailing blank in "QMX12C$ ".
    EXPECT_EQ(mem_string(uint32_t(loads[size_t(i)]->segment) * 16 + 10, 8), names[i]);
  }
  // The second instance takes the card of the address it names (the
  // third); the third instance the one left.
  size_t a = text.find("ID=00:A0:C9:11:22:01");
  size_t b = text.find("ID=00:A0:C9:11:22:03");
  size_t c = text.find("ID=00:A0:C9:11:22:02");
  EXPECT_NE(a, std::string::npos) << text;
  EXPECT_LT(a, b) << text;
  EXPECT_LT(b, c) << text;
  EXPECT_NE(text.find("Line Speed= 100M, FullDuplex Function=Disable\r\n\nWARNING: The cable might be disconnected on the board.\r\n\n"),
            std::string::npos)
      << text;
  // The private stack holds its pattern (filled once INIT was done with it).
  std::string image = mem_string(uint32_t(loads[0]->segment) * 16, 0x8000);
  // The length is spelled out because the pattern contains zero bytes, at which a plain C string
  // would end. Three times eight bytes is 24, the last being the literal's own terminator.
  EXPECT_NE(image.find(std::string("<Stack>\0<Stack>\0<Stack>", 24)), std::string::npos);
  // In a DOS driver status 0100h is done, and 810Ch adds the error bit and code 0Ch, general
  // failure. The fourth load finds cards but none free, which has a message of its own, and it
  // keeps no memory.
  EXPECT_EQ(loads[3]->status, 0x810C);
  EXPECT_EQ(loads[3]->kept_paras, 0);
  EXPECT_NE(text.find("Error: Could not find any free lan card!\r\n"), std::string::npos) << text;
}
#endif

#ifdef QMX12C_DOS
// The test protocol binds to the driver: Bind hooks the adapter's line;
// general requests and a frame sent reach the chip layer.
TEST_F(KitSelect, BoundByTheTestProtocol) {
  put_file("PROTMAN.DOS", PROTMAN_DOS);
  put_file("QMX12C.DOS", QMX12C_DOS);
  put_file("TESTPROT.DOS", TESTPROT_DOS);
  put_file("TPCTL.COM", TPCTL_COM);
  put("PROTOCOL.INI", section("PROTMAN", "PROTMAN$") + section("NIF", "QMX12C$") +
                          "[tp]\r\n  DriverName = TESTPRT$\r\n  Bindings = NIF\r\n");
  config("DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\QMX12C.DOS\r\nDEVICE=C:\\TESTPROT.DOS\r\n");
  pc();
  bus = std::make_unique<vpc::PciBus>(machine());
  cards.push_back(address_only_card(1));
  bus->add(*cards.back(), 0, 5, 0, 11);
  dos();
  for (const auto& d : dos().drivers()) ASSERT_EQ(d.status, 0x0100) << d.path << out();
  uint16_t seg = 0;
  for (const auto& d : dos().drivers())
    if (d.path.find("QMX12C") != std::string::npos) seg = d.segment;
  const vpc::Far before = dos().vectors()[0x73];
  EXPECT_NE(before.seg, seg);
  // Clears the screen text first, so the result holds only what this one command printed.
  auto tpctl = [&](const std::string& args) {
    clear_out();
    auto r = run("TPCTL.COM", args);
    EXPECT_TRUE(r.ok()) << r.message;
    return out();
  };
  EXPECT_EQ(tpctl("BIND"), "BindAndStart 00\r\n");
  EXPECT_EQ(dos().vectors()[0x73].seg, seg);
  EXPECT_NE(tpctl("STATUS").find("bound 1 to NIF"), std::string::npos);
  EXPECT_EQ(tpctl("GEN 15 0"), "08\r\n");
  EXPECT_EQ(tpctl("GEN 13 0"), "09\r\n");
  // The order matters: the first request opens the adapter and answers 00, and only because it is
  // then open does the repeat answer 08.
  EXPECT_EQ(tpctl("GEN 4 0"), "00\r\n");
  EXPECT_EQ(tpctl("GEN 4 0"), "08\r\n");  // open already
  EXPECT_EQ(tpctl("SEND 60"), "");
  tpctl("INDOFF");
  tpctl("INDON");
  tpctl("GEN 11 0");
  // Every entry left the protocol's registers, stack and interrupt flag as
  // they were.
  std::string st = tpctl("STATUS");
  EXPECT_NE(st.find("TransmitChain 00"), std::string::npos) << st;
  EXPECT_NE(st.find("faults 0 0 0"), std::string::npos) << st;
}
#endif

#if defined(QMX12C_DOS) && defined(QARND_DOS)
// A kit driver and qarnd in one PC, each on its own chip and line.
TEST_F(KitSelect, WithQarndOnAnotherChip) {
  put_file("PROTMAN.DOS", PROTMAN_DOS);
  put_file("QMX12C.DOS", QMX12C_DOS);
  put_file("QARND.DOS", QARND_DOS);
  put("PROTOCOL.INI", section("PROTMAN", "PROTMAN$") + section("QARND_NIF", "qarnd$") + section("NIF", "QMX12C$"));
  config("DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\QARND.DOS\r\nDEVICE=C:\\QMX12C.DOS\r\n");
  pc();
  bus = std::make_unique<vpc::PciBus>(machine());
  vpc::GigNic nic(machine(), nullptr, vpc::GigNic::Options{});
  bus->add(nic, 0, 5, 0, 11);
  cards.push_back(address_only_card(7));
  bus->add(*cards.back(), 0, 6, 0, 10);
  dos();
  std::string text = out();
  unsigned loaded = 0;
  for (const auto& d : dos().drivers()) {
    EXPECT_EQ(d.status, 0x0100) << d.path << text;
    loaded += d.ok();
  }
  EXPECT_EQ(loaded, 3u) << text;
  EXPECT_NE(text.find("IRQ=0A, ID=00:A0:C9:11:22:07"), std::string::npos) << text;
  // The bus belongs to the fixture and would outlive the local nic it refers to, so it goes first.
  bus.reset();
}
#endif

#ifdef QMX12C_DOS
// RegisterModule refused (the section's name is another module's): the load
// fails with nothing registered or hooked and the DMA regions unlocked.
TEST_F(KitSelect, RefusedRegistrationGivesEverythingBack) {
  put_file("PROTMAN.DOS", PROTMAN_DOS);
  put_file("MACSTUB.DOS", MACSTUB_DOS);
  put_file("QMX12C.DOS", QMX12C_DOS);
  // Both sections are called NIF. MACSTUB loads first and registers under that name, so QMX12C
  // finds its own section by DRIVERNAME but is refused when it registers.
  put("PROTOCOL.INI", section("PROTMAN", "PROTMAN$") + section("NIF", "STUB$") + section("NIF", "QMX12C$"));
  config("DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\MACSTUB.DOS\r\nDEVICE=C:\\QMX12C.DOS\r\n");
  keys(" ");
  pc();
  bus = std::make_unique<vpc::PciBus>(machine());
  vpc::Vds vds(machine(), {.phys_offset = 0x01000000});
  bus->attach_vds(&vds);
  cards.push_back(address_only_card(1));
  bus->add(*cards.back(), 0, 5, 0, 11);
  dos();
  std::string text = out();
  const vpc::Dos::DriverLoad* l = nullptr;
  for (const auto& d : dos().drivers())
    if (d.path.find("QMX12C") != std::string::npos) l = &d;
  ASSERT_NE(l, nullptr) << text;
  EXPECT_EQ(l->status, 0x810C) << text;
  EXPECT_EQ(l->kept_paras, 0);
  EXPECT_NE(text.find("Press any key to continue...\r\n"), std::string::npos) << text;
  // Checking both counts shows that the load got as far as locking its two regions; equal counts
  // alone would also hold if it had locked nothing.
  EXPECT_EQ(vds.locks(), 2u);
  EXPECT_EQ(vds.unlocks(), 2u);
  // The range takes in the hardware vectors of both interrupt controllers, 08h to 0Fh and 70h to
  // 77h, and those between them.
  for (unsigned v = 0x08; v < 0x78; ++v)
    if (dos().vectors()[v].seg == l->segment) ADD_FAILURE() << "vector " << std::hex << v << " still ours";
  // vds is a local and is destroyed before the fixture's bus, so the bus must let go of it here.
  bus->attach_vds(nullptr);
  bus.reset();
}
#endif

}  // namespace
