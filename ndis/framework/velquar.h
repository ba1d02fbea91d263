// The Velquar gigabit controllers of VQGBND.DOS: registers (offsets from
// the I/O base), their bits, and the descriptor layout.
#pragma once
#include <stdint.h>

namespace fw::vq {

constexpr uint16_t REG_IDR0 = 0x00;     // station address, 16-bit at 00h, 02h, 04h
constexpr uint16_t REG_MAR0 = 0x08;     // multicast hash, 32-bit at 08h and 0Ch
constexpr uint16_t REG_MAR4 = 0x0C;
constexpr uint16_t REG_TNPDS = 0x20;    // transmit ring address (low, high at 24h)
constexpr uint16_t REG_TNPDS_HI = 0x24;
constexpr uint16_t REG_CR = 0x37;       // command
constexpr uint16_t REG_TPPOLL = 0x38;   // transmit poll
constexpr uint16_t REG_IMR = 0x3C;      // interrupt mask
constexpr uint16_t REG_ISR = 0x3E;      // interrupt status (write 1 clears)
constexpr uint16_t REG_TCR = 0x40;      // transmit configuration
constexpr uint16_t REG_RCR = 0x44;      // receive configuration
constexpr uint16_t REG_TCTR = 0x48;     // timer count (a write restarts it)
constexpr uint16_t REG_9346CR = 0x50;   // configuration lock
constexpr uint16_t REG_CONFIG1 = 0x52;
constexpr uint16_t REG_CONFIG2 = 0x53;
constexpr uint16_t REG_PHYAR = 0x60;    // MII access
constexpr uint16_t REG_TBICSR = 0x64;
constexpr uint16_t REG_PHYSTATUS = 0x6C;
constexpr uint16_t REG_7C = 0x7C;       // written on family 18000000h
constexpr uint16_t REG_82 = 0x82;       // written before the PHY fixups
constexpr uint16_t REG_RMS = 0xDA;      // receive maximum size
constexpr uint16_t REG_CPCR = 0xE0;     // C+ command
constexpr uint16_t REG_RDSAR = 0xE4;    // receive ring address (low, high at E8h)
constexpr uint16_t REG_RDSAR_HI = 0xE8;
constexpr uint16_t REG_ETTHR = 0xEC;    // early transmit threshold

constexpr uint8_t CR_RESET = 0x10;
constexpr uint8_t CR_TE = 0x04;
constexpr uint8_t CR_RE_TE = 0x0C;
constexpr uint8_t TPPOLL_NPQ = 0x40;

constexpr uint16_t ISR_ROK = 0x01;
constexpr uint16_t ISR_RER = 0x02;
constexpr uint16_t ISR_TOK = 0x04;
constexpr uint16_t ISR_TER = 0x08;
constexpr uint16_t ISR_RDU = 0x10;
constexpr uint16_t ISR_FOVW = 0x40;
constexpr uint16_t ISR_TDU = 0x80;
constexpr uint16_t ISR_RX = ISR_ROK | ISR_RER | ISR_RDU | ISR_FOVW;
constexpr uint16_t ISR_TX = ISR_TOK | ISR_TER | ISR_TDU;
constexpr uint16_t IMR_DRIVER = 0xDF;

constexpr uint32_t TCR_NEW_CHIP = 1u << 29;    // the newer chips
constexpr uint32_t TCR_FAMILY_MASK = 0x7C800000u;
constexpr uint32_t FAMILY_18 = 0x18000000u;
constexpr uint32_t FAMILY_34 = 0x34000000u;
constexpr uint32_t FAMILY_30 = 0x30800000u;
constexpr uint32_t RCR_DRIVER = 0xED0E;
constexpr uint32_t TCR_DRIVER_NEW = 0x03000500u;
constexpr uint32_t TCR_DRIVER_OLD = 0x03000600u;

constexpr uint8_t CFG_UNLOCK = 0xC0;
constexpr uint8_t CFG_LOCK = 0x00;
constexpr uint8_t CONFIG1_BIT5 = 0x20;

constexpr uint32_t PHYAR_FLAG = 0x80000000u;

constexpr uint8_t PHYSTATUS_FULL = 0x01;
constexpr uint8_t PHYSTATUS_LINK = 0x02;
constexpr uint8_t PHYSTATUS_10 = 0x04;
constexpr uint8_t PHYSTATUS_100 = 0x08;
constexpr uint8_t PHYSTATUS_TBI = 0x80;
constexpr uint32_t TBICSR_1000FULL = 1u << 25;

// Descriptor dword 0.
constexpr uint32_t DESC_OWN = 1u << 31;
constexpr uint32_t DESC_EOR = 1u << 30;
constexpr uint32_t DESC_FS = 1u << 29;
constexpr uint32_t DESC_LS = 1u << 28;
constexpr uint32_t DESC_RES = 1u << 21;   // receive error summary
constexpr uint32_t DESC_LEN_MASK = 0x3FFF;

struct Desc {
  uint32_t opts;
  uint32_t vlan;
  uint32_t addr;
  uint32_t addrHi;
};
static_assert(sizeof(Desc) == 16);

constexpr uint8_t kRing = 8;
constexpr uint16_t kBufSize = 1600;
constexpr uint16_t kMinFrame = 60;
constexpr uint16_t kMaxFrame = 1514;

}  // namespace fw::vq
