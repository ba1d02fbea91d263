// The kit's drivers loaded from CONFIG.SYS in the bench with the protocol
// manager stand-in: what they print and that a failed load leaves nothing
// resident, registered or hooked.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <vpc/fixture.h>
#include <vpc/pci.h>

namespace {

struct Driver {
  const char* file;
  const char* path;
  const char* instance;
  const char* banner;
  uint16_t vendor, device;
};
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

std::string section(const std::string& name, const std::string& driver, const std::string& more = "") {
  return "[" + name + "]\r\n  DriverName = " + driver + "\r\n" + more;
}

class KitLoad : public vpc::PcTest {
 protected:
  void SetUp() override {
    vpc::PcTest::SetUp();
    options().check = true;
    options().budget = 200'000'000;
  }
  void TearDown() override {
    bus.reset();
    reset();
    cards_.clear();
    vpc::PcTest::TearDown();
  }
  std::string boot(const Driver& d, const std::string& ini, bool protman, bool withDriver, unsigned cards = 0) {
    bus.reset();
    reset();
    put_file("PROTMAN.DOS", PROTMAN_DOS);
    put_file(d.file, d.path);
    put("PROTOCOL.INI", ini);
    std::string cfg;
    if (protman) cfg += "DEVICE=C:\\PROTMAN.DOS\r\n";
    if (withDriver) cfg += std::string("DEVICE=C:\\") + d.file + "\r\n";
    config(cfg);
    keys(" ");
    pc();
    bus = std::make_unique<vpc::PciBus>(machine());
    // Cards without a register model: enough for discovery and the
    // checks that come before the chip is touched.
    cards_.clear();
    for (unsigned i = 0; i < cards; ++i) {
      cards_.push_back(std::make_unique<vpc::PciFunction>(d.vendor, d.device, 0x020000, 0x41));
      cards_.back()->set_bar(0, {256, true});
      cards_.back()->set_interrupt_pin(1);
      bus->add(*cards_.back(), 0, uint8_t(6 + i), 0, 11);
    }
    dos();
    return out();
  }
  const vpc::Dos::DriverLoad* load(const Driver& d) {
    for (const auto& l : dos().drivers())
      if (l.path.find(d.file) != std::string::npos) return &l;
    return nullptr;
  }
  std::unique_ptr<vpc::PciBus> bus;
  std::vector<std::unique_ptr<vpc::PciFunction>> cards_;
};

TEST_F(KitLoad, AFailedLoadPrintsWhyAndLeavesNothing) {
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
      if (c.name && std::string(c.name) == "x") name = std::string(d.instance) + "x";
      const std::string ini = section("PROTMAN", "PROTMAN$") + section("NIC", name, c.more);
      boot(d, ini, c.protman, false, c.cards);
      const std::array<vpc::Far, 256> before = dos().vectors();
      const size_t blocks = dos().mcbs().size();
      std::string text = boot(d, ini, c.protman, true, c.cards);
      const auto* l = load(d);
      ASSERT_NE(l, nullptr) << text;
      EXPECT_EQ(l->status, 0x810C) << text << l->error;
      EXPECT_EQ(l->kept_paras, 0) << text;
      EXPECT_EQ(text.rfind(d.banner, 0), 0u) << text;
      EXPECT_NE(text.find(c.printed), std::string::npos) << text;
      EXPECT_EQ(dos().mcbs().size(), blocks);
      const std::array<vpc::Far, 256> after = dos().vectors();
      for (unsigned v = 0; v < 256; ++v)
        EXPECT_TRUE(after[v].seg == before[v].seg && after[v].off == before[v].off) << "vector " << std::hex << v;
    }
  }
}

}  // namespace
