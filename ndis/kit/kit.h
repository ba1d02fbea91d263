// The NDIS driver kit: one NDIS 2.0.1 MAC with a chip layer per driver
// (KELGN2, KELFN2, QMX12C). This header holds the kit's resident tables and
// variables, the upper edge's handlers as the entry frames call them, the
// receive indication the chip layers call, and the contract each chip
// layer fulfils (kit/chip.h).
//
// Every request is synchronous: TransmitChain copies the frame before it
// returns, so the kit never answers REQUEST_QUEUED nor calls
// TransmitConfirm. One loaded instance drives one adapter.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/ndis.h>
#include <ndis/tables.h>
#include <ndis/irq.h>
#include <ndis/rxlend.h>

namespace kit {

using common::FarAddr;

constexpr uint16_t kBufferSize = 1524;   // every receive and transmit buffer
constexpr uint16_t kMaxFrame = 1514;
constexpr uint16_t kMcbMax = 16;
constexpr uint16_t kMaxLookahead = 256;
constexpr uint16_t kStartLookahead = 64;
constexpr uint8_t kLastGeneralRequest = 14;

// Kit flag bits.
namespace Flag {
constexpr uint16_t InterruptPending = 1u << 0;
constexpr uint16_t CompleteDue = 1u << 2;
constexpr uint16_t ResetInProgress = 1u << 11;
}  // namespace Flag

using Tables = ndis::MacTables<kMcbMax>;

struct State {
  FarAddr protCC;               // the protocol's CommChar, kept at Bind
  uint16_t protDS;
  common::ProtLwrDisp lower;    // copied at Bind; every upcall goes through it
  uint16_t ioBase, ioctlIoBase;
  uint8_t irq;                  // 2 taken as 9
  uint16_t lineSpeed;           // Mb/s: 10, 100 or 1000
  uint8_t duplex;               // 1 half, 2 full
  uint8_t linkSeen;
  uint16_t flags;               // Flag bits
  uint8_t indicate;             // the Indicate byte of every upcall
  uint8_t indOff;               // indication-off counter
  uint8_t nesting;              // AdapterIsr is working
  uint8_t iretFlag;             // leave AdapterIsr with IRET even on a shared line
  uint16_t intStatus;           // chip status read by AdapterIsr, for the chip layer
  uint16_t intMask;             // the chip's interrupt enable value
  uint16_t lookahead;
  uint32_t loadTime;            // seconds from 1970 to 00:00 of the load date
  uint8_t txFree, txInFlight;
  uint8_t txCount;              // transmit descriptors of the chip layer
  uint8_t hooked;               // the IRQ is hooked (a second Bind hooks nothing)
  uint8_t chipRevision;
  // Receive: the frame being indicated with ReceiveLookahead (for
  // TransferData) and the lending bookkeeping.
  const uint8_t* laFrame;
  uint16_t laLen;
  ndis::rx::Lend rx;
  common::RxBufDesc rxDesc[ndis::rx::kMaxRing];  // one per buffer: valid while the buffer is lent
  // Far addresses found at Bind.
  FarAddr indicateFar;          // of indicate
  struct RxFar {
    FarAddr buf, desc;          // buffer b and rxDesc[b]
  } rxFar[ndis::rx::kMaxRing];
};

extern Tables t;
extern State g;
}  // namespace kit
// The adapter's interrupt line (the ISR frame chains through its prev).
extern "C" ndis::irq::Hook kit_adapter_hook;
namespace kit {

// The tables and variables as after the load of the image (before INIT).
// name: "KELGN2"; desc: the adapter description; major.minor: the
// module's version; rx/tx: descriptors of the chip layer's rings;
// maxBlocks: MscMaxNumDataBlks.
struct Identity {
  const char* name;
  const char* description;
  uint8_t major, minor;
  uint8_t rxCount, txCount;
  uint16_t maxBlocks;
};
void reset(const Identity& id);

// Entries (the frames call these; each answers the NDIS status).
uint16_t system_request(const common::SystemRequestArgs& a);
uint16_t general_requests(const common::GeneralRequestsArgs& a);
uint16_t transmit_chain(const common::TransmitChainArgs& a);
uint16_t transfer_data(const common::TransferDataArgs& a);
uint16_t receive_release(uint16_t reqHandle);
uint16_t indication_on();
uint16_t indication_off();
// The adapter interrupt: answers true to pass the interrupt on to the
// previous handler of the vector (nothing of ours, or a shared line), false
// to return from it.
bool adapter_isr();

// Receive indication, for the chip layer's receive loop: the descriptor at
// g.rx.current is complete. A bad frame (or one spread over descriptors)
// is re-armed without indication; a good one of len bytes is indicated.
void rx_drop();
void rx_indicate(uint16_t len);

// ClearStatistics' work, also run by Bind.
void clear_statistics();
// StatusIndication with the Indicate-byte protocol (opcode, Param1).
void status_indication(uint16_t opcode, uint16_t param1);

// Multicast list helpers for the chip layers.
inline uint16_t mc_count() { return t.mcb.McbCnt; }
inline const uint8_t* mc_addr(uint16_t i) { return t.mcb.McbAddrs[i].Addr; }

// At load: the tick count from which ClearStatistics sees midnights pass.
void start_clock();

// Line speed and duplex into the kit's variables and MscLinkSpd.
void set_link(uint16_t mbps, uint8_t duplex);

}  // namespace kit
