// TRM881X chip layer: loading a program into the receive processor of the
// older controller classes (halt, clear the scratch memory, write the
// sections, set the program counter, release), and waiting for the
// program's ready word.
#include "chip/chip.h"

namespace trm {

namespace {
uint32_t block(uint8_t cpu) { return cpu == 1 ? REG_RX_CPU : REG_TX_CPU; }
// Any number other than 1 selects the transmit processor, so callers must pass only 1 or 2.
uint32_t scratch(uint8_t cpu) { return cpu == 1 ? REG_RX_CPU_SCRATCH : REG_TX_CPU_SCRATCH; }

// Built byte by byte, so the image needs no alignment: bytes 00 00 00 08 give 08000000h.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The stored descriptor: start, then (base u32, length u16) for text,
// rodata, data and the two zero areas.
constexpr uint16_t kDescriptorBytes = 4 + 5 * 6;
constexpr uint16_t aligned(uint16_t n) { return uint16_t((n + 3) & ~3u); }
}  // namespace

bool FirmwareAvailable() { return g_firmwareImage != nullptr; }

// Repeats the halt request until the mode register reads back halted, for up to 10000 tries 10 us
// apart (about 100 ms). Answers 0 when halted, 1 on time-out or when a newer-class controller is
// asked for a processor other than 1.
uint16_t HaltCpu(Device& d, uint8_t cpu) {
  if (NewerClass(d) && cpu != 1) return 1;
  uint32_t b = block(cpu);
  for (uint16_t i = 0; i < 10000; ++i) {
    WriteReg(d, b + CPU_STATE, 0xFFFFFFFFu);
    WriteReg(d, b + CPU_MODE, CPU_MODE_HALT);
    if (ReadReg(d, b + CPU_MODE) & CPU_MODE_HALT) return 0;
    Delay(10);
  }
  return 1;
}

void WriteRegBlock(Device& d, uint32_t off, const uint8_t* words, uint16_t bytes) {
  // Only whole dwords are written: with 10 bytes, offsets 0 and 4 go out and the last two bytes
  // are dropped.
  for (uint16_t i = 0; i + 4 <= bytes; i += 4) WriteReg(d, off + i, le32(words + i));
}

// load and start are bit masks: bit 0 is the receive processor, bit 1 the transmit processor. A
// processor is started only if it is also loaded.
uint16_t LoadCpuImage(Device& d, const FirmwareDescriptor& fd, const uint8_t* sections, uint8_t start, uint8_t load) {
  for (uint8_t cpu = 1; cpu <= 2; ++cpu) {
    if (!(load & cpu)) continue;
    if (HaltCpu(d, cpu)) return 1;
    uint32_t s = scratch(cpu);
    // Clearing the whole scratch memory also covers the descriptor's zero areas that lie in it, so
    // they get no writes of their own.
    for (uint32_t a = 0; a < kScratchSize; a += 4) WriteReg(d, s + a, 0);
    const uint8_t* p = sections;
    for (int k = 0; k < 3; ++k) {
      // The low half of the load address is the scratch offset: 08001B80h goes to 1B80h.
      uint32_t at = fd.base[k] & 0xFFFF;
      uint16_t n = fd.length[k];
      if (at + n <= kScratchSize) WriteRegBlock(d, s + at, p, n);
      // Advance even past a section that did not fit, or the next one would be read from the wrong
      // place.
      p += aligned(n);
    }
    if (start & cpu) {
      uint32_t b = block(cpu);
      WriteReg(d, b + CPU_STATE, 0xFFFFFFFFu);
      WriteReg(d, b + CPU_PC, fd.start);
      // The program counter must read back as the start address before the halt is lifted;
      // otherwise halt and set it again, up to 5000 times.
      for (uint16_t i = 0; i < 5000 && ReadReg(d, b + CPU_PC) != fd.start; ++i) {
        WriteReg(d, b + CPU_STATE, 0xFFFFFFFFu);
        WriteReg(d, b + CPU_MODE, CPU_MODE_HALT);
        WriteReg(d, b + CPU_PC, fd.start);
        Delay(1);
      }
      WriteReg(d, b + CPU_STATE, 0xFFFFFFFFu);
      WriteReg(d, b + CPU_MODE, 0);
    }
  }
  return 0;
}

uint16_t LoadFirmware(Device& d) {
  const uint8_t* img = g_firmwareImage;
  if (!img) return 0;
  FirmwareDescriptor fd;
  fd.start = le32(img);
  for (int k = 0; k < 3; ++k) {
    fd.base[k] = le32(img + 4 + 6 * k);
    fd.length[k] = le16(img + 8 + 6 * k);
  }
  for (int k = 0; k < 2; ++k) {
    fd.zeroBase[k] = le32(img + 22 + 6 * k);
    fd.zeroLength[k] = le16(img + 26 + 6 * k);
  }
  // The descriptor takes 34 bytes and the sections start on the next dword, at 36.
  const uint8_t* sections = img + aligned(kDescriptorBytes);
  bool ready = false;
  for (uint8_t attempt = 0; attempt < 5 && !ready; ++attempt) {
    // Clear the ready word before each attempt, so that a value left from an earlier run cannot
    // pass for this program's answer. The wait below lasts up to 1000 times 100 us.
    WriteNicMemory(d, NIC_FIRMWARE_READY, 0);
    if (LoadCpuImage(d, fd, sections, 1, 1)) return 1;
    for (uint16_t i = 0; i < 1000 && !ready; ++i) {
      Delay(100);
      ready = ReadNicMemory(d, NIC_FIRMWARE_READY) == kFirmwareReady;
    }
  }
  return 0;
}

}  // namespace trm
