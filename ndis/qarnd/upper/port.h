// How the upper edge reaches what lies outside it: the driver's own DLI
// (a register interface entered like an interrupt), the bound protocol
// (NDIS far calls with callee-popped arguments), the private stacks and
// the BIOS tick count. The DOS build implements these in port_dos.cpp;
// host tests supply their own, so the upper edge's logic runs in a unit
// test against a fake DLI and a recording protocol.
#pragma once
#include <stdint.h>

#include <common/faraddr.h>
#include <rt/far.h>

#include "core/frame.h"

namespace qarnd::upper::port {

// DLI function numbers the upper edge uses.
namespace Dli {
constexpr uint16_t Query = 0x00;
constexpr uint16_t SetStation = 0x03;
constexpr uint16_t GetTxBuffer = 0x04;
constexpr uint16_t Release = 0x05;
constexpr uint16_t SendGiveBack = 0x06;
constexpr uint16_t Open = 0x07;
constexpr uint16_t Close = 0x08;
constexpr uint16_t AddMulticast = 0x09;
constexpr uint16_t DeleteMulticast = 0x0A;
constexpr uint16_t AdapterInfo = 0x0E;
constexpr uint16_t PassOn = 0x0F;
constexpr uint16_t Lock = 0x10;
constexpr uint16_t Unlock = 0x11;
constexpr uint16_t Send = 0x13;
constexpr uint16_t Poll = 0x17;
}  // namespace Dli

// One DLI call. In: ax = function, bx/cx/dx as the function takes them,
// ptr = the near object it takes in ES:BX (functions 4-7, 0Fh, 13h) or in
// ES:DI (3, 9, 0Ah, 0Eh). Out: ax = the DLI's answer, cx, dx and cl as it
// left them, desc = ES:BX of function 4.
struct DliCall {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  void* ptr = nullptr;
  FrameDesc* desc = nullptr;
};
uint16_t dli(DliCall& c);

// The DLI functions of every frame, for client 1 (its handle is checked
// once, at open): function 4 (a transmit buffer, or nullptr when none is
// free; event 0 follows when one is), 13h or 6 with give-back (send a
// buffer tx_buffer handed out, its length set) and 5 (release a frame the
// upper edge holds). Interrupts are off for the call, the caller's flag
// back afterwards; release is called with interrupts off already (from the
// indication and the DLI's callbacks).
FrameDesc* tx_buffer();
void send(FrameDesc* d, bool giveBack);
void release(FrameDesc* d);

// The DLI's work at the timer tick (a give-back frame that has left taken
// back), with interrupts off.
void dli_tick();

// A far call into the protocol with the arguments as the callee finds
// them (common::*Args); answers its AX.
uint16_t upcall(common::FarAddr target, const void* args, uint16_t argbytes);
template <class Args>
inline uint16_t upcall(common::FarAddr target, const Args& a) {
  return upcall(target, &a, uint16_t(sizeof(Args)));
}

// Runs fn on the given private stack unless the code already runs on it.
enum Stack : uint8_t { RxStack, NdisStack };
constexpr uint16_t kStackSize = 512;  // bytes of each private stack
void on_stack(Stack s, void (*fn)());

// Copies a frame's bytes (the driver's block-copy routine).
void copy(rt::FarPtr dst, rt::FarPtr src, uint16_t n);

// The BIOS tick count (0040:006Ch).
uint32_t ticks();

// A far address of our own data and of our own code.
common::FarAddr data_addr(const void* p);
common::FarAddr code_addr(void (*fn)());

}  // namespace qarnd::upper::port
