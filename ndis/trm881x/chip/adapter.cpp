// TRM881X chip layer: the adapter's identity, the probe that decides
// whether an adapter is usable, the real start's defaults, and the core
// reset with its handshake with the boot firmware.
#include "chip/chip.h"

namespace trm {

namespace {
uint8_t nibble(const Device& d) { return uint8_t(d.revByte >> 4); }

// True for an id outside the list, so ReadAdapterInfo stores the answer directly as gigabit: 170Dh
// gives false.
bool ten_hundred_only(uint16_t id) {
  static const uint16_t kIds[] = {0x170D, 0x170E, 0x164D, 0x166E, 0x167E, 0x166D};
  for (uint16_t i : kIds)
    if (i == id) return false;
  return true;
}

bool two_port(uint16_t id) {
  static const uint16_t kIds[] = {0x1668, 0x1669, 0x1678, 0x1679, 0x1648, 0x16A8};
  for (uint16_t i : kIds)
    if (i == id) return true;
  return false;
}

bool subsystem_board_input(const Device& d) { return d.subVendor == 0x1028 && d.subDevice == 0x2003; }

// Bit 13 is cleared before bit 10 is sampled; for the one subsystem that gets here the result
// replaces the answer from the device id.
bool ReadBoardInput(Device& d) {
  ClearRegBits(d, REG_LOCAL_CONTROL, 1u << 13);
  return (ReadReg(d, REG_LOCAL_CONTROL) & (1u << 10)) != 0;
}

// The station address from NVRAM (high byte of the first word first).
bool address_from_nvram(Device& d) {
  // Both words are read before permanent is touched, so a failed read leaves the old address.
  // Words 00000010h and 18010203h give 00-10-18-01-02-03.
  uint32_t base = d.secondPort ? 0xCC : 0x7C, hi, lo;
  if (!ReadNvram(d, base, hi) || !ReadNvram(d, base + 4, lo)) return false;
  d.permanent[0] = uint8_t(hi >> 8), d.permanent[1] = uint8_t(hi);
  d.permanent[2] = uint8_t(lo >> 24), d.permanent[3] = uint8_t(lo >> 16);
  d.permanent[4] = uint8_t(lo >> 8), d.permanent[5] = uint8_t(lo);
  return true;
}
}  // namespace

// Covers ClassB, ClassC and nibble 3. These tests rest on revByte, so they hold only once
// ReadAdapterInfo has set it.
bool NewerClass(const Device& d) {
  uint8_t n = nibble(d);
  return n == 3 || n == 4 || n == 5 || n == 6 || n == 8 || n == 9;
}
bool ClassB(const Device& d) { return nibble(d) == 4 || nibble(d) == 6; }
bool ClassC(const Device& d) { return nibble(d) == 5 || nibble(d) == 8 || nibble(d) == 9; }

// Only duplex 2 means full; any other value is half, so 100 with duplex 1 gives 5. Speed 1000
// without fibre falls through to 0, which makes the fibre flag a precondition.
void ApplyLineSettings(Device& d, uint16_t speed, uint16_t duplex) {
  bool full = duplex == 2;
  if (speed == 10) d.linkRequest = full ? 4 : 3;
  else if (speed == 100) d.linkRequest = full ? 6 : 5;
  else if (speed == 1000 && d.fibre) d.linkRequest = 8;
  else d.linkRequest = 0;
}

void SetStationAddressRegs(Device& d, const uint8_t* a) {
  for (int i = 0; i < 6; ++i) d.station[i] = a[i];
  WriteReg(d, REG_MAC_ADDR0_HIGH, uint32_t(a[0]) << 8 | a[1]);
  WriteReg(d, REG_MAC_ADDR0_LOW, uint32_t(a[2]) << 24 | uint32_t(a[3]) << 16 | uint32_t(a[4]) << 8 | a[5]);
}

// With probe nonzero this identifies the chip and calibrates the delay; with 0 it also sets
// defaults, the station address and the PHY. False comes back only from a real start that finds no
// address, and by then the configuration registers have already been changed.
bool ReadAdapterInfo(Device& d, uint8_t probe) {
  uint32_t id = ReadPciConfig(d, CFG_ID);
  d.vendor = uint16_t(id), d.device = uint16_t(id >> 16);
  uint32_t sub = ReadPciConfig(d, CFG_SUBSYSTEM);
  d.subVendor = uint16_t(sub), d.subDevice = uint16_t(sub >> 16);
  d.gigabit = ten_hundred_only(d.device);
  if (subsystem_board_input(d)) d.gigabit = ReadBoardInput(d);
  uint32_t intr = ReadPciConfig(d, CFG_INTERRUPT);
  d.irq = uint8_t(intr);
  uint32_t cache = ReadPciConfig(d, CFG_CACHE_LINE);
  WritePciConfig(d, CFG_MEM_BASE, 0);
  d.hostControl = HOST_CONTROL_DEFAULT;
  WritePciConfig(d, CFG_HOST_CONTROL, d.hostControl);
  d.revision = uint16_t(ReadPciConfig(d, CFG_HOST_CONTROL) >> 16);
  // Must come before revByte is derived: 5000h turned into 6000h moves the chip from ClassC to
  // ClassB, and with that into the pcie test below. A probe keeps 5000h.
  if (!probe && d.revision == 0x5000) {
    uint32_t clock = ReadReg(d, REG_MISC_CONFIG) & 0xFFFF0000u;
    if (clock == 0 || clock == 0x80000000u) d.revision = 0x6000;
  }
  d.revByte = uint8_t(d.revision >> 8);
  d.pcie = ClassB(d) && uint8_t(ReadPciConfig(d, CFG_PCIE_CAP)) == 0x10;
  d.secondPort = two_port(d.device) && (ReadReg(d, 0xB8) & 4) != 0;
  (void)cache;
  // The result is kept in the global g_loopsPerUs, so a later real start uses it without
  // calibrating again.
  if (probe) CalibrateDelay(d);
  MemoryArbiterOn(d);
  // Without the signature, bootConfig, ledMode, phyType and fibre keep the values they had.
  if (ReadNicMemory(d, NIC_BOOT_SIGNATURE) == kBootSignature) {
    d.bootConfig = ReadNicMemory(d, NIC_BOOT_CONFIG);
    uint32_t phy = ReadNicMemory(d, NIC_PHY_SETTINGS);
    d.ledMode = uint8_t((d.bootConfig >> BOOT_LED_SHIFT) & BOOT_LED_MASK);
    d.phyType = uint8_t(phy & 0xF);
    d.fibre = (d.bootConfig & BOOT_FIBRE) != 0;
    WriteNicMemory(d, NIC_LED_MODE, d.ledMode);
  }
  bool pciX = (ReadReg(d, 0x70) & 4) != 0;
  uint32_t cmd = ReadPciConfig(d, CFG_COMMAND) | CFG_COMMAND_MASTER;
  if (!pciX) cmd |= CFG_COMMAND_EXTRA;
  WritePciConfig(d, CFG_COMMAND, cmd);
  if (d.revByte == 0x71 && !pciX) {
    uint32_t b = ReadPciConfig(d, CFG_BUS_CONTROL);
    b = (b | 0x8000) & ~0x300u;
    WritePciConfig(d, CFG_BUS_CONTROL, b);
  }
  if (!probe) {
    static const uint32_t kCoalesce[9] = {75, 75, 1, 1, 0, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) d.coalesce[i] = kCoalesce[i];
    d.linkRequest = 0;
    uint32_t lo = ReadReg(d, REG_MAC_ADDR0_LOW);
    // The low register holds the last four address bytes; zero there sends the search to NVRAM.
    if (lo) {
      uint32_t hi = ReadReg(d, REG_MAC_ADDR0_HIGH);
      d.permanent[0] = uint8_t(hi >> 8), d.permanent[1] = uint8_t(hi);
      d.permanent[2] = uint8_t(lo >> 24), d.permanent[3] = uint8_t(lo >> 16);
      d.permanent[4] = uint8_t(lo >> 8), d.permanent[5] = uint8_t(lo);
    } else if (!address_from_nvram(d)) {
      return false;
    }
  }
  // ID1 supplies the bits from 10 up and ID2 its low ten: 0020h and 6070h give 8070h. The shift by
  // 10 in the next test therefore asks whether ID1 was zero.
  d.phyId = uint32_t(MiiRead(d, MII_ID1)) << 10 | (MiiRead(d, MII_ID2) & 0x3FF);
  if (d.revByte < 0x70 && d.phyId != kFibrePhyId && (d.phyId >> 10) == 0) d.phyId = kDefaultPhyId;
  if (d.phyId == kFibrePhyId) d.fibre = 1;
  if (NewerClass(d)) {
    d.returnSize = d.stdSize = d.sendSize = 32;
    d.nicRings = 0;
  } else {
    d.returnSize = 1024, d.stdSize = 128, d.sendSize = 512;
    d.nicRings = 1;
  }
  if (!probe) {
    if (!d.phyWasReset && !(d.bootConfig & BOOT_PHY_RESET_DONE)) {
      ResetPhy(d, 1);
      d.phyWasReset = 1;
    }
    // Defaults: FULLSIZE forced on for revisions 70h/71h and off for the
    // newer class; an older-class controller without a receive program
    // runs with host rings as FULLSIZE does.
    d.fullSize = d.fullSizeWanted;
    if (d.revByte == 0x70 || d.revByte == 0x71) d.fullSize = 1;
    if (NewerClass(d)) d.fullSize = 0;
    if (!NewerClass(d) && !FirmwareAvailable()) d.fullSize = 1;
    // Only an older-class chip gets here, as the newer class has just had fullSize cleared; its
    // 128 standard entries become 512.
    if (d.fullSize) {
      d.stdSize = 512;
      d.nicRings = 0;
    }
    d.tagged = !d.notagStatus;
    // The line settings from PROTOCOL.INI, once the defaults above and the
    // fibre flag are known, so that the PHY set-up uses them.
    ApplyLineSettings(d, d.wantSpeed, d.wantDuplex);
    d.linkState = LINK_DOWN;
    SetupPhy(d, 0);
    // Written last in a real start; InitAdapterChip reads this mark and answers 2 without probing.
    WriteNicMemory(d, NIC_IN_USE, 1);
  }
  return true;
}

// Needs hostControl, pcie and revision from ReadAdapterInfo. Command and cache line are saved
// before the core reset and written back after it, and the memory arbiter is turned on again
// before NIC memory is read.
void ResetChip(Device& d, uint32_t driverState) {
  MemoryArbiterOn(d);
  Delay(1);
  WriteNicMemory(d, NIC_HANDSHAKE, kBootSignature);
  uint32_t cache = ReadPciConfig(d, CFG_CACHE_LINE);
  uint32_t cmd = ReadPciConfig(d, CFG_COMMAND);
  WriteNicMemory(d, NIC_DRIVER_STATE, driverState);
  if (d.pcie) {
    WriteReg(d, REG_MISC_CONFIG, 0x20000000);
    if (d.revision == 0x4000) WritePciConfig(d, CFG_PCIE_EXTRA, 0x00101000);
    WriteReg(d, REG_MISC_CONFIG, MISC_PCIE_RESET);
  } else {
    WriteReg(d, REG_MISC_CONFIG, MISC_CORE_RESET);
  }
  Delay(40);
  if (d.pcie && d.revision == 0x4000) Delay(500000);
  WritePciConfig(d, CFG_COMMAND, cmd);
  WritePciConfig(d, CFG_HOST_CONTROL, d.hostControl);
  MemoryArbiterOn(d);
  WritePciConfig(d, CFG_CACHE_LINE, cache);
  // The boot firmware answers by replacing the signature with its complement. The wait is bounded
  // at 80000 delays of 10 us, about 0.8 s, and the reset carries on even without an answer.
  for (uint32_t i = 0; i < 80000 && ReadNicMemory(d, NIC_HANDSHAKE) != ~kBootSignature; ++i) Delay(10);
  WriteNicMemory(d, NIC_DRIVER_STATE, driverState);
  if (ClassB(d)) {
    WritePciConfig(d, CFG_PCIE_DEVCTL, ReadPciConfig(d, CFG_PCIE_DEVCTL) & 0xFFFFF7EFu);
    if (d.revision == 0x4000) SetRegBits(d, 0xC4, 1u << 15);
    if (d.revision == 0x4003) HaltCpu(d, 1);
  }
  if (d.pcie && d.revision != 0x4000) SetRegBits(d, 0x7C00, 1u << 25);
  if (d.revision == 0x7000 || d.revision == 0x7001) {
    WriteReg(d, REG_RX_CPU + CPU_STATE, 0xFFFFFFFFu);
    // The CPU is halted before its program counter is set; the final write of 0 to the mode
    // register drops the halt bit.
    SetRegBits(d, REG_RX_CPU + CPU_MODE, CPU_MODE_HALT);
    WriteReg(d, REG_RX_CPU + CPU_PC, 1);
    WriteReg(d, REG_RX_CPU + CPU_MODE, 0);
  }
}

// Answers 0 for link, 1 for no link and 2 for an adapter already in use. The result of
// ReadAdapterInfo can be ignored because a probe does not return false.
uint16_t InitAdapterChip(Device& d) {
  if (ReadNicMemory(d, NIC_IN_USE) == 1) return 2;
  (void)ReadAdapterInfo(d, 1);
  uint16_t answer = 1;
  if (d.fibre && !ClassC(d)) {
    answer = (ReadReg(d, REG_MAC_STATUS) & 3) ? 0 : 1;
  } else {
    // Up to 300 polls 10 ms apart, so a missing link costs about 3 s; the fibre branch looks just
    // once.
    for (uint16_t i = 0; i < 300; ++i) {
      if (MiiRead(d, MII_STATUS) & MII_STATUS_LINK) {
        answer = 0;
        break;
      }
      Delay(10000);
    }
  }
  // Clears the leading kProbeCleared bytes of Device, so the order of its fields decides what
  // outlives the probe. It comes last because the link test above still needs fibre and revByte.
  uint8_t* p = reinterpret_cast<uint8_t*>(&d);
  for (size_t i = 0; i < kProbeCleared; ++i) p[i] = 0;
  return answer;
}

}  // namespace trm
