// The framework's drivers loaded from CONFIG.SYS in the bench with the
// protocol manager stand-in: what a failed load prints, and that it leaves
// nothing resident, registered or hooked.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/loadcheck.h>
#include <testsupport/loadrig.h>
#include <vpc/fixture.h>
#include <vpc/pci.h>

namespace {

// Boots a bench PC whose CONFIG.SYS loads the driver files, and judges each load by the printed
// text, the returned status and what stays in memory. Files and keys are staged first, then come
// the machine, the bus and the cards, and dos runs last so that the drivers find the cards in
// place. The fixtures differ mainly in their cards: those of FwLoad have no chip behind them, so
// that the load fails, while the others answer just enough registers for a load to succeed.
struct Driver {
  const char* file;
  const char* path;
  const char* driverName;
  const char* failed;
  uint16_t device;
};
// An entry exists when the build defines the path of that driver; the first assertion of the test
// below catches a build with neither.
const Driver kDrivers[] = {
#ifdef PORVD_DOS
    {"PORVD.DOS", PORVD_DOS, "PORVD$", "Network driver (V2.2) installation failed", 0x8029},
#endif
#ifdef VQGBND_DOS
    {"VQGBND.DOS", VQGBND_DOS, "VQGBND$", "Ethernet Adapter driver (V1.12) [2006/02/10] installation failed", 0x8169},
#endif
};

using netdrv::section;

// The machine of every test here: a PC with a PCI bus and the cards a
// test plugs in.
using BenchLoad = netdrv::LoadRig;

class FwLoad : public BenchLoad {
 protected:
  // With withDriver false the same setup boots as the baseline to which a failed load is compared.
  std::string boot(const Driver& d, const std::string& ini, bool protman, const std::string& args, unsigned ncards,
                   bool withDriver = true) {
    stage(PROTMAN_DOS, d.file, d.path, ini, protman, withDriver, args);
    // The key comes after the prompt (the driver flushes the keyboard first).
    keys("{wait 120s} ");
    pc();
    new_bus();
    // Cards without a register model: discovery finds them, the chip
    // layer finds no chip behind them.
    plug_bare(ncards, 0x10EC, d.device, 0x10);
    dos();
    return out();
  }
  const vpc::Dos::DriverLoad* load(const Driver& d) { return LoadRig::load(d.file); }
};

TEST_F(FwLoad, AFailedLoadPrintsWhyAndLeavesNothing) {
  ASSERT_FALSE(std::empty(kDrivers));
  for (const Driver& d : kDrivers) {
    SCOPED_TRACE(d.file);
    struct Case {
      const char* what;
      bool protman;
      unsigned cards;
      std::string args;
      std::string more;
      std::string printed;
      // Null stands for the driver's own name; OTHER$ gives a PROTOCOL.INI in which no section
      // belongs to the driver.
      const char* name = nullptr;
    };
    const std::string serious = " Serious internal error !\r\n\n";
    const Case cases[] = {
        {"no adapter", true, 0, "", "", serious},
        {"no protocol manager", false, 1, "", "", serious},
        {"a stray argument", true, 1, " /X", "", "err1"},
        {"no section", true, 1, "", "", "not found", "OTHER$"},
        {"two cards and no keywords", true, 2, "", "", "Can not find [BUSNO] [DEVICENO]"},
        {"two cards, bus and device of neither", true, 2, "", "  BUSNO = 0\r\n  DEVICENO = 3\r\n", "comparing......"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::string name = c.name ? c.name : d.driverName;
      const std::string ini = section("PROTMAN", "PROTMAN$") + section("NIC", name, c.more);
      boot(d, ini, c.protman, c.args, c.cards, false);
      // The snapshot must be taken before the next boot, which sets the machine up again.
      const netdrv::Untouched before = netdrv::untouched(dos());
      std::string text = boot(d, ini, c.protman, c.args, c.cards);
      const auto* l = load(d);
      ASSERT_NE(l, nullptr) << text;
      netdrv::expect_failed_leaving(dos(), *l, before, text);
      EXPECT_NE(text.find(d.failed), std::string::npos) << text;
      const bool porvd = std::string(d.file) == "PORVD.DOS";
      // The two drivers word this one failure differently: VQGBND prints err1 and PORVD a
      // sentence. The other texts are common to both.
      const std::string want = porvd && c.printed == "err1" ? "A bad argument" : c.printed;
      EXPECT_NE(text.find(want), std::string::npos) << text;
      EXPECT_NE(text.find("Hit any key to continue..."), std::string::npos) << text;
    }
  }
}

}  // namespace

namespace {

// A card that answers only its command register (the presence test reads
// back what it wrote); every other register reads as all ones.
class PresenceCard : public vpc::PciFunction {
 public:
  PresenceCard() : vpc::PciFunction(0x10EC, 0x8029, 0x020000, 0x10) {
    set_bar(0, {32, true});
    set_interrupt_pin(1);
  }

 protected:
  uint32_t io_read(int, uint32_t off, unsigned size) override {
    if (off == 0 && size == 1) return cr_;
    // The four-byte case stands apart because shifting a 32-bit one by 32 is undefined; a size of
    // 2 gives 0xFFFF.
    return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  }
  void io_write(int, uint32_t off, unsigned, uint32_t v) override {
    if (off == 0) cr_ = uint8_t(v);
  }

 private:
  // Until the first write the command register reads as all ones too, like the rest of the card.
  uint8_t cr_ = 0xFF;
};

class PorvdLoad : public BenchLoad {
 protected:
  // The devices text holds whole DEVICE= lines, so a test can load the driver more than once in
  // one boot.
  std::string boot(const std::string& ini, const std::string& devices, unsigned ncards) {
    put_file("PROTMAN.DOS", PROTMAN_DOS);
    put_file("PORVD.DOS", PORVD_DOS);
    put("PROTOCOL.INI", section("PROTMAN", "PROTMAN$") + ini);
    config("DEVICE=C:\\PROTMAN.DOS\r\n" + devices);
    keys("{wait 120s} ");
    pc();
    new_bus();
    for (unsigned i = 0; i < ncards; ++i) plug(std::make_unique<PresenceCard>(), uint8_t(6 + i));
    dos();
    return out();
  }
  // The pointers lead into the list kept by dos(), so they are good until the next boot. They
  // follow the order of that list, which the tests below take as the order of loading.
  std::vector<const vpc::Dos::DriverLoad*> loads() {
    std::vector<const vpc::Dos::DriverLoad*> v;
    for (const auto& l : dos().drivers())
      if (l.path.find("PORVD") != std::string::npos) v.push_back(&l);
    return v;
  }
  std::string device_name(uint16_t seg) {
    char n[8];
    // The name follows ten bytes of link, attributes and entry offsets in the DOS device header.
    // Segment 0x1234 puts it at linear address 0x1234A.
    machine().read((uint32_t(seg) << 4) + 10, n, 8);
    return std::string(n, 8);
  }
};

#ifdef PORVD_DOS
TEST_F(PorvdLoad, TheInstanceDigitAndTheDSwitch) {
  std::string text = boot(section("NIC3", "PORVD3$"), "DEVICE=C:\\PORVD.DOS 3\r\n", 1);
  auto l = loads();
  ASSERT_EQ(l.size(), 1u);
  // 0x0100 is the done bit of the DOS status word without the error bit.
  EXPECT_EQ(l[0]->status, 0x0100) << text << l[0]->error;
  EXPECT_GT(l[0]->kept_paras, 0) << text;
  EXPECT_NE(text.find("Network driver (V2.2) is installed"), std::string::npos) << text;
  EXPECT_NE(text.find("Parameters: IOBase           = 0x"), std::string::npos) << text;
  EXPECT_NE(text.find("Interrupt Level  = 11"), std::string::npos) << text;
  EXPECT_EQ(device_name(l[0]->segment), "PORVD3$ ");
}

TEST_F(PorvdLoad, TwoDriversTakeTwoInstancesAndTwoCardsByPosition) {
  // Both sections give a NETADDRESS because that lets the driver choose among several cards by its
  // instance number; without it two cards would need an ETHERID or a bus and device.
  std::string text = boot(section("FIRST", "PORVD$", "  NETADDRESS = \"@001122334455\"\r\n") +
                              section("SECOND", "PORVD2$", "  NETADDRESS = \"@001122334466\"\r\n"),
                          "DEVICE=C:\\PORVD.DOS D\r\nDEVICE=C:\\PORVD.DOS D\r\n", 2);
  auto l = loads();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0]->status, 0x0100) << text << l[0]->error;
  EXPECT_EQ(l[1]->status, 0x0100) << text << l[1]->error;
  EXPECT_EQ(device_name(l[0]->segment), "PORVD$$ ");
  // Both DEVICE= lines are alike, so the second load has to move on to instance 2 by itself.
  EXPECT_EQ(device_name(l[1]->segment), "PORVD2$ ");
  // Two Parameters blocks with two different I/O bases.
  size_t a = text.find("IOBase           = 0x"), b = text.find("IOBase           = 0x", a + 1);
  // If the first search finds nothing, a + 1 wraps to 0 and the second search fails as well, so
  // checking b covers both.
  ASSERT_NE(b, std::string::npos) << text;
  EXPECT_NE(text.substr(a, 26), text.substr(b, 26)) << text;
}
#endif

}  // namespace

namespace {

// A Velquar card that answers only its station address 00-E0-4C-11-22-last.
std::unique_ptr<vpc::PciFunction> vq_address_card(uint8_t last) {
  return std::make_unique<netdrv::AddressOnlyCard>(0x10EC, 0x8169, std::array<uint8_t, 6>{0x00, 0xE0, 0x4C, 0x11, 0x22, last});
}

using VqgbndLoad = BenchLoad;

#ifdef VQGBND_DOS
TEST_F(VqgbndLoad, TwoCardsChosenByEtherId) {
  struct Case {
    const char* etherId;
    bool loads;
  };
  // The plugged cards end in 01 and 02, so the first address belongs to the second card and the
  // other to neither.
  for (const Case& c : {Case{"@00E04C112202", true}, Case{"@00E04C112209", false}}) {
    SCOPED_TRACE(c.etherId);
    stage(PROTMAN_DOS, "VQGBND.DOS", VQGBND_DOS,
          section("PROTMAN", "PROTMAN$") +
              section("NIC", "VQGBND$", std::string("  ETHERID = \"") + c.etherId + "\"\r\n"),
          true, true);
    keys("{wait 120s} ");
    pc();
    new_bus();
    // The counter is also the last byte of the station address, which is what tells the two cards
    // apart.
    for (uint8_t i = 1; i <= 2; ++i) plug(vq_address_card(i), uint8_t(4 + i));
    dos();
    std::string text = out();
    const vpc::Dos::DriverLoad* l = load("VQGBND");
    ASSERT_NE(l, nullptr) << text;
    EXPECT_NE(text.find("ID comparing......"), std::string::npos) << text;
    if (c.loads) {
      EXPECT_EQ(l->status, 0x0100) << text << l->error;
      EXPECT_NE(text.find("is installed"), std::string::npos) << text;
      EXPECT_NE(text.find("VQL5100/5110"), std::string::npos) << text;
    } else {
      // Error and done bits with code 0x0C, the general failure of the DOS status word.
      EXPECT_EQ(l->status, 0x810C) << text;
      EXPECT_EQ(l->kept_paras, 0);
      EXPECT_NE(text.find("Can not find [ETHERID]"), std::string::npos) << text;
      // When no address matches, the driver goes on to the bus and device, which are not given
      // here either, so both messages appear.
      EXPECT_NE(text.find("Can not find [BUSNO] [DEVICENO]"), std::string::npos) << text;
    }
  }
}
#endif

}  // namespace
