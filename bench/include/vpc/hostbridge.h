// A host bridge as a function in PCI space: class 060000h, no BARs and no
// interrupt pin, its vendor, device and revision chosen by the test. Drivers
// find it with the PCI BIOS (FIND_PCI_CLASS_CODE) and read its identity to
// apply chipset rules; its device-specific registers (40h-FFh) hold what
// software writes (zero at power-on unless set_config put a value there).
#pragma once
#include <cstdint>

#include "vpc/pci.h"

namespace vpc {

class HostBridge : public PciFunction {
 public:
  static constexpr uint32_t kClassHostBridge = 0x060000;  // bridge device, host bridge
  HostBridge(uint16_t vendor, uint16_t device, uint8_t revision = 0)
      : PciFunction(vendor, device, kClassHostBridge, revision) {}
};

}  // namespace vpc
