// The bench machine of a network driver's load tests: a PC with a PCI bus
// and the cards a test plugs in, the protocol manager stand-in and the
// driver on drive C, and what DOS recorded of the driver's load.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vpc/fixture.h>
#include <vpc/pci.h>

namespace netdrv {

// A PROTOCOL.INI section naming `driver`, then the keyword lines `more`.
inline std::string section(const std::string& name, const std::string& driver, const std::string& more = "") {
  return "[" + name + "]\r\n  DriverName = " + driver + "\r\n" + more;
}

class LoadRig : public vpc::PcTest {
 protected:
  void SetUp() override {
    vpc::PcTest::SetUp();
    options().check = true;
    options().budget = 400'000'000;
  }
  void TearDown() override {
    bus.reset();
    reset();
    cards.clear();
    vpc::PcTest::TearDown();
  }
  // A fresh machine with PROTMAN.DOS (from protmanPath), the driver `file`
  // (from path) and PROTOCOL.INI on C:, and a CONFIG.SYS that loads the
  // protocol manager (if protman), the driver with `args` (if withDriver),
  // then the lines `more`. The test gives keys and starts pc().
  void stage(const char* protmanPath, const char* file, const char* path, const std::string& ini, bool protman,
             bool withDriver, const std::string& args = "", const std::string& more = "") {
    bus.reset();
    reset();
    put_file("PROTMAN.DOS", protmanPath);
    put_file(file, path);
    put("PROTOCOL.INI", ini);
    std::string cfg;
    if (protman) cfg += "DEVICE=C:\\PROTMAN.DOS\r\n";
    if (withDriver) cfg += std::string("DEVICE=C:\\") + file + args + "\r\n";
    config(cfg + more);
  }
  // After pc(): a fresh bus with no cards.
  void new_bus() {
    bus = std::make_unique<vpc::PciBus>(machine());
    cards.clear();
  }
  void plug(std::unique_ptr<vpc::PciFunction> c, uint8_t device) {
    cards.push_back(std::move(c));
    bus->add(*cards.back(), 0, device, 0, 11);
  }
  // n network cards without a register model at devices 6, 7, ...: enough
  // for discovery and the steps before the chip is started.
  void plug_bare(unsigned n, uint16_t vendor, uint16_t device, uint8_t revision) {
    for (unsigned i = 0; i < n; ++i) {
      auto c = std::make_unique<vpc::PciFunction>(vendor, device, 0x020000, revision);
      c->set_bar(0, {256, true});
      c->set_interrupt_pin(1);
      plug(std::move(c), uint8_t(6 + i));
    }
  }
  // What DOS recorded of loading `file`, or null.
  const vpc::Dos::DriverLoad* load(const char* file) {
    for (const auto& l : dos().drivers())
      if (l.path.find(file) != std::string::npos) return &l;
    return nullptr;
  }
  std::unique_ptr<vpc::PciBus> bus;
  std::vector<std::unique_ptr<vpc::PciFunction>> cards;
};

}  // namespace netdrv
