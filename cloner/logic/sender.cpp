#include "sender.h"

#include <rt/cstring.h>

namespace cloner {

void IdSet::Clear() { memset(bits_, 0, sizeof bits_); }

bool IdSet::Empty() const {
  for (uint8_t b : bits_)
    if (b) return false;
  return true;
}

uint8_t IdSet::Count() const {
  uint8_t n = 0;
  for (uint8_t b : bits_)
    for (; b; b = uint8_t(b & (b - 1))) n++;
  return n;
}

bool IdSet::Within(const IdSet& o) const {
  for (unsigned i = 0; i < sizeof bits_; i++)
    if (bits_[i] & ~o.bits_[i]) return false;
  return true;
}

void IdSet::KeepOnly(const IdSet& o) {
  for (unsigned i = 0; i < sizeof bits_; i++) bits_[i] = uint8_t(bits_[i] & o.bits_[i]);
}

void IdSet::RemoveAll(const IdSet& o) {
  for (unsigned i = 0; i < sizeof bits_; i++) bits_[i] = uint8_t(bits_[i] & ~o.bits_[i]);
}

Sender::Sender(NetIo& io, BlockStore& store, const uint8_t* ownAddress, const DiskGeometry& own,
               const RANGE_TABLE& ranges)
    : io_(io), store_(store), geo_(own), ranges_(ranges) {
  memcpy(own_, ownAddress, 6);
  memset(clients_, 0, sizeof clients_);
  tx_.SetSenderAddress(own_);
}

void Sender::Send() { io_.SendFrame(&tx_.Packet(), tx_.Length()); }

// ---------------------------------------------------------------------------
// Logins

void Sender::Refuse(const uint8_t* to) {
  tx_.SetReceiverAddress(to);
  tx_.Header().wPacketType = PKT_LOGOUT;
  tx_.Header().wDataLength = 0;
  Send();
  io_.Pause(delay_);
}

void Sender::Agree(uint8_t id, const uint8_t* to, bool sameHead) {
  PACKET_HEADER& h = tx_.Header();
  h.bClientID = id;
  tx_.SetReceiverAddress(to);
  h.dwEndSector = rangeEnd_;
  h.wPacketType = PKT_AGREE;
  tx_.Payload()[0] = sameHead ? 1 : 0;
  memcpy(tx_.Payload() + 1, &ranges_, sizeof ranges_);
  h.wDataLength = AGREE_DATA_LENGTH;
  Send();
}

LoginResult Sender::OnLoginFrame(const void* frame, uint16_t length) {
  if (started_ || CheckFrame(frame, length) != FrameCheck::kOk) return LoginResult::kIgnored;
  PACKET_HEADER h;
  memcpy(&h, frame, sizeof h);
  if (h.wPacketType != PKT_LOGIN) return LoginResult::kIgnored;
  if (h.SourceAddress[0] & 1) return LoginResult::kIgnored;  // a group address cannot be a station
  bool sameHead = geo_.heads == h.bHead;
  if (geo_.totalSectors > h.dwEndSector || geo_.sectorsPerTrack != h.bSectorPerTrack || h.bHead == 0) {
    Refuse(h.SourceAddress);
    return LoginResult::kRefused;
  }
  for (uint8_t i = 0; i < clientNum_; i++) {
    if (SameAddress(clients_[i].pAddress, h.SourceAddress)) {
      Agree(uint8_t(i + 1), h.SourceAddress, sameHead);
      return LoginResult::kAgreedAgain;
    }
  }
  if (clientNum_ >= CLIENT_LIMIT) {
    Refuse(h.SourceAddress);
    return LoginResult::kRefused;
  }
  uint8_t id = uint8_t(clientNum_ + 1);
  clients_[clientNum_].bID = id;
  memcpy(clients_[clientNum_].pAddress, h.SourceAddress, 6);
  clientNum_ = id;
  active_.Add(id);
  if (!sameHead) firstOnly_.Add(id);
  Agree(id, h.SourceAddress, sameHead);
  return LoginResult::kAdmitted;
}

LoginResult Sender::LoginTurn() {
  uint16_t n = io_.ReceiveFrame(&rx_, sizeof rx_);
  return n ? OnLoginFrame(&rx_, n) : LoginResult::kIgnored;
}

// ---------------------------------------------------------------------------
// Blocks

bool Sender::BeginRange(uint8_t index) {
  if (waiting_ || failed_ || index >= Ranges()) return false;
  const PARTITIONRECODE& r = ranges_.rec[index];
  if (r.PartitionStartSector == 0 || r.PartitionEndSector <= r.PartitionStartSector) return false;
  started_ = true;
  ahead_ = prevOpen_ = false;
  tainted_ = 0;
  if (index > 0) active_.RemoveAll(firstOnly_);
  current_ = r.PartitionStartSector;
  rangeEnd_ = r.PartitionEndSector;
  tx_.Header().dwEndSector = rangeEnd_;
  tx_.Header().dwSequence = 0;
  return true;
}

// Packet index of the current block (or of the one before it, from the
// second buffer) into the send buffer. A half packet at the end of a range
// carries zeros, not a stale sector.
void Sender::BuildData(uint8_t index, bool previous) {
  PACKET_HEADER& h = tx_.Header();
  h.wPacketType = PKT_DATA;
  h.wPacketIndex = index;
  h.dwSectorNo = (previous ? prevStart_ : blockStart_) + 2u * (index - 1u);
  h.dwEndSector = rangeEnd_;
  uint8_t* p = tx_.Payload();
  if (previous) store_.GetSecondPacket(index, p);
  else store_.GetPacket(index, p);
  if (2u * index > (previous ? prevSectors_ : blockSectors_)) memset(p + common::SECTOR_SIZE, 0, common::SECTOR_SIZE);
  h.wDataLength = 0;
  for (uint16_t i = 0; i < PACKET_DATA_SIZE; i++) {
    if (p[i]) {
      h.wDataLength = PACKET_DATA_SIZE;
      break;
    }
  }
}

uint16_t Sender::BlockSectorsAt(uint32_t start) const {
  uint32_t left = rangeEnd_ - start;
  return left < SECTORS_PER_BLOCK ? uint16_t(left) : SECTORS_PER_BLOCK;
}

// The block at current_ into the block buffer: the one read ahead while
// the previous one was on its way, or a read.
bool Sender::LoadBlock() {
  uint16_t count = BlockSectorsAt(current_);
  bool ahead = ahead_ && aheadStart_ == current_;
  ahead_ = false;
  if (ahead) {
    store_.SwapAhead();
  } else if (!store_.ReadBlock(current_ - 1, count)) {
    failed_ = true;
    return false;
  }
  blockStart_ = current_;
  blockSectors_ = count;
  blockPackets_ = uint8_t((count + 1) / 2);
  return true;
}

// Every packet of the current block to everybody, each with its own
// sequence number (the block's last one is that of its last packet).
void Sender::BroadcastBlock() {
  uint32_t last = tx_.Header().dwSequence;
  for (uint8_t i = 1; i <= blockPackets_; i++) {
    BuildData(i);
    tx_.Header().dwSequence = last - blockPackets_ + i;
    tx_.SetBroadcastAddress();
    Send();
  }
}

// The current block's frames and its poll go out, and its wait opens.
void Sender::StartWait() {
  tx_.Header().dwSequence += blockPackets_;
  BroadcastBlock();
  current_ += blockSectors_;
  Poll();
  waiting_ = true;
  ackSeen_ = askedFor_ = alone_ = false;
  if (!prevOpen_) waitStart_ = io_.Ticks();
  acked_.Clear();
  // The block's frames may still be on their way out: the first pause lasts
  // as long as a block takes on a 100 Mbit/s wire.
  delay_ = kBlockDelay;
  if (prevOpen_) io_.WatchNextAcks(tx_.Header().dwSequence);
  else io_.WatchAcks(clients_, clientNum_, tx_.Header().dwSequence, rangeEnd_);
}

// The block after the current one is read into the second buffer while the
// current one is on its way (a failed read here is read again in turn).
void Sender::ReadNextAhead() {
  ahead_ = false;
  if (current_ >= rangeEnd_) return;
  aheadStart_ = current_;
  ahead_ = store_.ReadAhead(current_ - 1, BlockSectorsAt(current_));
  // An answer that came in during the read shows a disk about as slow as
  // the wire or slower: sending blocks early gains nothing then, and would
  // only crowd the receive rings of receivers whose disks are as slow, so
  // it stops for the transfer.
  if (!slowDisk_ && ahead_ && io_.Wait(0)) slowDisk_ = true;
}

SendResult Sender::SendBlock() {
  if (failed_) return SendResult::kReadFailed;
  if (waiting_) return SendResult::kWaiting;
  if (active_.Empty()) return SendResult::kNoReceivers;
  if (current_ == 0 || current_ >= rangeEnd_) return SendResult::kRangeDone;
  if (!LoadBlock()) return SendResult::kReadFailed;
  StartWait();
  ReadNextAhead();
  if (NextMayGo()) Step();  // on a clean wire the next block follows at once
  return SendResult::kWaiting;
}

// ---------------------------------------------------------------------------
// The acknowledgement wait

// The poll carries the sequence number of the last data packet.
void Sender::Poll() {
  requested_ = resentToAll_ = 0;
  tx_.Header().wPacketType = PKT_POLL;
  tx_.Header().wDataLength = 0;
  tx_.SetBroadcastAddress();
  Send();
  pollDue_ = false;
}

// The same for the block before the current one.
void Sender::PollPrevious() {
  uint32_t seq = tx_.Header().dwSequence;
  tx_.Header().dwSequence = prevSeq_;
  Poll();
  tx_.Header().dwSequence = seq;
  prevRequested_ = prevResentToAll_ = 0;
}

// A sign that a frame was lost: a packet asked for, a poll that brought
// nothing, a time-out. The blocks on their way now do not count as clean.
// A loss while blocks went early doubles the clean blocks wanted before
// they do again: receivers whose disks cannot keep up with the wire lose
// frames of the block sent early in their full rings, and so meet it only
// a few times in a transfer.
void Sender::LossSeen() {
  if (clean_ >= needClean_ && needClean_ < kMaxCleanBlocks) needClean_ = uint8_t(needClean_ * 2);
  clean_ = 0;
  tainted_ = prevOpen_ ? 2 : 1;
}

// A block is done (blocks are done in the order they were sent).
void Sender::BlockDone() {
  if (tainted_) tainted_--;
  else if (clean_ < needClean_) clean_++;
}

SendResult Sender::FinishWait() {
  BlockDone();
  waiting_ = false;
  io_.WatchAcks(nullptr, 0, 0, 0);
  return current_ >= rangeEnd_ ? SendResult::kRangeDone : SendResult::kBlockDone;
}

// The next block may go out while the current one's acknowledgements come
// in: one of them has come and no packet of it was asked for (or at once,
// on a clean wire while the disk reads faster than the wire), nothing older
// is still awaited, and the next block of the range waits read ahead.
bool Sender::NextMayGo() const {
  return !prevOpen_ && (ackSeen_ || (clean_ >= needClean_ && !slowDisk_)) && !askedFor_ && !alone_ && ahead_ &&
         aheadStart_ == current_ && current_ < rangeEnd_;
}

bool Sender::Due() const { return prevOpen_ ? PreviousDone() : QuorumReached() || NextMayGo(); }

// What a due wait does: the older block done, the current block done, or
// the next block sent.
SendResult Sender::Step() {
  if (prevOpen_) {
    BlockDone();
    prevOpen_ = false;
    io_.AdvanceAcks();
    // The current block's time-out runs from now, as if it had been sent
    // only now: a receiver that caught up on the earlier block just now
    // gets its whole time.
    waitStart_ = io_.Ticks();
    // The current block's frames may still be on their way: no poll for it
    // before a block's time on the wire.
    delay_ = kBlockDelay;
    if (prevAsked_) {
      // Somebody lacked a packet of the block before: it has passed over
      // the current block's frames. They go again, and this block is
      // waited for alone.
      BroadcastBlock();
      Poll();
      alone_ = true;
    }
    ReadNextAhead();  // the second buffer is free again
    if (QuorumReached()) return FinishWait();
    if (NextMayGo()) Step();
    return SendResult::kBlockDone;
  }
  if (QuorumReached()) return FinishWait();
  // The current block becomes the one before, and the next goes out.
  prevOpen_ = true;
  prevAsked_ = false;
  prevAcked_ = acked_;
  prevRequested_ = requested_;
  prevResentToAll_ = resentToAll_;
  prevStart_ = blockStart_;
  prevSectors_ = blockSectors_;
  prevPackets_ = blockPackets_;
  prevSeq_ = tx_.Header().dwSequence;
  if (!LoadBlock()) {
    // Not read ahead after all (NextMayGo says it was): wait as before.
    prevOpen_ = false;
    return SendResult::kWaiting;
  }
  StartWait();
  return SendResult::kWaiting;
}

void Sender::OnKey(uint16_t key) {
  uint8_t c = uint8_t(key);
  if (key == 0) return;
  if (c == '+' && userWait_ < kWaitMax) userWait_ = uint8_t(userWait_ + kWaitStep);
  if (c == '-' && userWait_ > kWaitStep) userWait_ = uint8_t(userWait_ - kWaitStep);
}

// Only for the current range (a receiver that has moved on never gets a
// packet of the old one) and for a packet the block has. The packet goes
// to the receiver that asked. When a second receiver asks for it before
// the next poll, it was lost for many (a frame lost on the wire is lost for
// all): it goes once more to everybody, and further requests wait for the
// next poll. A packet of the block before carries that block's sequence
// number, one of the current block that of its last broadcast.
void Sender::Resend(const PACKET_HEADER& h, bool previous) {
  if (h.wPacketIndex > (previous ? prevPackets_ : blockPackets_)) return;
  uint64_t& requested = previous ? prevRequested_ : requested_;
  uint64_t& resentToAll = previous ? prevResentToAll_ : resentToAll_;
  if (previous) prevAsked_ = true;
  else askedFor_ = true;
  LossSeen();
  uint64_t bit = uint64_t(1) << (h.wPacketIndex - 1);
  if (resentToAll & bit) return;
  uint32_t seq = tx_.Header().dwSequence;
  BuildData(uint8_t(h.wPacketIndex), previous);
  if (previous) tx_.Header().dwSequence = prevSeq_;
  if (requested & bit) {
    resentToAll |= bit;
    tx_.SetBroadcastAddress();
  } else {
    requested |= bit;
    tx_.SetReceiverAddress(h.SourceAddress);
  }
  Send();
  tx_.Header().dwSequence = seq;
}

void Sender::AckCurrent(uint8_t id) {
  if (id > clientNum_ || !active_.Has(id)) return;
  acked_.Add(id);
  if (prevOpen_) prevAcked_.Add(id);
  ackSeen_ = true;
}

void Sender::AckPrevious(uint8_t id) {
  if (id <= clientNum_ && active_.Has(id)) prevAcked_.Add(id);
}

void Sender::OnAckWaitFrame(const void* frame, uint16_t length) {
  if (!waiting_ || CheckFrame(frame, length) != FrameCheck::kOk) return;
  PACKET_HEADER h;
  memcpy(&h, frame, sizeof h);
  uint8_t id = h.bClientID;
  if (id < 1 || id > clientNum_ || !SameAddress(clients_[id - 1].pAddress, h.SourceAddress)) return;
  switch (h.wPacketType) {
    case PKT_RESEND:
      // A receiver asks with the window of the block it is collecting.
      if (!active_.Has(id) || h.dwEndSector != rangeEnd_) return;
      Resend(h, prevOpen_ && h.dwSequence <= prevSeq_);
      return;
    case PKT_ACK:
      if (h.dwEndSector != rangeEnd_) return;
      if (h.dwSequence == tx_.Header().dwSequence) AckCurrent(id);
      else if (prevOpen_ && h.dwSequence == prevSeq_) AckPrevious(id);
      return;
    case PKT_LEAVE: {
      // A leave counts once: an ID that already left or timed out is not
      // in the set any more. The answer goes out every time.
      clients_[id - 1].bID = 0;
      active_.Remove(id);
      acked_.Remove(id);
      prevAcked_.Remove(id);
      PACKET_HEADER& t = tx_.Header();
      uint16_t type = t.wPacketType, data = t.wDataLength;
      uint8_t dest[6];
      memcpy(dest, t.DestAddress, 6);
      for (int i = 0; i < 5; i++) {
        t.wPacketType = PKT_LEAVE;
        t.wDataLength = 0;
        tx_.SetReceiverAddress(h.SourceAddress);
        Send();
        io_.Pause(delay_);
      }
      t.wPacketType = type;
      t.wDataLength = data;
      tx_.SetReceiverAddress(dest);
      return;
    }
    default:
      return;
  }
}

// One turn of the wait: a poll when one is due, a pause that ends as soon
// as something arrives, one key, then everything that has arrived. The
// first poll follows the block's data at once; another is due only after a
// pause in which nothing arrived (and nothing since): while the answers of
// many receivers are still coming in, a further poll would only bring the
// same answers again. The pause is kBlockDelay after the data, kMinDelay
// once answers come, and doubles (up to kMaxDelay) with every poll that
// brought nothing. A due poll also asks again for the block before while it
// is still awaited.
SendResult Sender::AckTurn() {
  if (!waiting_) {  // no wait open: where the transfer stands
    if (failed_) return SendResult::kReadFailed;
    if (active_.Empty()) return SendResult::kNoReceivers;
    return current_ >= rangeEnd_ ? SendResult::kRangeDone : SendResult::kBlockDone;
  }
  if (TakeArrivals()) {
    SendResult r = Step();
    if (r != SendResult::kWaiting) return r;
  }

  if (pollDue_) {
    if (prevOpen_) PollPrevious();
    Poll();
  }

  uint32_t now = io_.Ticks();
  uint32_t e = ElapsedTicks(waitStart_, now);
  if (e > kAckTimeout) {
    // Whoever has not acknowledged by now no longer takes part.
    waitStart_ = now;
    active_.KeepOnly(prevOpen_ ? prevAcked_ : acked_);
    LossSeen();
  } else if (e > userWait_) {
    io_.Pause(kMaxDelay);
  }
  // The answers of many receivers come one after another: a turn takes up
  // to kTurnArrivals of them before it reads the keyboard again.
  bool arrived = false;
  for (uint8_t i = 0; i < kTurnArrivals; i++) {
    if (!io_.Wait(delay_)) break;
    arrived = true;
    if (TakeArrivals()) {
      SendResult r = Step();
      if (r != SendResult::kWaiting) {
        OnKey(io_.ReadKey());
        return r;
      }
    }
  }
  OnKey(io_.ReadKey());
  if (!arrived) {
    // Nothing for a whole pause: poll again, and wait twice as long for its
    // answers (receivers still writing the block answer each poll later).
    pollDue_ = true;
    delay_ = delay_ < kMaxDelay / 2 ? uint16_t(delay_ * 2) : kMaxDelay;
    LossSeen();
  }
  return TakeArrivals() ? Step() : SendResult::kWaiting;
}

// Something arrived: no poll is due, and the next pause is the short one
// (the answers to a poll come close together).
void Sender::Arrival() {
  pollDue_ = false;
  delay_ = kMinDelay;
}

// Every acknowledgement counted on arrival and every frame in the ring,
// until the ring is empty or the wait has something to do; true then. The
// wait is looked at after each acknowledgement: in a burst from many
// receivers they keep coming while they are taken, and the first of a block
// lets the next block go.
bool Sender::TakeArrivals() {
  for (;;) {
    for (;;) {
      uint8_t id = io_.TakeAck();
      if (id) {
        Arrival();
        if (prevOpen_) AckPrevious(id);
        else AckCurrent(id);
      } else if (prevOpen_ && (id = io_.TakeNextAck()) != 0) {
        Arrival();
        AckCurrent(id);
      } else {
        break;
      }
      if (Due()) return true;
    }
    if (Due()) return true;
    uint16_t n = io_.ReceiveFrame(&rx_, sizeof rx_);
    if (n == 0) return false;
    Arrival();
    OnAckWaitFrame(&rx_, n);
  }
}

bool Sender::EndClients(bool restart) {
  if (failed_ || waiting_) return false;
  tx_.Header().wPacketType = restart ? PKT_RESTART : PKT_SHUTDOWN;
  tx_.Header().wDataLength = 0;
  tx_.SetBroadcastAddress();
  Send();
  return true;
}

}  // namespace cloner
