// The DLI's share of the frame path: its state that the per-frame work
// (dli_path.cpp) and the rest of the DLI (dli.cpp) both use, and the
// functions each calls in the other. Private to the DLI.
#pragma once
#include <core/core.h>
#include <core/dli.h>
#include <rt/far.h>

#include <chip/chip.h>
#if RT_DOS
#include <upper/state.h>
#endif

namespace qarnd::dli {

// Where a frame is (FrameDesc::reservedA).
enum : uint16_t { FS_FREE = 0, FS_CLIENT = 1, FS_TX = 2, FS_CHIP = 3, FS_DEFERRED = 4 };

extern ClientRecord* g_rec;
extern uint16_t g_promisc, g_station;
extern uint16_t g_events;
extern uint16_t g_waiting[kClients];
extern uint8_t g_nwaiting;
extern uint16_t g_free, g_nfree;
extern uint16_t g_def_head;
extern uint8_t g_in_dispatch;
extern uint8_t g_service;
extern uint8_t g_running;
extern const Direct* g_direct;
extern uint16_t g_own;
// Kept by open and close, so that the frame path tests one byte: the
// driver's own upper edge is the only event client (g_own_events); it is
// open, alone on the station chain and no client is promiscuous
// (g_own_alone: a clean directed frame is its alone).
extern uint8_t g_own_events, g_own_alone;
void note_clients();
extern uint8_t g_giveback_sent;

// The chip layer's transmit end-of-frame interrupts, as last asked for:
// asked again only when that changes.
extern uint8_t g_tx_irq;
inline void tx_interrupts(bool on) {
  if (g_tx_irq == uint8_t(on)) return;
  g_tx_irq = on;
  chip::TransmitInterrupts(on);
}

RT_ALWAYS_INLINE uint32_t load32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

RT_ALWAYS_INLINE uint16_t load16(const uint8_t* p) {
  uint16_t v;
  __builtin_memcpy(&v, p, 2);
  return v;
}

RT_ALWAYS_INLINE rt::FarPtr frame_data(const FrameDesc* f) { return rt::FarPtr(f->data.seg, uint16_t(f->data.off + f->dataOffset)); }

inline ClientRecord* R(uint16_t h) { return h ? near_ptr<ClientRecord>(h) : nullptr; }

// The driver's own upper edge: in the DOS image it is always the one
// install_glue names, so the DLI calls it by name (in the frame path the
// compiler may then take it into the caller); host tests give their own
// through set_direct.
#if RT_DOS
RT_ALWAYS_INLINE bool direct_receive(FrameDesc* f, uint8_t flags) { return upper::receive_callback(f, flags); }
RT_ALWAYS_INLINE bool direct_feedback(FrameDesc* f) { return upper::feedback_callback(f); }
RT_ALWAYS_INLINE void direct_event(uint16_t ev, uint16_t dx) { upper::event_callback(ev, dx); }
#else
inline bool direct_receive(FrameDesc* f, uint8_t flags) { return g_direct->receive(f, flags); }
inline bool direct_feedback(FrameDesc* f) { return g_direct->feedback(f); }
inline void direct_event(uint16_t ev, uint16_t dx) { g_direct->event(ev, dx); }
#endif

// dli.cpp
ClientRecord* rec(uint16_t h);  // the open client h's record, or null
void call_event(ClientRecord* c, uint16_t ev, uint16_t dx = 0, FarAddr esbx = FarAddr{});
void interrupt_event_all(uint16_t ev);
void deferred_push(FrameDesc* f);
void deliver_new(FrameDesc* f);  // through the categories to the clients
void run_deferred();

// dli_path.cpp
void buffer_return(FrameDesc* f);
FrameDesc* take_txbuf(uint16_t h, bool wait);
bool send_frame(FrameDesc* f, bool giveBack);
void release_frame(FrameDesc* f);

}  // namespace qarnd::dli
