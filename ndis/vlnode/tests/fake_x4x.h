// A small fake 21x4x behind rt::set_port_hooks for the chip layers' host
// tests: CSR storage with a write log, a 93C46-style serial ROM and
// bit-banged MII PHYs on CSR9, the CSR10 MII engine, the station-address
// port on CSR13/CSR14, and the extra registers past CSR15. Accesses past
// the adapter's window are recorded. It models only what the tests look
// at; the bench's register model is the chip as documented.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include <rt/io.h>

namespace fake {

struct Access {
  uint16_t off;
  unsigned size;
  uint32_t value;
  bool write;
};

struct Phy {
  std::array<uint16_t, 32> reg{};
  std::function<uint16_t(uint8_t reg, uint16_t v)> onRead;  // may change a read
  std::vector<std::pair<uint8_t, uint16_t>> writes;
};

struct X4x {
  uint16_t base = 0xE000;
  uint16_t window = 0x100;
  std::array<uint32_t, 16> csr{};
  std::map<uint16_t, uint32_t> extra;  // offsets 80h..FFh
  std::vector<Access> log;
  std::vector<uint16_t> outside;       // offsets touched past the window
  bool resetSticks = false;            // CSR0 bit 0 never clears
  std::function<void()> onPoll;        // a transmit poll demand (CSR1 written)

  // Serial ROM.
  std::array<uint16_t, 256> rom{};
  int romBits = 6;
  bool romPresent = true;
  // MII.
  std::map<uint8_t, Phy> phys;
  // Station-address port.
  std::array<uint8_t, 6> port{};

  void install() {
    rt::set_port_hooks(
        [](void* c, uint16_t p, unsigned s) { return static_cast<X4x*>(c)->read(p, s); },
        [](void* c, uint16_t p, unsigned s, uint32_t v) { static_cast<X4x*>(c)->write(p, s, v); }, this);
  }
  ~X4x() { rt::set_port_hooks(nullptr, nullptr, nullptr); }

  // Writes to CSRn in order.
  std::vector<uint32_t> writes_to(uint8_t n) const {
    std::vector<uint32_t> v;
    for (const Access& a : log)
      if (a.write && a.off == 8 * n) v.push_back(a.value);
    return v;
  }

  uint32_t read(uint16_t p, unsigned size) {
    if (p < base || p >= base + 0x100) return 0xFFFFFFFFu;
    uint16_t off = uint16_t(p - base);
    if (off + size > window) {
      outside.push_back(off);
      return 0xFFFFFFFFu;
    }
    uint32_t v = 0;
    if (off < 0x80 && off % 8 == 0) {
      uint8_t n = uint8_t(off / 8);
      v = csr[n];
      if (n == 0 && !resetSticks) v &= ~1u;
      if (n == 9) v = (v & ~((1u << 3) | (1u << 19))) | (romOut ? 1u << 3 : 0) | (mdi ? 1u << 19 : 0);
      if (n == 14 && size == 1 && portIdx < 6) v = port[portIdx++];
    } else if (off >= 0x80) {
      uint16_t al = uint16_t(off & ~3);
      v = extra[al] >> (8 * (off & 3));
    }
    if (size == 1) v &= 0xFF;
    if (size == 2) v &= 0xFFFF;
    log.push_back({off, size, v, false});
    return v;
  }

  void write(uint16_t p, unsigned size, uint32_t v) {
    if (p < base || p >= base + 0x100) return;
    uint16_t off = uint16_t(p - base);
    if (off + size > window) {
      outside.push_back(off);
      return;
    }
    log.push_back({off, size, v, true});
    if (off < 0x80 && off % 8 == 0) {
      uint8_t n = uint8_t(off / 8);
      if (size == 1) v = (csr[n] & ~0xFFu) | (v & 0xFF);
      if (size == 2) v = (csr[n] & ~0xFFFFu) | (v & 0xFFFF);
      if (n == 5) {
        csr[5] &= ~v;
        return;
      }
      csr[n] = v;
      if (n == 1 && onPoll) onPoll();
      if (n == 9) csr9(v);
      if (n == 10) csr10(v);
      if (n == 13 && v == 0x1B0) portIdx = 0;
    } else if (off >= 0x80) {
      uint16_t al = uint16_t(off & ~3);
      unsigned sh = 8 * (off & 3);
      uint32_t mask = (size == 4 ? 0xFFFFFFFFu : size == 2 ? 0xFFFFu : 0xFFu) << sh;
      extra[al] = (extra[al] & ~mask) | ((v << sh) & mask);
      if (al == 0xB4 && (extra[al] & 0x8000)) extra[al] &= ~0x8000u;  // internal PHY reset self-clears
    }
  }

 private:
  // Serial ROM state.
  bool romSk = false, romOut = true;
  int romCount = 0;
  bool romStarted = false;
  uint32_t romShift = 0;
  int romOutBits = -1;  // data bits still to shift out
  uint16_t romWord = 0;
  // MII state.
  bool mdc = false, mdi = true;
  int ones = 0, head = -1, readEdges = -1, writeBits = -1;
  uint32_t shift = 0;
  uint16_t readValue = 0;
  uint8_t curPhy = 0, curReg = 0;
  unsigned portIdx = 6;

  void csr9(uint32_t v) {
    // Serial ROM on bits 0-3 while bit 11 selects it.
    bool cs = (v & 1) && (v & (1u << 11));
    bool sk = v & 2;
    if (!cs) {
      romCount = 0;
      romStarted = false;
      romShift = 0;
      romOutBits = -1;
      romOut = true;
    } else if (sk && !romSk && romPresent) {
      bool di = v & 4;
      if (romOutBits >= 0) {
        romOut = (romWord >> romOutBits) & 1;
        --romOutBits;
      } else if (!romStarted) {
        if (di) romStarted = true, romCount = 0, romShift = 0;
      } else {
        romShift = romShift << 1 | (di ? 1 : 0);
        if (++romCount == 2 + romBits) {
          uint32_t op = romShift >> romBits;
          uint32_t addr = romShift & ((1u << romBits) - 1);
          if (op == 2) {
            romWord = rom[addr & 0xFF];
            romOut = false;  // the dummy zero
            romOutBits = 15;
          }
        }
      }
    }
    romSk = sk;
    // MII on bits 16-19.
    bool clk = v & (1u << 16);
    if (clk && !mdc) mii_edge((v >> 17) & 1);
    mdc = clk;
  }

  void mii_edge(bool bit) {
    if (readEdges >= 0) {
      ++readEdges;
      if (readEdges == 1) mdi = false;
      else if (readEdges <= 17) mdi = (readValue >> (17 - readEdges)) & 1;
      else { mdi = true; readEdges = -1; ones = 0; }
      return;
    }
    if (writeBits >= 0) {
      shift = shift << 1 | bit;
      if (++writeBits == 18) {
        auto it = phys.find(curPhy);
        if (it != phys.end()) {
          uint16_t val = uint16_t(shift);
          it->second.writes.push_back({curReg, val});
          if (curReg == 0 && (val & 0x8000)) val &= 0x7FFF;  // reset self-clears
          it->second.reg[curReg] = val;
        }
        writeBits = -1;
        ones = 0;
      }
      return;
    }
    if (head < 0) {
      if (bit) ++ones;
      else if (ones >= 32) head = 1, shift = 0;  // the first start bit (0)
      else ones = 0;
      return;
    }
    shift = shift << 1 | bit;
    if (++head == 14) {
      // shift: 1 (start), op(2), phy(5), reg(5)
      uint32_t op = (shift >> 10) & 3;
      curPhy = uint8_t((shift >> 5) & 31);
      curReg = uint8_t(shift & 31);
      head = -1;
      if (op == 2) {
        auto it = phys.find(curPhy);
        readValue = 0xFFFF;
        if (it != phys.end()) {
          readValue = it->second.reg[curReg];
          if (it->second.onRead) readValue = it->second.onRead(curReg, readValue);
        }
        // Nobody drives an absent PHY's line: it reads as ones.
        mdi = true;
        readEdges = it != phys.end() ? 0 : -1;
        ones = 0;
      } else {
        writeBits = 0;
        shift = 0;
      }
    }
  }

  void csr10(uint32_t v) {
    uint8_t phy = uint8_t((v >> 21) & 31), reg = uint8_t((v >> 16) & 31);
    auto it = phys.find(phy);
    if (v & (1u << 27)) {
      uint16_t r = 0xFFFF;
      if (it != phys.end()) {
        r = it->second.reg[reg];
        if (it->second.onRead) r = it->second.onRead(reg, r);
      }
      csr[10] = (1u << 28) | r;
    } else if (v & (1u << 26)) {
      if (it != phys.end()) {
        uint16_t val = uint16_t(v);
        it->second.writes.push_back({reg, val});
        if (reg == 0) val &= 0x7FFF;
        it->second.reg[reg] = val;
      }
      csr[10] = 1u << 28;
    }
  }
};

// Counted delays (the chip layers' x4x delays on the host).
struct Delays {
  unsigned tiny = 0, shortd = 0, mii = 0, srom = 0, tick = 0;
  std::function<void()> onTick;   // runs at each tick delay
  std::function<void()> onShort;  // runs at each short delay (a chip at work)
};
extern Delays g_delays;

}  // namespace fake
