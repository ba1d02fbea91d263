// The chip layer of VLNODE and PVRND2: chip kinds, the extra registers of
// kinds 0 and 3, reset, the host-bridge rules, the receive filter (hash
// registers or setup frame), the PHY (internal, MII over CSR9, or the
// 21143 SIA), the media, and the serial EEPROM over CSR9. Portable: the
// driver core (DOS) and the host tests (fake chips) run the same code.
#pragma once
#include <stdint.h>

#include "chip/x4x.h"

namespace vl {

// Which build this is: PVRND2 differs in its ids, its command-register
// value and its timer-driven relinking.
enum class Build : uint8_t { Vlnode, Pvrnd2 };

// Chip kinds.
constexpr uint8_t KIND_HASH_INTERNAL_PHY = 0;  // 1317:0981
constexpr uint8_t KIND_21140 = 1;              // 1011:0009
constexpr uint8_t KIND_21143 = 2;              // 1011:0019
constexpr uint8_t KIND_HASH_MII = 3;           // 1317:0985, 1317:1985, ...

struct PciId {
  uint16_t vendor, device;
  uint8_t kind;
};
// The identifiers in search order of each build.
extern const PciId kVlnodeIds[];
extern const uint8_t kVlnodeIdCount;
extern const PciId kPvrnd2Ids[];
extern const uint8_t kPvrnd2IdCount;

inline bool HashKind(uint8_t kind) { return kind == KIND_HASH_INTERNAL_PHY || kind == KIND_HASH_MII; }
// The I/O window of a kind: CSR0-CSR15 alone, or with the extra registers.
inline uint16_t WindowOf(uint8_t kind) { return HashKind(kind) ? 0x100 : x4x::kCsrWindow; }

// Extra registers (kinds 0 and 3).
constexpr uint16_t REG_CFG = 0x88;        // configuration dword
constexpr uint32_t REG_CFG_CLEAR = 0xFF9FFFFFu, REG_CFG_SET = 0x00400000u;
constexpr uint32_t REG_CFG_BRIDGE_FIX = 1u << 0;  // host bridge 1039:0530
constexpr uint32_t REG_CFG_BIT23 = 1u << 23;      // kind 3: see REG_A0
constexpr uint16_t REG_A0 = 0xA0;
constexpr uint32_t REG_A0_BIT31 = 1u << 31;
constexpr uint16_t REG_STA0 = 0xA4;       // station address bytes 0-3
constexpr uint16_t REG_STA1 = 0xA8;       // bytes 4-5
constexpr uint16_t REG_HASH0 = 0xAC;      // hash bits 0-31
constexpr uint16_t REG_HASH1 = 0xB0;      // hash bits 32-63
constexpr uint16_t REG_PHY_CTL = 0xB4;    // kind 0 internal PHY control (16 bits)
constexpr uint16_t REG_PHY_STAT = 0xDC;   // kind 0 internal PHY status (16 bits)
constexpr uint16_t REG_LINK = 0xFF;       // kind 3 link status byte

// MII registers and bits.
constexpr uint8_t MII_CTL = 0, MII_STAT = 1, MII_ID1 = 2, MII_ID2 = 3, MII_ADV = 4, MII_LPA = 5, MII_KIND3 = 19;
constexpr uint16_t MII_CTL_RESET = 0x8000, MII_CTL_SPEED100 = 0x2000, MII_CTL_ANEN = 0x1000,
                   MII_CTL_ISOLATE = 0x0800, MII_CTL_ANRESTART = 0x0200, MII_CTL_FD = 0x0100;
constexpr uint16_t MII_STAT_LINK = 0x0004;

// Bus-mode values.
constexpr uint32_t kCsr0Normal = 0x00009010u;
constexpr uint32_t kCsr0NoBridge = 0x00004810u;
constexpr uint32_t kCsr7Running = 0x00012BEBu;
constexpr uint32_t kCsr11Timer = 0x00012625u;
constexpr uint32_t kCsr6Reset = 0x00040000u;

// Media codes.
constexpr uint8_t MEDIA_10T = 0x00, MEDIA_BNC = 0x01, MEDIA_AUI = 0x02, MEDIA_100TX = 0x03,
                  MEDIA_100T4 = 0x04, MEDIA_100FX = 0x05, MEDIA_10T_FD = 0x10, MEDIA_100TX_FD = 0x13,
                  MEDIA_100FX_FD = 0x15, MEDIA_NONE = 0xFF;
// The MEDIA keyword's settings.
constexpr uint8_t SET_AUTO = 0, SET_UTP = 1, SET_UTP_FD = 2, SET_UTP_100 = 3, SET_UTP_100FD = 4;

// PHY kinds.
constexpr uint8_t PHY_INTERNAL = 0xFF, PHY_MII = 0x00, PHY_SIA = 0x10;

constexpr uint8_t kMaxSetupMulticast = 14;

// The chip layer's state.
struct Chip {
  Build build = Build::Vlnode;
  uint8_t kind = 0;
  uint32_t bridge = 0;          // host bridge device << 16 | vendor (0: none)
  uint32_t csr0 = kCsr0Normal;  // bus-mode value
  uint32_t csr6 = 0;            // operating-mode shadow
  uint32_t csr7 = 0;            // interrupt-enable shadow
  uint32_t csr6Extra = 0;       // ORed into every CSR6 value (store and forward from the bridge)
  uint32_t csr7Off = 0;         // enable bits held off (receive while indications are off)
  uint8_t phyKind = PHY_INTERNAL;
  uint8_t phyAddr = 1;
  uint8_t media = MEDIA_NONE;
  uint8_t mediaSetting = SET_AUTO;
  uint8_t sromAddrBits = 6;
  uint8_t allMulticast = 0;     // the setup frame had no room for every address
  uint16_t srom[64];
};
extern Chip g_chip;

// CSR6 from the shadow (with the bridge's extra bits).
void WriteCsr6();

// Host bridge rules: the bridge's id and revision (none: bridgeFound false).
void ApplyHostBridge(bool bridgeFound, uint32_t id, uint8_t revision);

bool ResetChip();
void StopChip();
void StartChip();
void ReceiverOn();
void ReceiverOff();
void PromiscuousOn();
void PromiscuousOff();
void LoadRingBases(uint32_t rxPhys, uint32_t txPhys);
void StartGpTimer();

// Receive filter. Hash: bit h = (NOT Crc32(address)) AND 3Fh.
uint8_t HashBit(const uint8_t addr[6]);
void SetMulticastHash(const uint8_t (*list)[16], uint8_t count);
void WriteStationRegisters(const uint8_t addr[6]);
// Builds the 192-byte setup frame; answers whether every listed address
// fit (false: the frame has station and broadcast only and the chip must
// pass all multicast).
bool BuildSetupFrame(uint8_t* frame, const uint8_t station[6], const uint8_t (*list)[16], uint8_t count);

// MII over CSR9.
uint16_t MiiRead(uint8_t phy, uint8_t reg);
void MiiWrite(uint8_t phy, uint8_t reg, uint16_t v);
void FindPhy();

// Media.
uint8_t DecodePartner(uint16_t lpa);         // register 5 -> media code
uint8_t DecodeInternalStatus(uint16_t st);    // kind 0 status register
bool DecodeLinkByte(uint8_t b, uint8_t& media);  // kind 3 status byte
uint32_t MediaBits(uint8_t media, bool sia);  // CSR6 bits of a medium
void SetMedia(uint8_t media, bool sia);       // media code and CSR6 shadow
void ResolveAutoMedia();
void SiaAutoNegotiate();
void ForceMediaMii();
void ForceMediaSia();
const char* MediaLine(uint8_t media);
uint16_t ControlValueOf(uint8_t media, uint16_t old);
uint8_t SettingMedia(uint8_t setting);
bool LinkDown();
// The media step of StartAdapter: by the MEDIA setting and the PHY.
void SettleMedia();

// Serial EEPROM over CSR9.
bool ReadSromWord(uint8_t addr, uint16_t& out);
bool ReadSrom();
void DetectSromWidth();
// Station address at load (from the registers or the EEPROM).
bool ReadStationAddress(uint8_t out[6]);

}  // namespace vl
