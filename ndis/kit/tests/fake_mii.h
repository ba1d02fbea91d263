// A PHY on bit-banged MII management lines (bit 0 MDC, bit 1 MDIO, bit 2
// the driver drives MDIO), as the ZR4400 and ZR440 chip layers use them.
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace fake {

struct Phy {
  int addr = 1;
  std::map<uint8_t, uint16_t> regs{{1, 0x796D}, {2, 0x0141}, {3, 0x0C20}};
  std::vector<std::pair<uint8_t, uint16_t>> writes;
  // line state
  uint8_t last = 0;
  unsigned ones = 0;
  int phase = 0;  // 0 preamble, 1 header, 2 read out, 3 write in
  uint32_t bits = 0;
  unsigned n = 0;
  uint16_t readValue = 0;
  int outIndex = -1;
  unsigned out = 1;
  void edge(unsigned driven, unsigned d) {
    if (phase == 2) {
      ++outIndex;
      out = outIndex == 0 ? 0 : outIndex <= 16 ? (readValue >> (16 - outIndex)) & 1 : 1;
      if (outIndex > 16) phase = 0, ones = 0, out = 1;
      return;
    }
    if (!driven) return;
    if (phase == 0) {
      if (d) {
        ++ones;
      } else if (ones >= 32) {
        phase = 1, bits = 0, n = 1;  // the start bits' 0
      } else {
        ones = 0;
      }
      return;
    }
    bits = bits << 1 | d;
    ++n;
    if (phase == 1 && n == 14) {
      unsigned op = bits >> 10 & 3, a = bits >> 5 & 31, r = bits & 31;
      if (op == 2) {
        phase = a == unsigned(addr) ? 2 : 0;
        readValue = regs.count(uint8_t(r)) ? regs[uint8_t(r)] : 0;
        outIndex = -1;
        ones = 0;
      } else if (op == 1) {
        phase = 3;
      }
      return;
    }
    if (phase == 3 && n == 32) {
      unsigned a = bits >> 23 & 31, r = bits >> 18 & 31;
      uint16_t v = uint16_t(bits);
      if (a == unsigned(addr)) {
        writes.push_back({uint8_t(r), v});
        if (r == 0) v &= 0x7FFF;  // the reset bit clears itself
        regs[uint8_t(r)] = v;
        if (r == 0 && (v & 0x1200) == 0x1200) regs[1] |= 0x0020;
      }
      phase = 0, ones = 0;
    }
  }
  void write(uint8_t v) {
    if (!(last & 1) && (v & 1)) edge(v >> 2 & 1, v >> 1 & 1);
    last = v;
  }
  uint8_t read() const { return uint8_t((last & ~2) | (out << 1)); }
};

}  // namespace fake
