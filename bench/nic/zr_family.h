// What the ZR440 and the ZR4400 models share because the chips do: the
// ASIC control's reset and busy bits, the EEPROM data and control words,
// the 64-word EEPROM with the station address at words 16-18 (loaded into
// the station registers at power-on), and little-endian descriptor words.
// Register offsets stay with each chip.
#pragma once
#include <cstdint>
#include <vector>

#include "vpc/wire.h"

namespace vpc::zr {

// ASIC control: bit 16 resets the chip, 17 the receive engine, 18-22 the
// transmit engine; bit 26 reads 1 while a reset runs.
constexpr uint32_t ASIC_RESET_CHIP = 1u << 16, ASIC_RESET_RX = 1u << 17, ASIC_RESET_TX = 0x007C0000;
constexpr uint32_t ASIC_BUSY = 1u << 26;
// EEPROM control word: 0200h | address starts a read; bit 15 reads 1 until it is done.
constexpr uint16_t EE_BUSY = 0x8000, EE_READ = 0x0200, EE_ADDR = 0x00FF;
constexpr uint16_t MB_TX = 0x4000;  // MAC busy: a frame is on the wire
constexpr uint16_t TS_ABORTED = 0x0008, TS_ERRORS = 0x001E;  // transmit status error bits
constexpr unsigned kEepromWords = 64, EW_STATION = 16;

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The ASIC control as read from what is stored: the reset bits `resets`
// read 0, the busy bit is live.
inline uint32_t asic_read(uint32_t stored, uint32_t resets, bool busy) {
  return (stored & ~(resets | ASIC_BUSY)) | (busy ? ASIC_BUSY : 0);
}

// The EEPROM data word and the control word after it, as read from what is
// stored: while a read runs the data word holds what was written and the
// control word has bit 15 set; then the data word is the word read.
inline uint32_t eeprom_read(uint32_t stored, bool busy, uint16_t word) {
  uint32_t ctl = (stored >> 16 & ~uint32_t(EE_BUSY)) | (busy ? EE_BUSY : 0);
  return (busy ? stored & 0xFFFF : word) | ctl << 16;
}

// The EEPROM word a write of `value` (the bytes in `bytes`) to the data and
// control words asks to read, or -1 when it starts no read.
inline int eeprom_command(uint32_t value, uint32_t bytes) {
  uint32_t cmd = value & bytes;
  if (!(bytes >> 16 & EE_READ) || !(cmd >> 16 & EE_READ)) return -1;
  return int(cmd >> 16 & EE_ADDR);
}

// A blank EEPROM image with the station address at words 16-18.
inline std::vector<uint16_t> eeprom_image(const MacAddr& mac) {
  std::vector<uint16_t> w(kEepromWords, 0);
  for (unsigned k = 0; k < 3; ++k) w[EW_STATION + k] = uint16_t(mac[2 * k] | mac[2 * k + 1] << 8);
  return w;
}

// Power-on: the EEPROM image cut or filled out (FFFFh) to its 64 words and
// the station address registers at `station` loaded from it.
inline void power_on(std::vector<uint16_t>& eeprom, std::vector<uint8_t>& regs, uint32_t station) {
  eeprom.resize(kEepromWords, 0xFFFF);
  for (unsigned k = 0; k < 3; ++k) {
    regs[station + 2 * k] = uint8_t(eeprom[EW_STATION + k]);
    regs[station + 2 * k + 1] = uint8_t(eeprom[EW_STATION + k] >> 8);
  }
}

}  // namespace vpc::zr
