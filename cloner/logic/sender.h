// The sender's side of the cloning protocol: admitting receivers, then
// sending each copy range block by block and waiting until every receiver
// still taking part has acknowledged each block.
//
// Up to two blocks are on their way at a time: once a receiver has
// acknowledged block k and nobody has asked for a packet of it, block k+1
// goes out while the other acknowledgements of k still come in (block k
// stays in the second buffer for the packets asked for again). On a clean
// wire block k+1 goes even sooner, straight behind block k's poll, before
// any acknowledgement: once kCleanBlocks blocks were done in a row with no
// sign of loss since (a packet asked for, a poll that brought nothing, a
// time-out). A sign of loss falls back to waiting for the first
// acknowledgement until the wire has been clean that long again (twice as
// long after a loss while blocks went early); an answer
// that came in while the sender read a block ahead (a disk no faster than
// the wire, where sending early gains nothing) ends early sending for the
// transfer. Block k+2 waits until k is done. A receiver that asks for a
// packet of k has let k+1's frames pass outside its window: once k is done,
// k+1 is broadcast again whole and waited for alone. An acknowledgement of
// k+1 also stands for k (a receiver completes its blocks in order).
//
// The state machine reaches the machine only through NetIo and BlockStore.
// The program's message pump drives it: LoginTurn() once per turn while
// the sender screen admits logins; then per range BeginRange() and, per
// turn, SendBlock() when no wait is open and AckTurn() while one is.
// The events that AckTurn() is made of (OnAckWaitFrame, OnKey) can be fed
// directly as well.
#pragma once
#include <stdint.h>

#include "frame.h"
#include "geometry.h"
#include "io.h"

namespace cloner {

// A set of client IDs 1..200.
class IdSet {
 public:
  IdSet() { Clear(); }
  void Clear();
  void Add(uint8_t id) { bits_[id >> 3] = uint8_t(bits_[id >> 3] | 1u << (id & 7)); }
  void Remove(uint8_t id) { bits_[id >> 3] = uint8_t(bits_[id >> 3] & ~(1u << (id & 7))); }
  bool Has(uint8_t id) const { return (bits_[id >> 3] >> (id & 7) & 1) != 0; }
  bool Empty() const;
  uint8_t Count() const;
  bool Within(const IdSet& o) const;  // every member is also in o
  void KeepOnly(const IdSet& o);      // intersection
  void RemoveAll(const IdSet& o);     // difference

 private:
  uint8_t bits_[32];
};

enum class LoginResult : uint8_t {
  kIgnored,      // no frame, not a login request, or logins closed
  kAdmitted,     // a new receiver: the client list grew
  kAgreedAgain,  // a receiver already admitted asked again: same ID
  kRefused,      // smaller disk, other sectors per track, bad geometry, or the list is full
};

enum class SendResult : uint8_t {
  kNoReceivers = 0,  // nobody takes part any more: the transfer ends
  kRangeDone = 3,    // the range's last block was acknowledged
  kBlockDone = 4,    // a full block was acknowledged, more follow
  kWaiting = 5,      // the acknowledgement wait goes on
  kReadFailed = 6,   // the disk read failed for good: the transfer stops
  kStopped = 7,      // the program stopped the transfer (its user's Esc); never from Sender itself
};

class Sender {
 public:
  static constexpr uint16_t kMinDelay = 80;     // pacing pause bounds, port-61h toggles
  static constexpr uint16_t kMaxDelay = 1000;
  static constexpr uint16_t kBlockDelay = 400;  // about 6 ms: a block's 63 frames at 100 Mbit/s
  static constexpr uint8_t kTurnArrivals = 64;  // arrivals one wait turn takes in
  static constexpr uint32_t kAckTimeout = 252;  // ticks; more is a time-out (about 14 s)
  static constexpr uint8_t kWaitStep = 18;      // the user's wait, in ticks: 18..216
  static constexpr uint8_t kWaitMax = 216;
  // Blocks done in a row, sent after the last sign of loss, before the next
  // block may go straight behind a poll; doubled (up to kMaxCleanBlocks)
  // by each loss while blocks went so.
  static constexpr uint8_t kCleanBlocks = 4;
  static constexpr uint8_t kMaxCleanBlocks = 128;

  Sender(NetIo& io, BlockStore& store, const uint8_t* ownAddress, const DiskGeometry& own, const RANGE_TABLE& ranges);

  // --- logins (until the first BeginRange) ---
  LoginResult OnLoginFrame(const void* frame, uint16_t length);
  // One turn: the oldest queued frame, if any.
  LoginResult LoginTurn();
  uint8_t ClientCount() const { return clientNum_; }
  const CLIENT_INFO& Client(uint8_t index) const { return clients_[index]; }  // 0-based

  // --- the transfer ---
  uint8_t Ranges() const { return RangeCount(ranges_); }
  // Starts range index of the table; false when there is no such range or
  // it is empty (it is then skipped). From the second range on, receivers
  // with another head count (which take only the first) are not waited for.
  bool BeginRange(uint8_t index);
  // Reads the next block of the range, broadcasts it and opens the
  // acknowledgement wait (kWaiting), or ends the transfer. While a wait is
  // open it does nothing (the wait sends the next block when it may).
  SendResult SendBlock();
  // One turn of the acknowledgement wait: a poll, the pauses, one key, and
  // the frames that have arrived. kWaiting until a block is done: kBlockDone
  // (the wait stays open while the next one is on its way) or kRangeDone.
  SendResult AckTurn();
  // A frame received during the wait: resend requests, acknowledgements
  // and leaves of admitted receivers.
  void OnAckWaitFrame(const void* frame, uint16_t length);
  // '+' and '-' lengthen and shorten the wait before the polls slow down.
  void OnKey(uint16_t key);
  // Tells the receivers to restart (true) or to end the program; refused
  // after a failed read, so that no receiver takes a broken copy for done.
  bool EndClients(bool restart);

  // --- progress ---
  uint8_t ActiveCount() const { return active_.Count(); }
  bool IsActive(uint8_t id) const { return active_.Has(id); }
  bool Waiting() const { return waiting_; }
  bool ReadFailed() const { return failed_; }
  uint32_t CurrentSector() const { return current_; }
  uint32_t RangeEnd() const { return rangeEnd_; }
  uint8_t UserWait() const { return userWait_; }
  uint16_t SendDelay() const { return delay_; }

 private:
  void Send();
  void Refuse(const uint8_t* to);
  void Agree(uint8_t id, const uint8_t* to, bool sameHead);
  void BuildData(uint8_t index, bool previous = false);
  bool QuorumReached() const { return active_.Within(acked_); }
  bool PreviousDone() const { return active_.Within(prevAcked_); }
  bool NextMayGo() const;
  void LossSeen();
  void BlockDone();
  bool Due() const;
  SendResult FinishWait();
  SendResult Step();
  bool TakeArrivals();
  uint16_t BlockSectorsAt(uint32_t start) const;
  bool LoadBlock();
  void BroadcastBlock();
  void StartWait();
  void ReadNextAhead();
  void AckCurrent(uint8_t id);
  void AckPrevious(uint8_t id);
  void Resend(const PACKET_HEADER& h, bool previous);
  void Arrival();
  void Poll();
  void PollPrevious();

  NetIo& io_;
  BlockStore& store_;
  uint8_t own_[6];
  DiskGeometry geo_;
  RANGE_TABLE ranges_;
  SendBuffer tx_;
  PACKET rx_;
  CLIENT_INFO clients_[CLIENT_LIMIT];
  uint8_t clientNum_ = 0;
  IdSet active_;  // receivers taking part
  IdSet acked_;   // receivers that acknowledged the current block
  IdSet firstOnly_;  // receivers with another head count: they take the first range only
  bool started_ = false, waiting_ = false, failed_ = false;
  bool pollDue_ = false;
  bool ahead_ = false;       // the block at aheadStart_ was read ahead
  bool slowDisk_ = false;    // an answer came in while a block was read ahead
  uint64_t requested_ = 0;   // packets (bit index - 1) resent to a requester since the last poll
  uint64_t resentToAll_ = 0; // ... and resent to everybody
  uint32_t aheadStart_ = 0;
  uint32_t current_ = 0, rangeEnd_ = 0;
  uint32_t blockStart_ = 0;
  uint16_t blockSectors_ = 0;
  uint8_t blockPackets_ = 0;
  uint32_t waitStart_ = 0;   // the time-out runs from here (the older block's start)
  bool ackSeen_ = false;     // an acknowledgement of the current block was counted
  bool askedFor_ = false;    // a packet of the current block was asked for
  bool alone_ = false;       // the current block is waited for alone
  // The block sent before the current one while its acknowledgements are
  // still awaited.
  bool prevOpen_ = false;
  bool prevAsked_ = false;   // a packet of it was asked for
  IdSet prevAcked_;
  uint64_t prevRequested_ = 0, prevResentToAll_ = 0;
  uint32_t prevStart_ = 0, prevSeq_ = 0;
  uint16_t prevSectors_ = 0;
  uint8_t prevPackets_ = 0;
  // Blocks done since the last sign of loss (up to needClean_, the number
  // wanted), and how many of the blocks on their way at that sign are still
  // to be done (they do not count).
  uint8_t clean_ = 0, tainted_ = 0, needClean_ = kCleanBlocks;
  uint16_t delay_ = kMinDelay;
  uint8_t userWait_ = kWaitStep;
};

}  // namespace cloner
