// A small fake of the controller for the chip layer's host tests: PCI
// configuration space behind ports 0CF8h/0CFCh with the register and
// memory windows, the boot handshake, the receive processor's halt,
// scratch memory and program check, a PHY on the MII interface, the NVRAM
// and the microsecond timer. Registers the tests do not model read back
// what was written.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

namespace fake {

struct Trm {
  uint32_t cfgAddress = 0x80000000u | (0u << 16) | (6u << 11);
  uint16_t device = 0x1659;
  uint16_t revision = 0x2100;  // configuration 68h upper half
  uint8_t irq = 11;
  std::map<uint32_t, uint32_t> cfg, regs, nic;
  std::map<uint8_t, uint16_t> phy;
  std::vector<std::pair<uint8_t, uint16_t>> phyWrites;
  std::map<uint32_t, uint32_t> nvram;
  bool nvramStuck = false, haltStuck = false, checkFirmware = true, link = true;
  unsigned loads = 0, firmwareWords = 0, badWords = 0;
  uint32_t nvramLastAddress = 0;
  uint64_t us = 0;  // virtual microseconds (the delay loop advances them)

  Trm();
  void install();
  uint32_t read_reg(uint32_t off);
  void write_reg(uint32_t off, uint32_t v);
  uint32_t cfg_read(uint8_t reg);
  void cfg_write(uint8_t reg, uint32_t v);
  uint32_t latch = 0;
};

}  // namespace fake
