// The receiver's side of the cloning protocol: logging in to a sender,
// collecting each disk data block from the broadcast packets, asking for
// what is missing, writing the block, acknowledging it, and at the end
// waiting for the sender's restart or shut-down command.
//
// After the login only frames from the sender it logged in to count, and
// data and polls count only when they name the receiver's current range
// (dwEndSector) and fall into its current window of sequence numbers, so
// that nothing of a previous range ever lands in a block of the next.
//
// The program's message pump calls LoginTurn() per turn until kAgreed or
// kRefused, then Turn() per turn; the events it is made of (OnFrame,
// OnKey) can be fed directly as well.
#pragma once
#include <stdint.h>

#include "frame.h"
#include "geometry.h"
#include "io.h"

namespace cloner {

enum class RxState : uint8_t {
  kLoggingIn,
  kReceiving,
  kLeaving,   // the user asked to leave: nothing more is written
  kEnded,     // every range is written: waiting for the end command
  kFinished,  // see the event that led here
};

enum class RxEvent : uint8_t {
  kNone,
  kAgreed,          // logged in (the range table is known)
  kRefused,         // the sender refused the login
  kBadRanges,       // the sender's ranges do not fit this disk: nothing written, left
  kLeaveRequested,  // Enter or Esc: the leave was asked for (the ring may be emptied)
  kBlockWritten,    // a block was written, more follow in this range
  kRangeDone,       // the range's last block was written (State() tells whether more ranges follow)
  kLeft,            // the sender confirmed the leave
  kWriteFailed,     // a disk write failed: the receiver left
  kRestart,         // the end command: restart the machine (re-fit first when NeedsRefit())
  kShutdown,        // the end command: end the program (re-fit first when NeedsRefit())
};

class Receiver {
 public:
  static constexpr uint16_t kPace = 80;  // pause after a login broadcast, port-61h toggles

  Receiver(NetIo& io, BlockStore& store, const uint8_t* ownAddress, const DiskGeometry& own);

  // Broadcasts one login request with the own disk's size and geometry.
  void SendLogin();
  // One login turn: a request when nothing is queued, then the oldest frame.
  RxEvent LoginTurn();
  // One transfer turn: the oldest frame, or one key when nothing is queued.
  RxEvent Turn();

  RxEvent OnFrame(const void* frame, uint16_t length);
  RxEvent OnKey(uint16_t key);

  RxState State() const { return state_; }
  bool NeedsRefit() const { return !sameHead_; }
  uint8_t ClientId() const { return id_; }
  const uint8_t* SenderAddress() const { return sender_; }
  const RANGE_TABLE& Ranges() const { return ranges_; }
  uint8_t RangeIndex() const { return range_; }
  uint32_t BlockStart() const { return blockStart_; }
  uint32_t RangeEnd() const { return rangeEnd_; }

 private:
  RxEvent OnAgree(const PACKET_HEADER& h, const uint8_t* payload);
  RxEvent OnBlockFrame(const PACKET_HEADER& h, const uint8_t* payload);
  RxEvent CompleteBlock();
  void Acknowledge();
  bool RangesFit() const;
  void StartRange(uint8_t index);
  void StartBlock();
  void SendToSender(uint16_t type);
  void SendAck();
  void SendLeave();
  bool FlagSet(uint8_t i) const { return (flags_[i >> 3] >> (i & 7) & 1) != 0; }

  NetIo& io_;
  BlockStore& store_;
  uint8_t own_[6];
  DiskGeometry geo_;
  SendBuffer tx_;
  PACKET rx_;
  RxState state_ = RxState::kLoggingIn;
  uint8_t sender_[6] = {};
  uint8_t id_ = 0;
  bool sameHead_ = true;
  RANGE_TABLE ranges_;
  uint8_t range_ = 0;
  uint32_t blockStart_ = 0, rangeEnd_ = 0;
  uint16_t blockSectors_ = 0;
  uint8_t blockPackets_ = 0;
  uint32_t window_ = 0;  // W: the last sequence number of the current block's window
  uint8_t flags_[8] = {};
  uint8_t missing_ = 0;  // packets of the current block not yet received
  bool pollSeen_ = false;  // a poll for the current block came while packets were missing
  bool skipPoll_ = false;  // the next poll for the block written last needs no answer
  bool keyDue_ = false;    // a block was written: the next turn reads a key first
  // The last block written: the sender polls for it until everyone has
  // acknowledged it, and is answered with these.
  bool done_ = false;
  uint32_t doneEnd_ = 0, doneSeq_ = 0;
};

}  // namespace cloner
