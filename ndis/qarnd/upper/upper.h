// The driver's NDIS upper edge: what the bound protocol sees of the driver
// (SystemRequest, GeneralRequests, TransmitChain, TransferData,
// ReceiveRelease, IndicationOn/Off) and the tables the protocol manager and
// the protocol read. It owns no hardware: it is client 1 of the driver's
// own DLI and reaches the adapter only through it (port.h).
//
// Load road (init-only code of the driver):
//   qarnd::upper::init(settings, topology)   after PROTOCOL.INI is read,
//                                            before RegisterModule(&g_cc)
//   ndis::timer::hook(qarnd::upper::g_tick, 0x08, <CS:qarnd_tick_isr>)
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/faraddr.h>
#include <common/ndis.h>
#include <ndis/timer.h>
#include <qarnd/keywords.h>

namespace qarnd::upper {

// The NDIS tables (resident). The load road may write g_cc.CcName before
// registering; everything else is filled by init().
extern common::CommChar g_cc;
// MACSpecChar with room for the 2.0.2 form (MscSize 100).
struct __attribute__((packed)) SpecChar {
  common::MACSpecChar msc;
  uint8_t ext[4];
};
extern SpecChar g_msc;
extern common::MACSpecStat g_mss;
extern common::MACUprDisp g_mud;
extern common::MCastBuf<8> g_mcb;

// A DLI client block (owned by the client, handed to DLI function 7).
struct __attribute__((packed)) DliClientBlock {
  uint16_t type;              // +00h FFFFh = all types
  uint16_t flags;             // +02h DliClientFlag
  common::FarAddr receive;    // +04h receive callback
  common::FarAddr feedback;   // +08h feedback callback
  common::FarAddr event;      // +0Ch event callback
  common::FarAddr desc;       // +10h description text
  uint16_t handle;            // +14h written by the DLI
};
static_assert(sizeof(DliClientBlock) == 22);
static_assert(offsetof(DliClientBlock, event) == 0x0C && offsetof(DliClientBlock, handle) == 0x14);

namespace DliClientFlag {
constexpr uint16_t Promiscuous = 1u << 0;
constexpr uint16_t Events = 1u << 1;
constexpr uint16_t Station = 1u << 2;
constexpr uint16_t Errors = 1u << 3;
constexpr uint16_t Share = 1u << 7;
constexpr uint16_t Special = 1u << 8;
}  // namespace DliClientFlag

// The adapter information record of DLI functions 2 and 0Eh.
struct __attribute__((packed)) AdapterInfo {
  uint8_t permanent[6];     // +00h
  uint8_t current[6];       // +06h
  uint8_t type;             // +0Ch
  uint8_t irq;              // +0Dh
  uint16_t dmaOffset;       // +0Eh
  uint16_t dmaPara;         // +10h
  uint32_t dmaSize;         // +12h
  uint16_t ioBase;          // +16h
  uint8_t reserved18;       // +18h
  uint8_t topology;         // +19h 1 = Ethernet
  uint16_t maxFrame;        // +1Ah
  uint16_t reserved1C;      // +1Ch
  uint16_t totalBuffers;    // +1Eh
  uint16_t txBuffers;       // +20h
  common::FarAddr name;     // +22h
  uint16_t reserved26;      // +26h
  uint32_t linkSpeed;       // +28h bit/s
  uint8_t tail[2];          // +2Ch
};
static_assert(sizeof(AdapterInfo) == 46);
static_assert(offsetof(AdapterInfo, topology) == 0x19 && offsetof(AdapterInfo, totalBuffers) == 0x1E);
static_assert(offsetof(AdapterInfo, name) == 0x22 && offsetof(AdapterInfo, linkSpeed) == 0x28);

// Once at INIT. topology: the byte DLI function 0 answered in CL.
void init(const Settings& s, uint8_t topology);

// The timer hook (HookTimerTick points INT 08h at qarnd_tick_isr).
extern ndis::timer::Hook g_tick;

}  // namespace qarnd::upper

extern "C" {
// Entry points (entries.S); their addresses are code offsets in CS.
void qarnd_tick_isr();
void upper_sysreq();
void upper_genreq();
void upper_xmitchain();
void upper_qxmitchain();
void upper_xferdata();
void upper_rcvrelease();
void upper_indon();
void upper_indoff();
void upper_rx_callback();
void upper_feedback_callback();
void upper_event_callback();
}
