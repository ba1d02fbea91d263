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
  R_STATUS2 = 0xE80,    // second generation: status list control
  R_SLPAGE = 0xE84,     // second generation: physical address of the 4 KB list page
  R_SLOFF = 0xE88,      // second generation: the status list's offset in it (8-byte units)
  R_PORTERR = 0xC38,    // port interface error (+ 80h x port)
  R_BUSCTL = 0x1C80,    // second generation: bus control
  R_PORTRST = 0xF10,    // + 128 x port
  R_MAC = 0x2800,       // + 1000h x port
};
// Offsets from a queue's base. Second generation: Q_LIST (the same
// register as Q_DESC) is the offset of the queue's list area in the list
// page in 8-byte units, Q_PUT and Q_GET the list-element indexes, Q_CTL4
// resets them.
enum : uint16_t { Q_DESC = 0x420, Q_LIST = 0x420, Q_CTL = 0x434, Q_CTL2 = 0x438, Q_CTL3 = 0x440, Q_PUT = 0x44C,
                  Q_CTL4 = 0x450, Q_GET = 0x460, Q_RAM = 0x800, Q_RAMCTL = 0x828 };
// Offsets in a MAC block.
enum : uint16_t { M_GENERAL = 0x04, M_TXCTL = 0x08, M_RXCTL = 0x0C, M_ADDR1 = 0x1C, M_ADDR2 = 0x28,
                  M_HASH = 0x34, M_STATS = 0x40, M_MDIO = 0x80, M_MDATA = 0x84 };

// ---- register values and bits ----
// R_CONTROL: chip control commands.
enum : uint32_t {
  CTL_RESET = 0x0001,          // hold the chip in reset
  CTL_RUN = 0x0002,            // release it
  CTL_RESET_GEN2 = 0x1000,     // the further reset step of chip ids B3h-B6h
};
// R_FLAG2: bit 2 is kept as the context's reset flag; 8 clears it.
enum : uint32_t { FLAG2_RESET = 0x04, FLAG2_CLEAR = 0x08 };
// R_CHIPID values.
enum : uint16_t {
  CHIP_B3 = 0xB3,              // the first second-generation id
  CHIP_B6 = 0xB6,
  CHIP_B7 = 0xB7,              // the last second-generation id
  CHIP_EARLY = 0x10,           // an early id with the shorter link-check interval
};
constexpr uint8_t REV_ONE_PORT = 0x01;      // R_REV bit 0: a one-port adapter
constexpr uint8_t PORTCFG_DUAL = 0x03;      // R_PORTCFG: both low bits set = two ports
constexpr uint8_t CLKDIV_SINGLE = 0x80;     // R_CLKDIV bit 7: one port only
constexpr uint8_t CLKDIV_B6 = 119;          // clock divider of chip B6h from revision 2
// R_BUS / R_BUS2: the bus status.
constexpr uint32_t BUS_NOT_EXPRESS = 1ul << 26;   // clear: bus type 4
constexpr uint32_t BUS_WIDE = 1ul << 30;          // set: bus type 2, mode in bits 28-29
constexpr unsigned BUS_MODE_SHIFT = 28;
// R_BUSCFG2 bits 14-12, set to 100b on the second generation with bus type 4.
constexpr uint32_t BUSCFG2_FIELD = 0x7000ul, BUSCFG2_VALUE = 0x4000ul;
// R_BUSCTL2: brackets a change of R_BUSCFG2.
enum : uint8_t { BUSCTL2_OPEN = 2, BUSCTL2_CLOSE = 1 };
// R_FREECTL, R_RAMIF, R_LINKCTL, R_PORTRST and Q_RAMCTL take these commands.
enum : uint8_t { CMD_RESET = 1, CMD_START = 2 };
constexpr uint8_t RAMIF_STOP = 0x54;        // R_RAMIF: stop the port's RAM interface
constexpr uint8_t LINKBLK_VALUE = 0x24;     // each byte of a port's R_LINKBLK block
constexpr unsigned kLinkBlkBytes = 12;
// R_TCTL: the chip timer.
enum : uint8_t { TCTL_CLEAR_IRQ = 1, TCTL_STOP = 2, TCTL_START = 4 };
// R_STATUS2: second generation, the status list: reset (write position to
// entry 0, source bit 30 cleared), run, and the acknowledgement of source
// bit 30.
enum : uint32_t { STATUS2_RESET = 0x01, STATUS2_RUN = 0x02, STATUS2_ACK = 0x10 };
// R_BUSCTL: the bits qarnd sets on chip B3h from revision 2, one per port.
enum : uint32_t { BUSCTL_PORT0 = 0x01, BUSCTL_PORT1 = 0x02 };
constexpr uint8_t REV_BUSCTL = 2;           // the first revision of chip B3h that gets them
// Interrupt source and mask (R_SOURCE, R_MASK).
constexpr uint32_t IS_GONE = 0xFFFFFFFFul;          // the adapter is off the bus
constexpr uint32_t IS_PHY = 1ul << 25;              // a PHY interrupt
constexpr uint32_t IS_TIMER = 1ul << 26;            // the chip timer expired
constexpr uint32_t IS_QUEUE_EOF = 0x12492ul;        // first generation: end of frame, bits 16, 13, 10, 7, 4, 1
constexpr uint32_t IS_EVENTS1 = 0xBFFEDB6Dul;       // first generation: the chip event bits
constexpr uint32_t IS_EVENTS2 = 0xBFFFFFFFul;       // second generation: the chip event bits
constexpr uint32_t IS_STATUS2 = 1ul << 30;          // second generation: status list
constexpr uint32_t IS_MASK1 = 0xBFFFFBEFul;         // the mask the driver wants, first generation
constexpr uint32_t IS_MASK2 = 0xEF001F1Ful;         // and second generation
constexpr uint32_t IS_ENABLE1 = 0xBFFFFFFFul;       // interrupt enable bits, first generation
constexpr uint32_t IS_ENABLE2 = 0xEF001F1Ful, IS_ENABLE2B = 0x2F003F3Ful;  // second generation (R_MASK2)
// Sources served besides the traffic, the PHY and the timer (both generations):
constexpr uint32_t IS_QUEUE_ERR = 0x24104ul;        // first generation: queue errors, bits 17, 14, 8, 2
                                                    // (one above each queue's end-of-frame bit)
constexpr uint32_t IS_ERR_BUS = 1ul << 31;          // bus error: 40h to R_CONTROL
constexpr uint32_t IS_ERR_RAM = 1ul << 29;          // RAM error: causes in R_ERRCLR2 bits 10-13, written back
constexpr uint32_t IS_ERR_PORT = 1ul << 27;         // port interface error: 1 to R_PORTERR of the port
constexpr uint32_t IS_ERR_STAMP = 1ul << 24;        // time-stamp error: 1 to R_ERRCLR
constexpr uint32_t IS_ERRORS = IS_ERR_BUS | IS_ERR_RAM | IS_ERR_PORT | IS_ERR_STAMP;
// The sources the driver enables: what it serves, inside the wanted masks.
// The ports' MAC interrupts and the second generation's per-port queue
// sources (bits 0-4, 8-12) are never enabled: nothing here could clear
// their causes, and one such cause would raise the interrupt for ever.
constexpr uint32_t IS_SERVED1 = (IS_QUEUE_EOF & ~0x410ul) | IS_QUEUE_ERR | IS_PHY | IS_TIMER | IS_ERRORS;
constexpr uint32_t IS_SERVED2 = IS_STATUS2 | IS_PHY | IS_TIMER | IS_ERRORS;
// First generation: the transmit end-of-frame sources (ports 0 and 1),
// enabled only while the DLI waits for a transmit buffer.
constexpr uint32_t IS_TX_EOF = (1ul << 7) | (1ul << 1);
static_assert((IS_SERVED1 & IS_MASK1) == 0xAF036186ul && (IS_SERVED2 & IS_MASK2) == 0xEF000000ul);
constexpr uint32_t CTL_CLEAR_BUS_ERROR = 0x40;      // R_CONTROL
constexpr uint16_t ERRCLR2_CAUSES = 0x3C00;         // R_ERRCLR2: the four RAM error causes
constexpr uint32_t PORTERR_CLEAR = 1, ERRCLR_CLEAR = 1;
// R_QCTL + 4 x queue: 1 acknowledges the queue's error bit.
constexpr uint32_t QCTL_ACK_ERROR = 1;
// R_QCTL + 4 x queue: 2 acknowledges the queue's end-of-frame bit.
constexpr uint32_t QCTL_ACK = 2;
// Q_CTL: queue control commands and status.
enum : uint32_t {
  QC_START = 0x10,             // run the queue
  QC_STOP = 0x20,              // stop it (first generation); read: stopped
  QC_STOP_GEN2 = 0x200,        // stop, second generation
  QC_RESET_GEN2 = 0x11,        // reset, second generation
  QC_INIT1 = 22, QC_INIT2 = 3368, QC_INIT3 = 128,   // the set-up sequence, in turn
  QC_RUNNING = 0x2AAA00ul,     // the operating value after the set-up
};
constexpr uint32_t Q_CTL3_VALUE = 1536;                    // Q_CTL3
constexpr uint32_t Q_CTL2_RX = 1536, Q_CTL2_TX = 768;      // Q_CTL2
constexpr uint32_t Q_CTL4_RESET = 1;                       // Q_CTL4, second generation
// Q_RAM + these: a queue's on-chip RAM (8-byte units).
enum : uint16_t { QR_START = 0x00, QR_END = 0x04, QR_PTR0 = 0x08, QR_PTR1 = 0x0C, QR_PTR2 = 0x10, QR_PTR3 = 0x14 };
// M_RXCTL: receive control.
enum : uint16_t {
  RC_UNICAST = 0x8000,         // unicast filter
  RC_MULTICAST = 0x4000,       // multicast filter
  RC_FILTERS = RC_UNICAST | RC_MULTICAST,  // both set: normal; both clear: promiscuous
  RC_START = 0xE000,           // the value at port start
};
constexpr uint16_t M_STATS_FIRST = 0x44;    // statistics counters from here to M_MDIO
constexpr uint16_t kAllMultiHash = 0xFFFF;  // each of the four hash words: every group address
// M_MDIO: management control word.
enum : uint16_t {
  MC_READ = 0x20,              // a read (else a write)
  MC_BUSY = 0x08,              // status: busy
  MC_VALID = 0x10,             // status: read data valid
  MC_GONE = 0xFFFF,            // the adapter is off the bus
};
constexpr unsigned MC_PHY_SHIFT = 11, MC_REG_SHIFT = 6;

// ---- PHY registers (clause 22 management registers, then the PHY's own) ----
enum : uint8_t {
  PHY_CONTROL = 0, PHY_STATUS = 1, PHY_ADVERTISE = 4, PHY_PARTNER = 5, PHY_GIG_CONTROL = 9,
  PHY_GIG_STATUS = 10, PHY_SPEC_CONTROL = 16, PHY_SPEC_STATUS = 17, PHY_IRQ_MASK = 18,
  PHY_IRQ_STATUS = 19, PHY_CONTROL2 = 20, PHY_PAGE = 22, PHY_LED = 24, PHY_LED2 = 25,
};
// PHY_CONTROL
enum : uint16_t {
  BMCR_SPEED100 = 0x2000, BMCR_AUTONEG = 0x1000, BMCR_RESTART = 0x0200, BMCR_FULL = 0x0100,
};
// PHY_STATUS
constexpr uint16_t BMSR_AUTONEG_DONE = 0x0020;
// PHY_ADVERTISE and PHY_PARTNER
enum : uint16_t {
  ADV_CSMA = 0x0001, ADV_10HALF = 0x0020, ADV_10FULL = 0x0040, ADV_100HALF = 0x0080,
  ADV_100FULL = 0x0100, ADV_PAUSE = 0x0400, ADV_ASYM_PAUSE = 0x0800,
};
// PHY_GIG_CONTROL and PHY_GIG_STATUS
enum : uint16_t {
  GIG_1000HALF = 0x0100, GIG_1000FULL = 0x0200,             // control: advertised
  GIG_MS_FAULT = 0x8000, GIG_MASTER = 0x4000,               // status
};
// PHY_SPEC_STATUS
enum : uint16_t {
  PSS_FULL = 0x2000,           // full duplex
  PSS_LINK = 0x0400,           // link resolved
};
constexpr unsigned PSS_SPEED_SHIFT = 14;     // speed in bits 15-14: 2 = 1000, 1 = 100, 0 = 10
constexpr unsigned PSS_CABLE_SHIFT = 7;      // cable-length class in bits 9-7
// PHY_IRQ_MASK and PHY_IRQ_STATUS
enum : uint16_t {
  PIRQ_LINK_CHANGED = 0x0400,  // link status changed
  PIRQ_ENABLED = 0x9480,       // the sources the driver enables
};
// PHY_PAGE: the pages written in turn at port start.
constexpr uint8_t kPhyPages[] = {2, 3, 1, 0};

constexpr uint16_t kQueueBase[2][3] = {{0x000, 0x200, 0x280}, {0x080, 0x300, 0x380}};  // rx, sync, async
inline uint16_t rxq(unsigned port) { return kQueueBase[port][0]; }
inline uint16_t txq(unsigned port) { return kQueueBase[port][2]; }
inline uint16_t mac(unsigned port) { return uint16_t(R_MAC + 0x1000 * port); }

// Register access at the current adapter's I/O base (g_ctx.ioBase) through
// the adapter's 256-byte I/O window: an offset below 80h is at the I/O base
// plus the offset; a higher one is reached by writing offset / 128 to the
// window byte and accessing I/O base + 80h + (offset mod 128). Inline, so
// that the data path's accesses cost no call and the driver's load-time
// segment has its own copy.
constexpr uint16_t kIoWindow = 0x80;     // I/O offsets from here show the selected page
constexpr unsigned kIoPageShift = 7;     // the window byte counts 128-byte pages
struct Context;
extern Context g_ctx;
inline uint16_t io_base();
// A register offset at or above kIoWindow: the window page that shows it
// and its I/O port then.
RT_ALWAYS_INLINE uint8_t window_page(uint16_t off) { return uint8_t(off >> kIoPageShift); }
RT_ALWAYS_INLINE uint16_t window_port(uint16_t io, uint16_t off) { return uint16_t(io + kIoWindow + (off & (kIoWindow - 1))); }
RT_ALWAYS_INLINE void select_page(uint8_t page) { rt::outb(uint16_t(io_base() + R_WINDOW), page); }
RT_ALWAYS_INLINE uint16_t io_port(uint16_t off) {
  uint16_t io = io_base();
  if (off < kIoWindow) return uint16_t(io + off);
  rt::outb(uint16_t(io + R_WINDOW), window_page(off));
  return window_port(io, off);
}
RT_ALWAYS_INLINE uint8_t rd8(uint16_t off) { return rt::inb(io_port(off)); }
RT_ALWAYS_INLINE uint16_t rd16(uint16_t off) { return rt::inw(io_port(off)); }
RT_ALWAYS_INLINE uint32_t rd32(uint16_t off) { return rt::inl(io_port(off)); }
RT_ALWAYS_INLINE void wr8(uint16_t off, uint8_t v) { rt::outb(io_port(off), v); }
RT_ALWAYS_INLINE void wr16(uint16_t off, uint16_t v) { rt::outw(io_port(off), v); }
RT_ALWAYS_INLINE void wr32(uint16_t off, uint32_t v) { rt::outl(io_port(off), v); }

// A register behind the window, resolved once: the window page to select
// and the I/O port that then shows it.
struct WindowReg {
  uint16_t port;
  uint8_t page;
};
RT_ALWAYS_INLINE WindowReg window_reg(uint16_t off) { return WindowReg{window_port(io_base(), off), window_page(off)}; }
RT_ALWAYS_INLINE void wr32(const WindowReg& r, uint32_t v) {
  select_page(r.page);
  rt::outl(r.port, v);
}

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

// RingDesc.control
enum : uint16_t {
  DC_OWN = 0x8000,             // owned by the adapter
  DC_STF = 0x4000,             // start of frame
  DC_EOF = 0x2000,             // end of frame
  DC_STAT = 0x0200,            // the status word is valid
  DC_POST = 0xE855,            // written when a descriptor is handed to the adapter
};
// RingDesc.status of a received frame
enum : uint16_t {
  RS_ERROR = 0x0001,           // receive error
  RS_CRC = 0x0002,             // CRC error
  RS_TOO_LONG = 0x0008,        // frame too long or FIFO overflow
  RS_SPECIAL_ERROR = 0x0040,   // special class with an error
  RS_SPECIAL = 0x0080,         // special class
  RS_LENGTH = 0x0800,          // length error
  RS_OTHER = 0x1030,           // further error bits (12, 5, 4), with no flag of their own
  RS_ANY = RS_ERROR | RS_CRC | RS_TOO_LONG | RS_SPECIAL_ERROR | RS_SPECIAL | RS_LENGTH | RS_OTHER,
};
static_assert(RS_ANY == 0x18FB);
constexpr unsigned kMaxBuffers = 4;

// Second generation: a list element the adapter reads, and a status entry
// it writes (little-endian, in the 4 KB list page).
struct __attribute__((packed)) ListElem {
  uint32_t addr;        // buffer (transmit: first byte of the frame)
  uint16_t length;
  uint8_t flags;
  uint8_t opcode;
};
static_assert(sizeof(ListElem) == 8);
enum : uint8_t {
  LE_RX_BUFFER = 0xC1,         // receive: the buffer element
  LE_RX_COPY = 0xC0,           // receive: its copy, closing the post
  LE_TX = 0xC1,                // transmit: the frame
  LF_TX_LAST = 0x80,           // transmit flags: last element, report its completion
};
struct __attribute__((packed)) StatusEntry {
  uint16_t length;      // receive: bytes stored
  uint16_t status;      // receive: the RingDesc.status bits
  uint16_t index;       // the queue's get index after this entry
  uint8_t port;
  uint8_t opcode;       // SE_VALID set by the adapter, cleared by the driver
};
static_assert(sizeof(StatusEntry) == 8);
enum : uint8_t { SE_VALID = 0x80, SE_OPCODE = 0x7F, SE_RX = 0x60, SE_TX = 0x68 };
constexpr unsigned kStatusEntries = 4;      // the 32-byte status list
constexpr uint16_t kTxPutModulo = 200;      // the transmit put index counts 0-199
constexpr unsigned kRxListElems = 2, kTxListElems = 1;
constexpr unsigned kGetWait = 1000;         // reads of Q_GET before a list area is written again
// The list page block: receive area, transmit area, status list, 64 bytes
// aligned to 64, so that it never crosses a 4 KB page.
struct __attribute__((packed)) ListBlock {
  ListElem rx[kRxListElems];        // +00h
  ListElem tx[kTxListElems];        // +10h
  uint8_t reserved18[8];
  StatusEntry status[kStatusEntries];  // +20h
};
static_assert(sizeof(ListBlock) == 64 && offsetof(ListBlock, status) == 32);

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
  uint8_t txIrq;                    // the transmit end-of-frame interrupts are wanted
  uint8_t activePort;
  uint8_t started;
  // rings (of the active port)
  Ring rx, tx;
  // the active port's registers the frame path writes, resolved when its
  // queues start: first generation the receive and transmit queue control
  // (the queue starts), second generation the get index registers (the put
  // index registers show in the same page)
  WindowReg rxStart, txStart;
  WindowReg rxGet, txGet;
  RingDesc* park;                   // never owned by the adapter: queues wait here
  // second generation: the list page block and the indexes
  ListBlock* lists;
  uint32_t listsPhys;
  uint16_t rxPut, txPut;
  uint8_t statusRead;               // next status entry to look at
  uint32_t errors[4];               // served error sources: bus, RAM, port, time stamp
  uint16_t rxWanted;                // R
  // chip counters (the 60-byte information block)
  uint32_t info[15];
};
extern Context g_ctx;
inline uint16_t io_base() { return g_ctx.ioBase; }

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
// Second generation: the list block (64 bytes, 64-aligned) the queues use.
void InitLists(ListBlock* lists);
uint16_t StatusList();                  // takes the status entries the adapter wrote (second generation, its list set up)
uint32_t WantedMask();                  // the interrupt mask the driver writes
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
