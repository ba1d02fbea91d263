// Inside the chip layer: the adapter context with its port records, the
// event queue and software timers, the descriptor rings, register access
// through the I/O window, and the routines of each area. The host tests
// reach these directly; the DLI uses only chip.h.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <rt/io.h>

#include "chip/chip.h"

namespace qarnd::chip {

// ---- registers (offsets in the register space) ----
enum : uint16_t {
  R_WINDOW = 0x000,
  R_CONTROL = 0x004,
  R_SOURCE = 0x008,
  R_MASK = 0x00C,
  R_MASK2 = 0x014,
  R_QCTL = 0x060,       // 60h-74h: control of queues 0-5
  R_ADDR0 = 0x100,      // permanent station address, port 0 (port 1 at 108h)
  R_MEDIA = 0x119,
  R_REV = 0x11A,
  R_CHIPID = 0x11B,
  R_RAMSIZE = 0x11C,
  R_CLKDIV = 0x11D,
  R_PORTCFG = 0x11E,
  R_TINIT = 0x130,
  R_TCOUNT = 0x134,
  R_TCTL = 0x138,
  R_TEST = 0x140,
  R_BUSCTL2 = 0x158,
  R_ERRCLR = 0x168,
  R_LINKBLK = 0x190,    // 190h-19Bh, 64 x port
  R_LINKCTL = 0x1A0,
  R_ERRCLR2 = 0x1F0,
  R_RAMRESET = 0x208,   // + 128 x port
  R_RAMIF = 0x210,      // + 128 x port
  R_BUS = 0x3FC,
  R_BUS2 = 0x1C7C,
  R_BUSCFG2 = 0x1CE8,
  R_CLOCK = 0xE00,
  R_FREECTL = 0xE08,
  R_FREE = 0xE14,
  R_FLAG2 = 0xE68,
  R_STATUS2 = 0xE80,
  R_PORTRST = 0xF10,    // + 128 x port
  R_MAC = 0x2800,       // + 1000h x port
};
// Offsets from a queue's base.
enum : uint16_t { Q_DESC = 0x420, Q_CTL = 0x434, Q_CTL2 = 0x438, Q_CTL3 = 0x440, Q_PUT = 0x44C,
                  Q_CTL4 = 0x450, Q_GET = 0x460, Q_RAM = 0x800, Q_RAMCTL = 0x828 };
// Offsets in a MAC block.
enum : uint16_t { M_GENERAL = 0x04, M_TXCTL = 0x08, M_RXCTL = 0x0C, M_ADDR1 = 0x1C, M_ADDR2 = 0x28,
                  M_HASH = 0x34, M_STATS = 0x40, M_MDIO = 0x80, M_MDATA = 0x84 };

constexpr uint16_t kQueueBase[2][3] = {{0x000, 0x200, 0x280}, {0x080, 0x300, 0x380}};  // rx, sync, async
inline uint16_t rxq(unsigned port) { return kQueueBase[port][0]; }
inline uint16_t txq(unsigned port) { return kQueueBase[port][2]; }
inline uint16_t mac(unsigned port) { return uint16_t(R_MAC + 0x1000 * port); }

// Register access at the current adapter's I/O base (g_ctx.ioBase).
uint8_t rd8(uint16_t off);
uint16_t rd16(uint16_t off);
uint32_t rd32(uint16_t off);
void wr8(uint16_t off, uint8_t v);
void wr16(uint16_t off, uint16_t v);
void wr32(uint16_t off, uint32_t v);

// ---- rings ----
struct __attribute__((packed)) RingDesc {
  uint16_t length;      // +00h
  uint16_t control;     // +02h bit 15 owned by the adapter
  uint32_t next;        // +04h physical address of the next descriptor
  uint32_t buffer;      // +08h buffer physical address
  uint32_t reserved0C;
  uint16_t status;      // +10h
  uint16_t rxLength;    // +12h
  uint8_t reserved14[12];
};
static_assert(sizeof(RingDesc) == 32);

enum : uint16_t { DC_OWN = 0x8000, DC_STF = 0x4000, DC_EOF = 0x2000, DC_STAT = 0x0200, DC_POST = 0xE855 };
constexpr unsigned kMaxBuffers = 4;

// A ring of descriptors with the FIFO of the frames it holds.
struct Ring {
  RingDesc* first;
  uint16_t count;       // descriptors
  uint16_t fill;        // next to fill (index)
  uint16_t check;       // next to check
  FrameDesc* fifo[kMaxBuffers];
  uint8_t head, held;   // oldest frame, frames held
};

// ---- events and timers ----
struct Event {
  uint32_t cls, event, p1, p2;
};
constexpr unsigned kEvents = 64;
enum : uint16_t { EV_DRIVER = 1, EV_HARDWARE = 6 };
enum : uint16_t { HE_LINKCHECK = 1, HE_START = 2, HE_STOP = 3, HE_CLEAR = 4, HE_NONE = 5,
                  HE_SPEED = 6, HE_DUPLEX = 7, HE_DUPLEX2 = 8, HE_FLOW = 9 };
enum : uint16_t { DE_RESTART = 1, DE_QUEUE = 8, DE_LINKUP = 12, DE_LINKDOWN = 13 };

struct Timer {
  Timer* next;
  uint16_t cls, event;
  uint32_t p1, p2;
  uint32_t delta;       // microseconds after the previous timer in the list
  uint16_t active;
};
constexpr uint32_t kMaxTimerDelay = 10400000;  // microseconds

// ---- adapter context ----
// Requested link settings (CONTYPE): speed 1 auto, 2 = 10, 3 = 100, 4 = 1000;
// duplex 1 half, 2 full, 4/5 automatic; flow 1 none, 4 automatic.
struct Port {
  uint16_t qRx, qSync, qAsync;      // queue register bases
  uint16_t ramRx, ramSync, ramAsync;  // KB
  uint8_t speed, duplex, duplex2, flow;  // requested
  uint8_t linkMode, phyType;
  uint8_t linkUp;                   // link-up flag of the port
  uint8_t curSpeed, curDuplex, curFlow;  // negotiated
  uint8_t master, cableClass;
  uint8_t allMulti, promiscuous;
  uint16_t hash[4];                 // saved multicast hash
  uint16_t autonegFails, linkChecks;
  uint32_t checkInterval;           // microseconds
  uint8_t phyAddr;
  uint8_t started;
  uint8_t current[6], permanent[6];
  Timer timer;
};

struct Context {
  uint16_t ioBase;
  uint16_t chipId, revision;
  uint8_t busType, busMode;
  uint16_t state;                   // 0 defaults, 1 identified, 2 programmed
  uint8_t gen2;
  uint8_t media, copper;
  uint16_t ports;
  uint16_t clockMhz;
  uint32_t timerScale;
  uint16_t ramKb;
  uint32_t enable[2];
  uint8_t oem;
  uint8_t resetFlag;                // bit 2 of register 0E68h before reset
  Port port[2];
  // per port: link-up byte, reported byte, link-up count (driver events)
  uint8_t linkNoted[2], linkReported[2];
  uint16_t linkUps[2];
  // events
  Event events[kEvents];
  uint8_t evWrite, evRead, evCount;
  uint16_t evDropped;
  // timers
  Timer* timers;                    // sorted by expiry
  uint32_t hwLoaded;                // microseconds loaded into the chip timer
  uint32_t hwAccounted;             // of them already subtracted from the head
  // interrupts
  uint32_t mask;                    // the mask the driver wants
  uint32_t source;                  // last claimed source value
  uint8_t inService;
  uint8_t activePort;
  uint8_t started;
  // rings (of the active port)
  Ring rx, tx;
  RingDesc* park;                   // never owned by the adapter: queues wait here
  uint16_t rxWanted;                // R
  // chip counters (the 60-byte information block)
  uint32_t info[15];
};
extern Context g_ctx;

// Chip counters in the information block.
enum { CI_RX_FRAMES, CI_RX_BAD_LENGTH, CI_RX_OVERRUN, CI_RX_TOO_LONG, CI_RX_SPECIAL, CI_RX_CRC,
       CI_RX_ERROR, CI_RX_DROPPED, CI_TX_FRAMES, CI_TX_PADDED, CI_INTERRUPTS, CI_ROUNDS_CAPPED,
       CI_EVENTS_DROPPED, CI_LINK_UPS, CI_LINK_DOWNS };

// ---- chip set-up ----
uint16_t InitStage(Context& c, uint16_t stage);
void DivideChipRam(Context& c, unsigned port, bool dual);
// Sets a port's requested link settings from a CONTYPE value; false (and
// nothing changed) for an unknown or empty value.
bool ApplyContype(Port& p, const char* value);

// ---- events and timers ----
void QueueEvent(uint32_t cls, uint32_t event, uint32_t p1, uint32_t p2);
uint16_t RunEvents();
void StartTimer(Timer& t, uint32_t delayUs, uint16_t cls, uint16_t event, uint32_t p1, uint32_t p2);
void StopTimer(Timer& t);
void TimerExpired();
uint32_t ReportedSpeed(unsigned port);  // bit/s
// Hands a claimed interrupt source with event bits to the event code.
void ChipEvents(uint32_t source);

// ---- PHY, MAC mode, port start ----
enum : int32_t { PHY_FAIL = -1 };
int32_t PhyRead(unsigned port, unsigned reg);
bool PhyWrite(unsigned port, unsigned reg, uint16_t value);
void SetReceiveMode(unsigned port, bool promiscuous, bool allMulti);
void ProgramStationAddress(unsigned port);
void StartPort(unsigned port);
void StopPort(unsigned port);
uint16_t CheckLink(unsigned port);
void PhyInterrupt(unsigned port, uint16_t status);
unsigned LinkSpeed();                   // Mbit/s of the first port with link, 0 none

// ---- rings and interrupt service ----
// park: one more descriptor, which a queue points at while it has no ring.
void InitRings(RingDesc* rx, uint16_t rxCount, RingDesc* tx, uint16_t txCount, RingDesc* park);
void StartQueues(unsigned port);        // point the port's queues at the rings
uint16_t ClaimInterrupt();
void ServiceInterrupts();
uint16_t ReceiveFrames();
uint16_t TransmitComplete();
uint8_t ClassifyReceive(uint16_t control, uint16_t status, uint16_t length, uint16_t rxLength);

// ---- time and platform ----
uint32_t TickClock();                   // BIOS ticks, jumps over 90 counted as 90
namespace hw {
uint32_t bios_ticks();                  // the BIOS tick count
uint32_t phys(const void* p);           // physical address in the DMA region
uint8_t* area(const FrameDesc* f);      // a frame's area
common::FarAddr far_of(void* p);        // far address of heap memory
common::FarAddr code_far(void (*fn)()); // far address of resident code
// Makes [start, top) visible to bus-master DMA (VDS lock when present);
// false when the lock is refused.
bool map_dma(void* start, void* top, uint32_t& phys, uint32_t& size);
void unmap_dma();
// The I/O base of the adapter another copy's DLI (on vector dli) drives; 0
// when there is none or it does not answer.
uint16_t other_copy_io(uint8_t dli);
// Waits for the next interrupt with interrupts enabled (STI; HLT): the
// load-time waits poll once per timer tick at most.
void idle();
}  // namespace hw

}  // namespace qarnd::chip
