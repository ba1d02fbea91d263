// The chip layer of QENLAN (Q910X, KT7707 HomePNA board): PHY access by
// the CSR10 engine or bit-banged on CSR9, the CRC-checked serial ROM, the
// station-address port, the setup frame, the operation-mode shadow, the
// board variants and options, link resolution and the media monitor, and
// the HomePNA PHY with its remote command. Portable over x4x.h.
#pragma once
#include <stdint.h>

#include "chip/x4x.h"

namespace qn {

// Chip kinds (vendor 10B9h).
constexpr uint16_t kVendor = 0x10B9;
constexpr uint8_t KIND_Q9100 = 0, KIND_KT7707 = 1, KIND_Q5263 = 2;
struct PciId {
  uint16_t device;
  uint8_t kind;
};
extern const PciId kIds[];
extern const uint8_t kIdCount;
constexpr uint16_t kDeviceMiiEngine = 0x5263;  // the chip with the CSR10 MII engine

// CSR10 MII engine.
constexpr uint32_t CSR10_READ = 1u << 27, CSR10_WRITE = 1u << 26, CSR10_DONE = 1u << 28;
constexpr uint16_t kMiiEnginePolls = 10000;

// MII / HomePNA PHY registers.
constexpr uint8_t MII_CTL = 0, MII_STAT = 1, MII_ID2 = 3, MII_ADV = 4, MII_LPA = 5, MII_EXP = 6;
constexpr uint16_t MII_STAT_LINK = 0x0004, MII_STAT_ANDONE = 0x0020, MII_EXP_LPANEG = 0x0001;
constexpr uint8_t HPNA_REMOTE = 0x10, HPNA_CFG = 0x11, HPNA_18 = 0x18, HPNA_19 = 0x19, HPNA_1D = 0x1D,
                  HPNA_1E = 0x1E, HPNA_1F = 0x1F;
constexpr uint16_t kHomePnaId = 0xB900;  // register 3 AND FFF0h
constexpr uint16_t kHomePnaVariantA = 0x4404;
constexpr uint8_t kPhy = 1;

// Operation mode.
constexpr uint32_t kCsr6Base = 0x02040000u;
constexpr uint32_t kCsr7Working = 0x00018041u;
constexpr uint32_t kCsr0Working = 0x00C00000u;

// Media.
constexpr uint8_t MEDIA_HALF = 0, MEDIA_FULL = 1, MEDIA_T4 = 3, MEDIA_HOMEPNA = 4;
// MEDIA_TYPE values.
constexpr uint8_t MT_AUTO = 0, MT_100_FULL = 1, MT_100_HALF = 2, MT_10_FULL = 3, MT_10_HALF = 4, MT_HOMEPNA = 5;

struct Chip {
  uint16_t device = 0;       // PCI device id
  uint8_t kind = 0;
  uint32_t csr6 = kCsr6Base;  // operation-mode shadow
  uint32_t gp = 0x00000006u;  // general-purpose value (CSR15)
  uint16_t lineSpeed = 10;
  uint8_t media = MEDIA_HALF;
  uint8_t mediaChoice = MT_AUTO;
  uint8_t variant = 0;
  uint8_t homePna = 0;        // 2 = present
  uint8_t phyRevision = 0;
  uint16_t advertise = 0x05E1;
  uint16_t linkDown = 0;
  uint16_t tries = 0, tryLimit = 4095;
  uint8_t powerRestart = 0;
  // HomePNA.
  uint16_t control = 0x8005;
  uint16_t power = 0x0800, speed = 0x0100;
  uint8_t sendRemote = 0;
  uint8_t repeat = 0;
  uint16_t ticks = 0;
  uint16_t lspeed = 1000;
  // Board options from the keywords.
  uint8_t vlan = 0, rxFlow = 0, txFlow = 0;
  uint8_t rom[128];
};
extern Chip g_chip;

uint16_t MiiRead(uint8_t phy, uint8_t reg);
void MiiWrite(uint8_t phy, uint8_t reg, uint16_t v);

uint16_t ReadSromWord(uint8_t addr);
// Reads 64 words into g_chip.rom; answers whether the check word matches.
bool ReadSrom();
bool RomBlank();
void ReadStationAddressPort(uint8_t out[6]);

// 192 bytes: entry 0 the station, 1..count the list, the rest all ones.
void BuildSetupFrame(uint8_t* frame, const uint8_t station[6], const uint8_t (*list)[16], uint8_t count);

void ApplyMediaBits();
void WriteCsr6();
// The register part of a stop (the rings are the core's).
void StopRegisters();

void DetectBoardVariant();
bool TenBaseTBoard();
void ApplyBoardOptions();
void IdentifyPhy();
void SetupHomePnaPhy();
void SendRemoteCommand();
void StartRemoteCommand();
// One remote-command tick (TimerTickHandler step 5): answers whether the
// command was sent again.
bool RemoteCommandTick();

// Answers true when done.
bool ResolveLink();
void MonitorMedia();

enum class Start : uint8_t { Ok, BadRom };
// StartAdapter's chip part (ROM, station address, variant, PHY, media,
// link); a bad check word answers BadRom. say prints a line.
Start StartChip(uint8_t station[6], void (*say)(const char*));

}  // namespace qn
