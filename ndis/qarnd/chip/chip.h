// The chip layer of the qarnd driver: the gigabit controller behind its
// 256-byte I/O window, its descriptor rings and interrupt, chip set-up,
// chip events with software timers and the link state machine, the PHY,
// and the discovery, buffers and start of the adapter at load.
//
// The DLI is its only user. The DLI owns the frame-buffer pool and the
// client side; the chip layer owns the rings and calls back into the DLI
// through the four dli_* functions at the end of this file (the DLI
// defines them).
//
// Load order (the DLI's side of the load road):
//   chip::SelectAdapter(settings, otherDli)   finds, allocates, builds rings
//   ... the DLI puts chip::frames()[R .. R+T) on its free list ...
//   chip::StartAdapter(settings)              chip set-up, link wait, IRQ hook,
//                                             frames()[0 .. R) posted to receive
// Both answer nullptr or the raw text to print before failing the load.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/faraddr.h>
#include <qarnd/keywords.h>

#include "core/frame.h"

namespace qarnd {
namespace chip {

// What the load road and the DLI's adapter information need after start.
struct Adapter {
  uint16_t pciAddress;        // bus << 8 | device << 3 | function
  uint16_t ioBase;
  uint8_t irq;
  char name[81];              // from the vital product data, NUL-terminated
  uint8_t permanent[6];       // station addresses of the active port
  uint8_t current[6];
  uint32_t dmaPhys;           // physical address of the DMA region
  uint32_t dmaSize;           // bytes
  uint16_t rxBuffers, txBuffers;
  char portLetter;            // 'A' or 'B' once started
  uint8_t activePort;         // 0 or 1
  uint32_t linkSpeed;         // bit/s, 0 without link
};
extern Adapter g_adapter;

// The frame descriptors carved by SelectAdapter: R + T of them.
FrameDesc* frames();
uint16_t frame_count();
// The same for the load road (load-time code; it reaches this through a
// gate, so that the resident callers above call directly).
FrameDesc* load_frames(uint16_t& count);

// Set by the chip layer while FormatPrint must print nothing.
extern uint8_t g_quiet;

// ---- load (initialisation-only code) ----
// otherDli: the vector of another copy's DLI (0: none); such a copy's
// adapter is never taken, and the link search is refused.
const char* SelectAdapter(const Settings& s, uint8_t otherDli);
const char* StartAdapter(const Settings& s);

// ---- resident, called by the DLI with interrupts disabled ----
void SendFrame(FrameDesc* f);          // queue a frame on the transmit ring
void PostReceiveBuffer(FrameDesc* f);  // hand a buffer to the receive ring
void PostReceiveBuffers(FrameDesc* first, uint16_t n);  // n buffers from first, at the start
bool WantsReceiveBuffer();             // fewer than R buffers on the receive ring
// Transmit buffers come back without an interrupt per frame: the DLI takes
// the frames that have left (ReclaimTransmits, answers how many) when it
// hands out a transmit buffer, and turns the transmit end-of-frame
// interrupts on only while it has no free transmit buffer (a client may
// wait for one). Outside the adapter service only.
uint16_t ReclaimTransmits();
// ReclaimTransmits has work: a frame on the transmit ring has left, or (the
// second generation) the adapter has written a status entry. Outside the
// adapter service only.
bool TransmitsFinished();
void TransmitInterrupts(bool on);
FrameDesc* TakeFinishedBuffer();       // after StopAdapter: next buffer still on a ring, or nullptr
void Promiscuous(bool on);
// A new current station address for the active port: the MAC's address
// filter takes frames to it from now on; g_adapter.current follows.
void SetCurrentAddress(const uint8_t addr[6]);
// Control entries: 0 chip information block (answers 0, see info_block),
// 1 and 2 refused (FFFFh), 3 all-multicast on, 4 off (0), 5 FFFFh,
// 6 poll (0). Others FFFFh.
uint16_t Control(uint16_t fn);
const uint8_t* info_block();           // 60 bytes, 15 dwords
uint16_t Poll();                       // one adapter service outside the interrupt
// DLI uninstall: unhooks the adapter IRQ (stopping the chip first) and
// unlocks the DMA region. 0, or 4AFFh when the vector was hooked again
// since (nothing changed then).
uint16_t UninstallAdapter();
void StopAdapter();                    // ports stopped, chip interrupts masked

}  // namespace chip

// ---- defined by the DLI, called by the chip layer ----
void dli_receive(FrameDesc* f, uint8_t flags);  // a received frame (flags also in f->flags)
void dli_transmit_done(FrameDesc* f);           // a frame has left
// 1: the adapter interrupt begins (after the end of interrupt, before the
// service); 2: it ends (service done, still on the interrupt stack).
void dli_interrupt_event(uint16_t ev);
void dli_link_speed(uint32_t bps);              // the link speed changed (DLI event 5)

// ---- defined by the load road: the resident heap ----
// A block whose linear address is a multiple of alignment (1, 4, 8, 32 ...),
// or nullptr when the heap is exhausted; and the heap's next free byte.
void* ResidentAllocAligned(uint16_t size, uint16_t alignment);
void* ResidentHeapTop();

}  // namespace qarnd
