// Host stand-ins for what the upper edge reaches: a DLI that keeps a small
// buffer pool, a multicast list and a log of calls, and a protocol that
// records every upcall. Frames, descriptors the protocol passes and its
// tables lie in the host's first-megabyte buffer (rt::host_memory()).
#pragma once
#include <stdint.h>

#include <functional>
#include <vector>

#include <common/ndis.h>
#include <rt/far.h>

#include "chip/chip.h"
#include "upper/port.h"
#include "upper/state.h"

namespace fake {

constexpr uint16_t kFrameSeg = 0x5000;  // frame areas: kFrameSeg + i * 0x60 paragraphs
constexpr uint16_t kProtSeg = 0x2000;   // the protocol's tables and buffers
constexpr uint16_t kLowerOff = 0x40;    // its lower dispatch table
constexpr uint16_t kSlotOff = 0x80;     // where Bind writes our CommChar
constexpr uint16_t kUpcallSeg = 0x3000; // upcall targets: kUpcallSeg:<Upcall>

enum Upcall : uint16_t { kReqConfirm = 1, kXmitConfirm, kLookahead, kIndComplete, kRcvChain, kStatInd };

struct Sent {
  uint16_t fn;  // 6 or 13h
  std::vector<uint8_t> bytes;
  qarnd::FrameDesc* desc;
};

struct UpcallRec {
  Upcall which;
  std::vector<uint8_t> args;  // the argument record
  std::vector<uint8_t> frame; // ReceiveLookahead: the frame as the protocol could read it
  uint16_t a = 0, b = 0;      // Lookahead FrameSize/BytesAvail; Confirm ReqHandle/Status; StatInd Opcode/Param1
};

struct Dli {
  // Answers.
  uint16_t version = 0x0301;
  uint16_t poll = 0xFFFF;
  int refuseOpens = 0;
  uint16_t setStation = 0x0F;
  qarnd::upper::AdapterInfo info{};
  // State.
  std::vector<qarnd::FrameDesc*> freeBufs;
  std::vector<uint16_t> log;  // function numbers in call order
  std::vector<Sent> sent;
  std::vector<qarnd::FrameDesc*> released, passedOn;
  int releasesWithInterruptsOn = 0;  // the port's release is called with interrupts off
  std::vector<std::vector<uint8_t>> multicast;
  std::vector<qarnd::upper::DliClientBlock> opens;
  int lock = 0, openClients = 0;
  uint16_t nextHandle = 0x100;
  // Called when function 4 finds no buffer (to make an event arrive then).
  std::function<void()> onNoBuffer;
  int count(uint16_t fn) const;
};

struct Protocol {
  uint16_t verdict = common::SUCCESS;  // ReceiveLookahead's answer
  uint8_t indicate = 0xFF;             // what it leaves in the Indicate byte
  std::vector<UpcallRec> calls;
  std::function<void(Upcall)> during;  // runs inside every upcall
  std::vector<UpcallRec> of(Upcall u) const;
};

extern Dli dli;
extern Protocol proto;
extern uint32_t tickCount;
extern int tickStep;  // added to the tick count at every read
extern std::vector<qarnd::upper::port::Stack> stacksUsed;

// A fresh DLI with n frame buffers, the protocol's tables, and the upper
// edge as after a load with s.
void reset(const qarnd::Settings& s, int buffers = 4);
// Bind as the protocol manager would; answers the status.
uint16_t bind();
// A received frame in a descriptor of its own (not from the pool).
qarnd::FrameDesc* rx_frame(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> frame(const uint8_t dst[6], uint16_t len, uint8_t fill);
// Writes a TxBufDesc at kProtSeg:off with the immediate bytes and blocks
// (each block's bytes are placed in the protocol's segment too).
common::FarAddr tx_desc(uint16_t off, const std::vector<uint8_t>& immed,
                        const std::vector<std::vector<uint8_t>>& blocks);
common::TransmitChainArgs tx_args(common::FarAddr desc, uint16_t handle);

}  // namespace fake
