// The NDIS driver framework: one NDIS 2.0.1 MAC built twice, VQGBND.DOS
// (Velquar gigabit chip layer) and PORVD.DOS (NE2000-type chip layer).
// This header holds the framework's resident tables and state, the entry
// handlers the frames call, the upcalls the chip layers use, and the
// build-time parameters in which the two drivers differ (Variant, given
// by the chip layer as fw::chip::kVariant).
//
// The framework's MACSpecChar is the 90-byte short form and its 802.3
// table the 60-byte short form (both records of common/ndis.h with their
// size words set so); the instance digit of the DEVICE= line names the
// device (init.h).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/ndis.h>
#include <ndis/tables.h>

#include <rt/io.h>

#include "framework/port.h"

namespace fw {

using common::FarAddr;

constexpr uint16_t kMcbMax = 5;
constexpr uint8_t kLastGeneralRequest = 14;

// Where the two drivers differ, fixed at build time.
struct Variant {
  const char* baseName;      // "VQGBND": device "VQGBND$", instance n "VQGBNDn$"
  const char* ccName;        // CcName in the image
  const char* description;   // MscVenAdaptDesc
  uint8_t major, minor;      // CcMjrVer, CcMnrVer
  uint16_t tBlkSz;           // MscTBlkSz
  uint16_t maxLookahead;     // SetLookAhead's upper limit
  bool initSetsBufCaps;      // INIT sets MscTBufCap 1600 and MscRBufCap 64
  uint8_t indOffAtBind;      // indication-off counter after Bind
};

// msc: MscSize 90, the fields from MscInterrupt on are not ours; m8: Size 60.
using Tables = ndis::MacTables<kMcbMax>;

struct State {
  uint8_t initDone;
  uint8_t indOff;             // indication-off counter
  uint8_t indicate;           // the Indicate byte of every upcall
  uint8_t completePending;    // IndicationComplete owed after a receive pass
  uint8_t interruptPending;   // the Interrupt request waits for its StatusIndication
  uint8_t inInterrupt;        // the adapter interrupt is being served
  uint8_t firstFilter;        // no SetPacketFilter yet
  uint16_t protDS;
  common::ProtLwrDisp lower;  // the protocol's upcalls, kept at Bind
  FarAddr indicateFar;        // the Indicate byte as the protocol reaches it (Bind)
  uint16_t lookahead;
  uint16_t ioBase;
  uint8_t irq;
  uint16_t bindFailures;      // Binds refused by the chip layer
};

extern Tables t;
extern State g;

// The tables and state as in the image (before INIT).
void reset();

// Entries (the frames call these; each answers the NDIS status).
uint16_t system_request(const common::SystemRequestArgs& a);
uint16_t general_requests(const common::GeneralRequestsArgs& a);
uint16_t receive_release();
uint16_t indication_on();
uint16_t indication_off();

bool bound();

// Upcalls, for the chip layers, inline where they run for every frame.
// The indications preset the Indicate byte, raise the indication-off
// counter around the call, and lower it again unless the protocol cleared
// the byte. lookahead is our own memory as a far address (port::far_of,
// found once by the chip layer).
__attribute__((always_inline)) inline void indicate_receive(FarAddr lookahead, uint16_t bytesAvail, uint16_t frameSize) {
  g.indicate = common::INDICATE_KEEP_ON;
  ++g.indOff;
  // Every field is set: no need to clear the record first.
  common::ReceiveLookaheadArgs r;
  r.ProtDS = g.protDS;
  r.Indicate = g.indicateFar;
  r.Buffer = lookahead;
  r.BytesAvail = bytesAvail < frameSize ? bytesAvail : frameSize;
  r.FrameSize = frameSize;
  r.MACID = t.cc.CcModuleID;
  rt::sti();
  port::upcall(g.lower.PldRcvLkAhead, r);
  rt::cli();
  if (g.indicate && g.indOff) --g.indOff;
  t.mss.MssFR += 1;
  t.mss.MssFRByt += frameSize;
}

__attribute__((always_inline)) inline void indication_complete() {
  common::IndicationCompleteArgs r;
  r.ProtDS = g.protDS;
  r.MACID = t.cc.CcModuleID;
  uint16_t f = rt::save_flags();
  rt::sti();
  port::upcall(g.lower.PldIndComplete, r);
  rt::restore_flags(f);
}

inline void transmit_confirm(uint16_t protId, uint16_t reqHandle, uint16_t status) {
  common::TransmitConfirmArgs r;
  r.ProtDS = g.protDS;
  r.Status = status;
  r.ReqHandle = reqHandle;
  r.MACID = t.cc.CcModuleID;
  r.ProtID = protId;
  port::upcall(g.lower.PldXmitConfirm, r);
}

void indicate_status(uint16_t opcode);
// The Interrupt request's StatusIndication (opcode 4) when it is pending,
// then IndicationComplete unless indications are off.
void indicate_interrupt_status();
// Receive may indicate now (bound, indications on).
inline bool may_indicate() { return g.indOff == 0; }

// ClearStatistics' work.
void clear_statistics();

// The multicast list (McbCnt entries) and the hash index of an address:
// the top 6 bits of the Ethernet CRC-32 register (preset all ones, bits
// least significant first, no final inversion).
inline uint16_t mc_count() { return t.mcb.McbCnt; }
inline const uint8_t* mc_addr(uint16_t i) { return t.mcb.McbAddrs[i].Addr; }
uint8_t hash_index(const uint8_t addr[6]);

// The frame a TxBufDesc describes, as the pieces it lies in (the immediate
// data, then the data blocks, empty ones left out) and its length.
struct TxPiece {
  FarAddr at;
  uint16_t len;
};
struct TxFrame {
  uint16_t count;
  uint16_t len;
  TxPiece piece[1 + common::MAX_DATA_BLOCKS];
};
// Reads the descriptor at desc; answers false when it is malformed (more
// than 8 blocks, immediate data over 64 bytes, a frame that is empty or
// longer than maxLen). Inline: TransmitChain runs it for every frame.
__attribute__((always_inline)) inline bool read_tx_frame(FarAddr desc, uint16_t maxLen, TxFrame& f) {
  using namespace common;
  // The descriptor is read where it lies, field by field: its immediate
  // length and pointer, the block count, then each block's length and
  // pointer. The total stays within maxLen block by block, so 16 bits
  // hold it.
  const port::SegReader r(desc.seg);
  uint16_t off = desc.off;
  uint16_t immed = r.read16(off);
  uint16_t blocks = r.read16(uint16_t(off + 6));
  if (immed > MAX_IMMED_LEN || blocks > MAX_DATA_BLOCKS) return false;
  TxPiece* p = f.piece;
  uint16_t total = immed, n = 0;
  if (immed) {
    p->at = r.read_far(uint16_t(off + 2));
    p->len = immed;
    ++p;
    ++n;
  }
  for (off = uint16_t(off + 8 + offsetof(TxDataBlock, TxDataLen)); blocks; --blocks, off = uint16_t(off + sizeof(TxDataBlock))) {
    uint16_t len = r.read16(off);
    if (!len) continue;
    if (len > uint16_t(maxLen - total)) return false;
    total = uint16_t(total + len);
    p->at = r.read_far(uint16_t(off + 2));
    p->len = len;
    ++p;
    ++n;
  }
  if (!total) return false;
  f.count = n;
  f.len = total;
  return true;
}

// The frame's pieces one after the other into our memory at dst.
inline void copy_tx_frame(const TxFrame& f, uint8_t* dst) {
  for (const TxPiece *p = f.piece, *end = f.piece + f.count; p != end; ++p) {
    port::copy_from(dst, p->at, p->len);
    dst += p->len;
  }
}
// TransferData from a frame in our memory (frameLen bytes, without the
// FCS): the TDBufDesc's blocks are filled in order from frameOffset on.
uint16_t transfer_from(const uint8_t* frame, uint16_t frameLen, const common::TransferDataArgs& a);

}  // namespace fw
