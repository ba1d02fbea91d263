// The 21x4x drivers loaded from CONFIG.SYS in the bench with the protocol
// manager stand-in: a failed load prints why and leaves nothing resident,
// registered or hooked; a card found loads and registers; a Bind on a
// VLNODE chip that does not come out of reset is refused, while QENLAN,
// which needs no reset to finish, binds to it.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/loadrig.h>
#include <vpc/fixture.h>
#include <vpc/pci.h>

namespace {

struct Driver {
  const char* file;
  const char* path;
  const char* instance;
  const char* banner;
  uint16_t vendor, device;
  const char* noCard;
  const char* noProtman;
  const char* noSection;
};
const Driver kDrivers[] = {
    {"VLNODE.DOS", VLNODE_DOS, "VLNODE$", "PCI 10/100 Fast Ethernet Adapter Driver", 0x1317, 0x0981,
     "ERROR : Can't find the adapter or its configuration space", "ERROR : Can't Open Protocol Manager",
     "ERROR : Can't Find driver name in Protocol.ini"},
    {"PVRND2.DOS", PVRND2_DOS, "PVRND2$", "Crestmoorway PVR-610TX Fast Ethernet Adapter Driver", 0x1317, 0x0981,
     "ERROR : Can't find the adapter or its configuration space", "ERROR : Can't Open Protocol Manager",
     "ERROR : Can't Find driver name in Protocol.ini"},
#ifdef QENLAN_DOS
    {"QENLAN.DOS", QENLAN_DOS, "QENLAN$", "Qen Q910X PCI Ethernet Controller NDIS 2 MAC Driver Version 1.00", 0x10B9,
     0x9100, "MAC Init Error: Could not locate controller.", "MAC Init Error: Could not open Protocol Manager.",
     nullptr},
#endif
};

using netdrv::section;

class X4xLoad : public netdrv::LoadRig {
 protected:
  void boot(const Driver& d, const std::string& ini, bool protman, bool withDriver, unsigned ncards,
            const std::string& more = "") {
    stage(PROTMAN_DOS, d.file, d.path, ini, protman, withDriver, "", more);
    pc();
    new_bus();
    // Cards without a register model: enough for discovery and the steps
    // before the chip is started.
    plug_bare(ncards, d.vendor, d.device, 0x11);
    dos();
  }
  const vpc::Dos::DriverLoad* load(const Driver& d) { return LoadRig::load(d.file); }
};

TEST_F(X4xLoad, AFailedLoadPrintsWhyAndLeavesNothing) {
  for (const Driver& d : kDrivers) {
    SCOPED_TRACE(d.file);
    struct Case {
      const char* what;
      bool protman;
      unsigned cards;
      const char* printed;
      bool otherName = false;
    };
    const Case cases[] = {
        {"no adapter", true, 0, d.noCard},
        {"no protocol manager", false, 1, d.noProtman},
        {"no section", true, 1, d.noSection, true},
    };
    for (const Case& c : cases) {
      if (!c.printed) continue;
      SCOPED_TRACE(c.what);
      const std::string ini =
          section("PROTMAN", "PROTMAN$") + section("NIC", c.otherName ? "OTHER$" : d.instance);
      boot(d, ini, c.protman, false, c.cards);
      const std::array<vpc::Far, 256> before = dos().vectors();
      const size_t blocks = dos().mcbs().size();
      boot(d, ini, c.protman, true, c.cards);
      std::string text = screen();
      const auto* l = load(d);
      ASSERT_NE(l, nullptr) << text;
      EXPECT_EQ(l->status, 0x810C) << text << l->error;
      EXPECT_EQ(l->kept_paras, 0) << text;
      EXPECT_NE(text.find(d.banner), std::string::npos) << text;
      EXPECT_NE(text.find(c.printed), std::string::npos) << text;
      EXPECT_EQ(dos().mcbs().size(), blocks);
      const std::array<vpc::Far, 256> after = dos().vectors();
      for (unsigned v = 0; v < 256; ++v)
        EXPECT_TRUE(after[v].seg == before[v].seg && after[v].off == before[v].off) << "vector " << std::hex << v;
    }
  }
}

TEST_F(X4xLoad, ACardLoadsAndABindOnADeadChipIsRefused) {
  for (const Driver& d : kDrivers) {
    SCOPED_TRACE(d.file);
    put_file("TESTPROT.DOS", TESTPROT_DOS);
    put_file("TPCTL.COM", TPCTL_COM);
    boot(d,
         section("PROTMAN", "PROTMAN$") + section("NIF", d.instance) +
             "[tp]\r\n  DriverName = TESTPRT$\r\n  Bindings = NIF\r\n",
         true, true, 1, "DEVICE=C:\\TESTPROT.DOS\r\n");
    std::string text = screen();
    for (const auto& l : dos().drivers()) ASSERT_EQ(l.status, 0x0100) << l.path << text;
    const bool qenlan = std::string(d.file) == "QENLAN.DOS";
    if (!qenlan) EXPECT_NE(text.find("Ethernet Address : FF-FF-FF-FF-FF-FF"), std::string::npos) << text;
    const auto* l = load(d);
    ASSERT_NE(l, nullptr);
    EXPECT_GT(l->kept_paras, 0);
    clear_out();
    auto r = run("TPCTL.COM", "BIND");
    ASSERT_TRUE(r.ok()) << r.message;
    std::string bind = out();
    if (!qenlan) {
      // The chip never leaves reset: the start fails and Bind says so.
      EXPECT_EQ(bind.rfind("BindAndStart 28", 0), 0u) << bind << screen();  // INITIALIZATION_FAILED
    } else {
      // A blank serial ROM: the address comes from the chip's port; the
      // chip is touched only now.
      EXPECT_EQ(bind.rfind("BindAndStart 00", 0), 0u) << bind << screen();
      EXPECT_NE(screen().find("Qen Q910X Binded Result :"), std::string::npos) << screen();
    }
  }
}

}  // namespace

namespace {

// Copies of a driver name themselves one after the other; without SLOT
// VLNODE's second copy drives the second card, QENLAN's copies all the
// first; QENLAN stops at eight.
TEST_F(X4xLoad, InstanceNames) {
  for (const Driver& d : kDrivers) {
    SCOPED_TRACE(d.file);
    const bool qenlan = std::string(d.file) == "QENLAN.DOS";
    const unsigned copies = qenlan ? 9 : 2;
    std::string ini = section("PROTMAN", "PROTMAN$");
    std::string more;
    std::string base(d.instance);
    for (unsigned i = 1; i <= copies; ++i) {
      std::string name = i == 1 ? base : base.substr(0, base.size() - 1) + std::to_string(i) + "$";
      ini += section("NIC" + std::to_string(i), name);
      if (i > 1) more += std::string("DEVICE=C:\\") + d.file + "\r\n";
    }
    boot(d, ini, true, true, 2, more);
    std::string text = screen();
    std::vector<const vpc::Dos::DriverLoad*> loads;
    for (const auto& l : dos().drivers())
      if (l.path.find(d.file) != std::string::npos) loads.push_back(&l);
    ASSERT_EQ(loads.size(), copies) << text;
    for (unsigned i = 0; i < copies; ++i) {
      const bool refused = qenlan && i == 8;
      EXPECT_EQ(loads[i]->status, refused ? 0x810C : 0x0100) << i << text;
      if (refused) {
        EXPECT_EQ(loads[i]->kept_paras, 0) << text;
        continue;
      }
      // The copy's name in its device header: the first blank-padded.
      char name[9] = {};
      machine().read(uint32_t(loads[i]->segment) * 16 + 10, name, 8);
      std::string want = i == 0 ? base : base.substr(0, base.size() - 1) + std::to_string(i + 1) + "$";
      want.resize(8, ' ');
      EXPECT_EQ(std::string(name, 8), want) << i;
    }
    if (qenlan) {
      EXPECT_NE(text.find("MAC Init Error: Driver Instance Limit(8) Exceeded."), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("Slot (Index) number :2"), std::string::npos) << text;
    }
  }
}

}  // namespace
