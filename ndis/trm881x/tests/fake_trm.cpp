/*
 * Answers the chip layer's port accesses from maps instead of hardware. An address written to
 * 0CF8h is latched, and a 0CFCh access then goes to cfg_read or cfg_write, where 78h/80h lead on
 * to registers and 7Ch/84h to NIC memory. The port hooks carry no object, so install must run
 * first, and the Trm installed last gets the traffic.
 */
#include "fake_trm.h"

#include <rt/io.h>

#include "chip/host.h"
#include "chip/regs.h"

namespace fake {

namespace {
Trm* g_trm;

uint32_t port_read(void*, uint16_t port, unsigned) {
  Trm& t = *g_trm;
  if (port == 0x0CF8) return t.latch;
  if (port == 0x0CFC && (t.latch & ~0xFFu) == t.cfgAddress) return t.cfg_read(uint8_t(t.latch));
  return 0xFFFFFFFFu;
}
void port_write(void*, uint16_t port, unsigned, uint32_t v) {
  Trm& t = *g_trm;
  if (port == 0x0CF8) t.latch = v;
  else if (port == 0x0CFC && (t.latch & ~0xFFu) == t.cfgAddress) t.cfg_write(uint8_t(t.latch), v);
}
}  // namespace

Trm::Trm() {
  phy[trm::MII_STATUS] = 0x796D;
  phy[trm::MII_ID1] = 0x0020;
  phy[trm::MII_ID2] = 0x60E4;
  phy[trm::PHY_AUX_STATUS] = 0x0700;  // 1000 full
}

void Trm::install() {
  g_trm = this;
  rt::set_port_hooks(port_read, port_write, nullptr);
  trm::host::g_delay = [](uint32_t loops) { g_trm->us += loops; };
}

uint32_t Trm::cfg_read(uint8_t reg) {
  switch (reg) {
    case 0x00: return uint32_t(device) << 16 | 0x14E4;
    case 0x3C: return irq;
    // The low half reads back as written; the upper half stays the revision.
    case 0x68: return uint32_t(revision) << 16 | (cfg[0x68] & 0xFFFF);
    case 0x80: return read_reg(cfg[0x78]);
    case 0x84: return nic[cfg[0x7C]];
    default: return cfg[reg];
  }
}

void Trm::cfg_write(uint8_t reg, uint32_t v) {
  if (reg == 0x80) return write_reg(cfg[0x78], v);
  if (reg == 0x84) {
    uint32_t a = cfg[0x7C];
    nic[a] = v;
    // The signature is stored inverted at once, so a wait for the boot handshake ends on its first
    // read.
    if (a == trm::NIC_HANDSHAKE && v == trm::kBootSignature) nic[a] = ~v;
    return;
  }
  cfg[reg] = v;
}

uint32_t Trm::read_reg(uint32_t off) {
  using namespace trm;
  switch (off) {
    // Elapsed time since the last timer write; the cast to 32 bits keeps the difference right
    // across a wrap.
    case REG_TIMER: return uint32_t(us - regs[0xFFFF0000u]);
    case REG_MI_COMM: return regs[off] & ~MI_COMM_BUSY;
    case REG_NVRAM_ARB: return NVRAM_ARB_GRANTED;
    case REG_NVRAM_COMMAND: return nvramStuck ? 0 : NVRAM_DONE;
    case REG_NVRAM_READ: return nvram[regs[REG_NVRAM_ADDR]];
    case REG_RX_CPU + CPU_MODE: return haltStuck ? 0 : regs[off];
    default: return regs[off];
  }
}

void Trm::write_reg(uint32_t off, uint32_t v) {
  using namespace trm;
  if (off == REG_TIMER) {
    regs[0xFFFF0000u] = us;
    return;
  }
  regs[off] = v;
  if (off == REG_MI_COMM) {
    uint8_t r = uint8_t((v >> 16) & 0x1F);
    // Operation 1 is a PHY write: 04002100h puts 2100h in register 0. Other operations return the
    // register in the low 16 bits.
    if ((v >> 26 & 3) == 1) {
      phy[r] = uint16_t(v);
      phyWrites.push_back({r, uint16_t(v)});
      regs[off] = v;
    } else {
      uint16_t val = phy[r];
      if (r == MII_STATUS) val = uint16_t(link ? (val | MII_STATUS_LINK) : (val & ~MII_STATUS_LINK));
      regs[off] = (v & 0xFFFF0000u) | val;
    }
  }
  if (off == REG_NVRAM_ADDR) nvramLastAddress = v;
  if (off == REG_RX_CPU + CPU_MODE && v == 0 && !haltStuck) {
    // Released: the program runs and reports ready when every word checks.
    ++loads;
    // A word never written reads as 0 and counts as bad. A full image is (6832 + 176 + 16) / 4 =
    // 1756 words.
    unsigned bad = 0, words = 0;
    const uint32_t bases[3] = {0x1AB0 - 0x1AB0, 0x1AB0, 0x1B80};
    const uint16_t lens[3] = {6832, 176, 16};
    for (int k = 0; k < 3; ++k)
      for (uint32_t i = 0; i < lens[k]; i += 4, ++words)
        if (regs[REG_RX_CPU_SCRATCH + bases[k] + i] != ((bases[k] + i) ^ 0xC0DEF00Du)) ++bad;
    firmwareWords = words, badWords = bad;
    if (checkFirmware && bad == 0 && regs[REG_RX_CPU + CPU_PC] == 0x08000000) nic[NIC_FIRMWARE_READY] = kFirmwareReady;
  }
}

}  // namespace fake
