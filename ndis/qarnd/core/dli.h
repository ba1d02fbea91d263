// The DLI: the driver's data-link interface on INT 7Ch and the only way to
// the adapter. Clients (the driver's own NDIS upper edge is client 1; any
// program may be another) register a frame category with three far
// callbacks; the DLI owns the pool of frame buffers (qarnd::FrameDesc,
// chip/chip.h), dispatches received frames to the clients, hands frames to
// the chip layer for sending, filters multicast per client and counts.
//
// Entry: AX = function (table below), other registers as listed; by INT 7Ch
// or PUSHF + far call to qarnd_dli_entry (the 8 bytes in front of it are
// "ZOMT_DLI"). Interrupts are off while a function runs; it returns by
// IRET, so the caller gets its own interrupt flag back. AX = 0 or an error.
//
// The dispatcher is portable code (host-tested); the DOS glue (dli_dos.cpp)
// makes the register frame and the far calls into clients.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <chip/chip.h>
#include <common/faraddr.h>
#include <rt/config.h>
#include <rt/far.h>

extern "C" void qarnd_dli_entry();  // the INT 7Ch handler (an RT_ISR frame)

namespace qarnd::dli {

using common::FarAddr;

enum Fn : uint16_t {
  FN_QUERY = 0x00,          // AX 0301h, DX 564Ah ("VJ"), CL 1 (Ethernet)
  FN_UNINSTALL = 0x01,
  FN_ADAPTER_INFO = 0x02,   // ES:DI: the first 34 bytes of AdapterInfo
  FN_SET_ADDRESS = 0x03,    // always refused (0Fh)
  FN_GET_TXBUF = 0x04,      // DX handle -> ES:BX; 7: none, client waits for event 0
  FN_RELEASE = 0x05,        // ES:BX
  FN_SEND_GIVEBACK = 0x06,  // ES:BX; after sending, to the sender's feedback callback
  FN_OPEN = 0x07,           // ES:BX client block
  FN_CLOSE = 0x08,          // BX handle
  FN_ADD_MCAST = 0x09,      // BX handle, ES:DI address
  FN_DEL_MCAST = 0x0A,      // BX handle, ES:DI address
  FN_LIST_CLIENTS = 0x0B,   // ES:DI, CX capacity -> CX count, DX/BX chain heads
  FN_CLIENT_INFO = 0x0C,    // BX handle, ES:DI: 10 bytes
  FN_STATISTICS = 0x0D,     // ES:DI, BX non-zero = reset
  FN_ADAPTER_INFO2 = 0x0E,  // ES:DI, BX offset, CX length -> CX copied
  FN_PASS_ON = 0x0F,        // ES:BX: offer to the next client of its chain
  FN_LOCK = 0x10,
  FN_UNLOCK = 0x11,
  FN_GET_TXBUF_NOWAIT = 0x12,
  FN_SEND = 0x13,           // ES:BX
  FN_CLIENT_MCAST = 0x14,   // BX handle, ES:DI, CX capacity -> CX count
  FN_CHIP_INFO = 0x15,      // ES:DI, BX offset, CX length
  FN_RESERVED = 0x16,
  FN_POLL = 0x17,
  FN_LAST = FN_POLL,
};

enum Err : uint16_t {
  OK = 0,
  ERR_MCAST_UNKNOWN = 0x05,   // not there (delete), already there (add)
  ERR_LIST_LONG = 0x06,
  ERR_NO_TXBUF = 0x07,
  ERR_NO_RECORD = 0x08,       // no free client record, multicast table full
  ERR_HANDLE = 0x0B,
  ERR_TAKEN = 0x0C,
  ERR_NOT_GROUP = 0x0D,
  ERR_CLIENTS_OPEN = 0x0F,    // also: the station address cannot be set
  ERR_LOCKED = 0x10,
  ERR_CLIENT_TYPE = 0x1B,
  ERR_FEATURE = 0x1C,
  ERR_BAD_TYPE_ON_CLOSE = 0x0BAD,
  // Uninstall refused because a vector is no longer ours (nothing changed):
  ERR_ADAPTER_VECTOR = 0xCAFF,  // the adapter's interrupt vector
  ERR_DLI_VECTOR = 0xC7FF,      // INT 7Ch itself
  ERR_FUNCTION = 0xFFFF,
};

// Client flags (ClientBlock.flags).
enum : uint16_t {
  CF_PROMISCUOUS = 1u << 0,
  CF_EVENTS = 1u << 1,
  CF_STATION = 1u << 2,
  CF_ERRORS = 1u << 3,
  CF_DSAP = 1u << 4,
  CF_SNAP = 1u << 5,
  CF_GIVE_BACK = 1u << 6,
  CF_SHARE = 1u << 7,
  CF_SPECIAL = 1u << 8,
  CF_ALL_MCAST = 1u << 9,
  CF_RESERVED = 0xFC00,
};

// Events to clients (AX of the event callback).
enum : uint16_t {
  EV_TXBUF_FREE = 0,
  EV_IRQ_BEGIN = 1,
  EV_IRQ_END = 2,
  EV_GIVE_BACK = 3,
  EV_LINK_SPEED = 5,  // ES:BX the 4-byte speed, DX 6001h
};

// The caller's block for function 7 (22 bytes).
struct __attribute__((packed)) ClientBlock {
  uint16_t type;      // FFFFh all, 0 all 802.2, else EtherType / DSAP / SNAP type
  uint16_t flags;
  FarAddr receive;    // ES:BX frame, AL frame flags; carry set = declined
  FarAddr feedback;   // ES:BX a frame sent with function 6
  FarAddr event;      // AX event
  FarAddr desc;       // description text
  uint16_t handle;    // written by the DLI
};
static_assert(sizeof(ClientBlock) == 22 && offsetof(ClientBlock, handle) == 0x14);

// The DLI's client record (32 bytes each, 8 of them, from the heap); a
// handle is the record's offset in our segment.
struct __attribute__((packed)) ClientRecord {
  uint16_t link;        // next record in the DLI's list of records
  uint16_t nextEvent;   // next event client
  uint16_t nextSame;    // next client of the same category
  uint16_t self;        // the record's own offset while open, else 0
  FarAddr receive, feedback, event, desc;
  uint16_t flags;
  uint16_t type;
  uint16_t mcastCount;
  uint16_t mcastFirst;  // offset of its first multicast entry
};
static_assert(sizeof(ClientRecord) == 32);

constexpr unsigned kClients = 8;
constexpr unsigned kMcast = 8;
constexpr unsigned kTypes = 8;

// Adapter information (functions 2 and 0Eh), 46 bytes.
struct __attribute__((packed)) AdapterInfo {
  uint8_t permanent[6];   // +00h
  uint8_t current[6];     // +06h
  uint8_t adapterType;    // +0Ch 20h
  uint8_t irq;            // +0Dh
  uint16_t dmaOffset;     // +0Eh linear address of the DMA region: bits 0-3
  uint16_t dmaPara;       // +10h ... and paragraph
  uint32_t dmaSize;       // +12h
  uint16_t ioBase;        // +16h
  uint8_t reserved18;     // +18h
  uint8_t topology;       // +19h 1 = Ethernet
  uint16_t maxFrame;      // +1Ah 1514
  uint16_t reserved1C;    // +1Ch
  uint16_t totalBuffers;  // +1Eh
  uint16_t txBuffers;     // +20h
  FarAddr name;           // +22h
  uint16_t reserved26;    // +26h
  uint32_t linkSpeed;     // +28h bit/s
  uint8_t fixed2C;        // +2Ch 08h
  uint8_t fixed2D;        // +2Dh 0Eh
};
static_assert(sizeof(AdapterInfo) == 46 && offsetof(AdapterInfo, linkSpeed) == 0x28);

// Statistics (function 0Dh), 48 bytes.
struct __attribute__((packed)) Stats {
  uint32_t ticks;          // BIOS ticks since the last reset
  uint32_t bytesRx, bytesTx, framesRx, framesTx;
  uint32_t mcastBytesRx, mcastFramesRx;  // accepted group frames other than broadcasts
  uint32_t unwanted;       // frames no client took
  uint16_t w32, err3, err5, w38, w40, w42, w44, err4;
};
static_assert(sizeof(Stats) == 48 && offsetof(Stats, err3) == 34 && offsetof(Stats, err4) == 46);

// The registers of a call (in and out).
struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, di = 0, es = 0;
};

// ---- the dispatcher (interrupts already off) ----
void dispatch(Regs& r);
void dispatch_at_load(Regs& r);  // the same, for the load road (load-time code)

// ---- load (called by the load road) ----
// Allocates the client records, multicast table and type lists from the
// resident heap; false when the heap is exhausted.
bool init();
// The DLI's pool: a buffer that nobody holds (at load: the transmit
// buffers the chip layer did not post to its receive ring).
void add_free(FrameDesc* f);
// After StartAdapter: the information record from the chip layer's
// adapter, the free-buffer count, the start tick.
void adapter_started();
bool adapter_running();

extern AdapterInfo g_info;
extern Stats g_stats;

// ---- the driver's own upper edge: near calls both ways ----
// The upper edge opens as a client like any other (function 7 with its far
// callbacks). The DLI knows it at open by its receive callback and from
// then on calls its three callbacks by near call (the same image, the same
// registers' worth of arguments), and the upper edge asks for transmit
// buffers, sends and releases frames through the own_* functions below:
// its handle is checked once, at open, not on every frame. Interrupts are
// off for the own_* calls, as for dispatch.
struct Direct {
  FarAddr receiveFar;                             // names the upper edge at open
  bool (*receive)(FrameDesc* f, uint8_t flags);   // true: taken (carry clear)
  bool (*feedback)(FrameDesc* f);                 // true: taken
  void (*event)(uint16_t ev, uint16_t dx);
};
void set_direct(const Direct* d);
// Function 4 for the upper edge: a transmit buffer, or nullptr (none free:
// it hears event 0 when one is; also nullptr while it is not open).
FrameDesc* own_tx_buffer();
// Functions 13h and 6 for a buffer own_tx_buffer handed out, its length set.
void own_send(FrameDesc* f, bool giveBack);
// Function 5 for a frame the upper edge holds.
void own_release(FrameDesc* f);

// Once a timer tick (the upper edge's tick handler, interrupts off): while
// a give-back frame is on its way, the frames that have left give their
// buffers back as in the adapter service (announced by the interrupt
// events), so that the give-back frame reaches its sender without a
// further send (other sent frames wait for the next send). Nothing while
// the service runs.
void tick();

// ---- host tests and the DOS glue ----
// A far call into a client: the DOS build far-calls fn with the registers
// (AX, BX, CX, DX, ES) and answers the carry flag; host tests install their
// own (set_invoker). The event callback's carry is ignored.
using Invoker = bool (*)(FarAddr fn, Regs& r);
void set_invoker(Invoker f);
// Uninstall's look at the vectors (DOS glue; host tests fake it): whether
// INT 7Ch still points at our entry, and then restoring the old one.
using VectorCheck = bool (*)();
void set_vector_hooks(VectorCheck dliVectorOurs, void (*restoreDliVector)());
// Near pointers as the DLI hands them out (offsets in our segment; on the
// host, offsets into rt::host_memory()).
#if RT_DOS
inline uint16_t near_off(const void* p) { return uint16_t(uintptr_t(p)); }
template <class T>
inline T* near_ptr(uint16_t off) { return reinterpret_cast<T*>(uintptr_t(off)); }
#else
inline uint8_t* near_base() { return rt::host_memory(); }
inline uint16_t near_off(const void* p) { return uint16_t(static_cast<const uint8_t*>(p) - near_base()); }
template <class T>
inline T* near_ptr(uint16_t off) { return reinterpret_cast<T*>(near_base() + off); }
#endif
uint32_t bios_ticks();
void reset_for_tests();

}  // namespace qarnd::dli
