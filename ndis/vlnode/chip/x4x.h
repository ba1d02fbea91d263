// The 21x4x register set as both 21x4x drivers (VLNODE/PVRND2 and QENLAN)
// use it: register and bit names, register access on the adapter's I/O
// base, the delays the chip layers wait with, the CRC-32 of 802.3 and the
// setup frame's address entries. CHIPS.md says what each name means to
// the chip.
//
// Registers are reached through rt/io.h on x4x::g_io.base, so the host
// tests run the chip layers against a fake chip behind rt::set_port_hooks;
// the delays are functions the DOS build implements on the 8254 and the
// BIOS tick count (delay_dos.cpp) and the host tests count.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/ndis.h>
#include <rt/io.h>

namespace ndis {
struct MacEntries;
}  // namespace ndis

namespace x4x {

// CSRn at base + 8n.
constexpr uint8_t CSR0 = 0, CSR1 = 1, CSR3 = 3, CSR4 = 4, CSR5 = 5, CSR6 = 6, CSR7 = 7, CSR8 = 8, CSR9 = 9,
                  CSR10 = 10, CSR11 = 11, CSR12 = 12, CSR13 = 13, CSR14 = 14, CSR15 = 15;
constexpr uint16_t kCsrWindow = 0x80;  // CSR0-CSR15

// CSR0 bus mode.
constexpr uint32_t CSR0_SWR = 1u << 0;  // software reset, self-clearing

// CSR5 status / CSR7 enable.
constexpr uint32_t CSR5_TI = 1u << 0;    // transmit interrupt
constexpr uint32_t CSR5_TU = 1u << 2;    // transmit buffer unavailable
constexpr uint32_t CSR5_TJT = 1u << 3;   // transmit jabber timeout
constexpr uint32_t CSR5_UNF = 1u << 5;   // transmit underflow
constexpr uint32_t CSR5_RI = 1u << 6;    // receive interrupt
constexpr uint32_t CSR5_GTE = 1u << 11;  // general-purpose timer expired
constexpr uint32_t CSR5_FBE = 1u << 13;  // fatal bus error
constexpr uint32_t CSR5_AIS = 1u << 15;  // abnormal summary
constexpr uint32_t CSR5_NIS = 1u << 16;  // normal summary

// CSR6 operating mode.
constexpr uint32_t CSR6_SR = 1u << 1;    // start receive
constexpr uint32_t CSR6_PB = 1u << 3;    // pass bad frames
constexpr uint32_t CSR6_PR = 1u << 6;    // promiscuous
constexpr uint32_t CSR6_PM = 1u << 7;    // pass all multicast
constexpr uint32_t CSR6_FD = 1u << 9;    // full duplex
constexpr uint32_t CSR6_ST = 1u << 13;   // start transmit
constexpr uint32_t CSR6_TR_SHIFT = 14;   // transmit threshold, bits 14-15
constexpr uint32_t CSR6_TR = 3u << 14;
constexpr uint32_t CSR6_PS = 1u << 18;   // port select
constexpr uint32_t CSR6_SF = 1u << 21;   // store and forward
constexpr uint32_t CSR6_TTM = 1u << 22;  // transmit threshold mode

// CSR9 serial ROM lines.
constexpr uint32_t CSR9_SR_CS = 1u << 0;   // chip select
constexpr uint32_t CSR9_SR_SK = 1u << 1;   // clock
constexpr uint32_t CSR9_SR_DI = 1u << 2;   // data to the ROM
constexpr uint32_t CSR9_SR_DO = 1u << 3;   // data from the ROM
constexpr uint32_t CSR9_SR = 1u << 11;     // serial ROM select
constexpr uint32_t CSR9_WR = 1u << 13;     // write operation
constexpr uint32_t CSR9_RD = 1u << 14;     // read operation
// CSR9 MII lines.
constexpr uint32_t CSR9_MDC = 1u << 16;    // management clock
constexpr uint32_t CSR9_MDO = 1u << 17;    // data out
constexpr uint32_t CSR9_MII = 1u << 18;    // read direction (the PHY drives)
constexpr uint32_t CSR9_MDI = 1u << 19;    // data in
constexpr uint32_t CSR9_MII_ENGINE_OFF = 1u << 20;  // QENLAN 10B9:5263: cleared before CSR10 use

// Descriptor fields (the chip's 16 bytes; bytes 16-31 are the driver's).
constexpr uint32_t DES0_OWN = 1u << 31;
constexpr uint32_t RDES0_ES = 1u << 15, RDES0_DE = 1u << 14, RDES0_RF = 1u << 11, RDES0_FS = 1u << 9,
                   RDES0_LS = 1u << 8, RDES0_TL = 1u << 7, RDES0_CS = 1u << 6, RDES0_RW = 1u << 4,
                   RDES0_DB = 1u << 2, RDES0_CE = 1u << 1, RDES0_OF = 1u << 0;
constexpr uint32_t RDES0_FL_SHIFT = 16;
constexpr uint32_t TDES0_ES = 1u << 15, TDES0_TO = 1u << 14, TDES0_LO = 1u << 11, TDES0_NC = 1u << 10,
                   TDES0_LC = 1u << 9, TDES0_EC = 1u << 8, TDES0_CC_SHIFT = 3, TDES0_CC = 0xFu << 3,
                   TDES0_UF = 1u << 1, TDES0_DE = 1u << 0;
constexpr uint32_t TDES1_IC = 1u << 31, TDES1_LS = 1u << 30, TDES1_FS = 1u << 29, TDES1_SET = 1u << 27,
                   TDES1_AC = 1u << 26, TDES1_RER = 1u << 25, TDES1_TCH = 1u << 24;
constexpr uint32_t RDES1_RER = 1u << 25, RDES1_RCH = 1u << 24;

// The chip's part of a descriptor; each driver lays out bytes 16-31.
struct __attribute__((packed)) Descriptor {
  uint32_t status;
  uint32_t control;
  uint32_t buffer;  // phys
  uint32_t next;    // phys (chained)
};
static_assert(sizeof(Descriptor) == 16);

constexpr uint16_t kSetupFrameSize = 192;
constexpr uint8_t kSetupEntries = 16;

// The adapter's I/O base and the window the chip layer may touch.
struct Io {
  uint16_t base = 0;
  uint16_t window = kCsrWindow;
};
extern Io g_io;

inline uint32_t csr(uint8_t n) { return rt::inl(uint16_t(g_io.base + 8 * n)); }
inline void set_csr(uint8_t n, uint32_t v) { rt::outl(uint16_t(g_io.base + 8 * n), v); }
inline uint8_t csr8(uint8_t n) { return rt::inb(uint16_t(g_io.base + 8 * n)); }
inline void set_csr8(uint8_t n, uint8_t v) { rt::outb(uint16_t(g_io.base + 8 * n), v); }
inline void set_csr16(uint8_t n, uint16_t v) { rt::outw(uint16_t(g_io.base + 8 * n), v); }
// Registers past CSR15 (VLNODE kinds 0 and 3): only inside the window.
bool in_window(uint16_t off, uint8_t width);
uint32_t reg32(uint16_t off);
void set_reg32(uint16_t off, uint32_t v);
uint16_t reg16(uint16_t off);
void set_reg16(uint16_t off, uint16_t v);
uint8_t reg8(uint16_t off);

// Delays, measured on 8254 counter 0 (DOS) or counted (host tests).
extern uint8_t g_tinyCounts;  // counts of TinyDelay: VLNODE 2, QENLAN 12
void TinyDelay();
void ShortDelay();  // 4 counts, interrupts enabled afterwards
void MiiDelay();    // 2 counts, interrupts enabled afterwards
void SromDelay();   // 10 waits of 2 counts
void TickDelay();   // 2 BIOS ticks

// Text to the screen by the BIOS teletype (INT 10h AH=0Eh, page 0,
// colour 0Fh). DOS only.
void Say(const char* s);

// DOS only, both drivers: DEVICE OPEN / DEVICE CLOSE with one open at a
// time (other requests: unknown command); answers the status word.
uint16_t DeviceRequest(uint32_t req, uint8_t& open);

// DOS only, at INIT: the NDIS table values both drivers share (levels,
// "DIX+802.3", 10 Mb/s, service bits 0000C83Bh, 1514-byte frames, 3028-byte
// capacities, one transmit queued, 8 data blocks, the statistics not
// kept) and the far pointers between the tables and to the entries.
// The entries as ndis::MacEntries (<ndis/maclinks.h>).
using MacEntries = ndis::MacEntries;
void FillMacTables(common::CommChar& cc, common::MACSpecChar& m, common::MACSpecStat& s, common::MACUprDisp& u,
                   const void* mcb, const MacEntries& e);

// CRC-32 of 802.3: reflected, preset FFFFFFFFh, final complement.
uint32_t Crc32(const uint8_t* p, uint16_t n);
// The same CRC a byte at a time from a 1 KB table, for whole frames.
uint32_t Crc32Frame(const uint8_t* p, uint16_t n);

// One 12-byte setup-frame entry: three dwords whose low 16 bits hold two
// address bytes in memory order; high halves `high`.
void PutSetupEntry(uint8_t* frame, uint8_t entry, const uint8_t addr[6], uint16_t high);

}  // namespace x4x
