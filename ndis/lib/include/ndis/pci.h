// PCI BIOS services (INT 1Ah, AH = B1h). A device address is one word: the
// bus in the high byte, device (bits 7-3) and function (bits 2-0) in the
// low, as the BIOS takes them in BH/BL. A call the BIOS answers with carry
// set is a failure; a missing PCI BIOS therefore reads as "no device".
#pragma once
#include <stdint.h>

namespace ndis::pci {

constexpr uint16_t kFail = 0xFFFF;

// FIND_PCI_DEVICE (B102h): the index-th device with these IDs; answers its
// address, or kFail.
uint16_t find_device(uint16_t vendor, uint16_t device, uint16_t index);
// FIND_PCI_CLASS_CODE (B103h): class code in the low 24 bits.
uint16_t find_class(uint32_t classCode, uint16_t index);

// Configuration reads and writes (B108h-B10Dh): 0 on success, kFail on
// failure (value untouched on a failed read).
uint16_t read8(uint16_t addr, uint16_t reg, uint8_t& v);
uint16_t read16(uint16_t addr, uint16_t reg, uint16_t& v);
uint16_t read32(uint16_t addr, uint16_t reg, uint32_t& v);
uint16_t write8(uint16_t addr, uint16_t reg, uint8_t v);
uint16_t write16(uint16_t addr, uint16_t reg, uint16_t v);
uint16_t write32(uint16_t addr, uint16_t reg, uint32_t v);

}  // namespace ndis::pci
