#include "receiver.h"

#include <rt/cstring.h>

namespace cloner {

Receiver::Receiver(NetIo& io, BlockStore& store, const uint8_t* ownAddress, const DiskGeometry& own)
    : io_(io), store_(store), geo_(own) {
  memcpy(own_, ownAddress, 6);
  memset(&ranges_, 0, sizeof ranges_);
  tx_.SetSenderAddress(own_);
}

void Receiver::SendLogin() {
  PACKET_HEADER& h = tx_.Header();
  h.dwEndSector = geo_.totalSectors;
  h.wCyln = uint16_t(geo_.cylinders);
  h.bHead = uint8_t(geo_.heads);
  h.bSectorPerTrack = uint8_t(geo_.sectorsPerTrack);
  h.wPacketType = PKT_LOGIN;
  h.wDataLength = 0;
  tx_.SetBroadcastAddress();
  io_.SendFrame(&tx_.Packet(), tx_.Length());
}

RxEvent Receiver::LoginTurn() {
  if (state_ != RxState::kLoggingIn) return RxEvent::kNone;
  if (io_.QueuedFrames() == 0) {
    SendLogin();
    io_.Pause(kPace);
  }
  uint16_t n = io_.ReceiveFrame(&rx_, sizeof rx_);
  return n ? OnFrame(&rx_, n) : RxEvent::kNone;
}

RxEvent Receiver::Turn() {
  // Once per block a key is read even while frames wait: the next block
  // may already be queued whole, and Enter or Esc must still get through.
  if (keyDue_) {
    keyDue_ = false;
    RxEvent e = OnKey(io_.ReadKey());
    if (e != RxEvent::kNone) return e;
  }
  uint16_t n = io_.ReceiveFrame(&rx_, sizeof rx_);
  if (n) return OnFrame(&rx_, n);
  return OnKey(io_.ReadKey());
}

void Receiver::SendToSender(uint16_t type) {
  tx_.Header().wPacketType = type;
  tx_.Header().wDataLength = 0;
  tx_.SetReceiverAddress(sender_);
  io_.SendFrame(&tx_.Packet(), tx_.Length());
}

void Receiver::SendAck() {
  PACKET_HEADER& h = tx_.Header();
  h.dwSequence = doneSeq_;
  h.dwEndSector = doneEnd_;
  SendToSender(PKT_ACK);
  h.dwSequence = window_;
  h.dwEndSector = rangeEnd_;
}

void Receiver::SendLeave() { SendToSender(PKT_LEAVE); }

// Every range must lie on this disk: 1 <= start <= end <= size + 1
// (1-based, end exclusive).
bool Receiver::RangesFit() const {
  for (uint8_t i = 0; i < RangeCount(ranges_); i++) {
    const PARTITIONRECODE& r = ranges_.rec[i];
    if (r.PartitionStartSector == 0 || r.PartitionEndSector < r.PartitionStartSector) return false;
    if (r.PartitionEndSector - 1 > geo_.totalSectors) return false;
  }
  return true;
}

// The first range from index on that is not empty; kEnded after the last.
void Receiver::StartRange(uint8_t index) {
  uint8_t n = RangeCount(ranges_);
  for (; index < n; index++) {
    const PARTITIONRECODE& r = ranges_.rec[index];
    if (r.PartitionEndSector > r.PartitionStartSector) break;
  }
  range_ = index;
  if (index >= n) {
    state_ = RxState::kEnded;
    return;
  }
  blockStart_ = ranges_.rec[index].PartitionStartSector;
  rangeEnd_ = ranges_.rec[index].PartitionEndSector;
  window_ = 0;
  StartBlock();
}

// The block's buffer is not cleared: every packet is written whole when it
// arrives (a packet without payload as zeros), and the block is written only
// once every packet has arrived.
void Receiver::StartBlock() {
  memset(flags_, 0, sizeof flags_);
  missing_ = 0;
  pollSeen_ = false;
  window_ += PACKETS_PER_BLOCK;
  uint32_t left = rangeEnd_ - blockStart_;
  blockSectors_ = left < SECTORS_PER_BLOCK ? uint16_t(left) : SECTORS_PER_BLOCK;
  blockPackets_ = uint8_t((blockSectors_ + 1) / 2);
  missing_ = blockPackets_;
  tx_.Header().dwSequence = window_;
  tx_.Header().dwEndSector = rangeEnd_;
}

RxEvent Receiver::OnAgree(const PACKET_HEADER& h, const uint8_t* payload) {
  if (h.bClientID < 1 || h.bClientID > CLIENT_LIMIT) return RxEvent::kNone;
  memcpy(sender_, h.SourceAddress, 6);
  id_ = h.bClientID;
  tx_.Header().bClientID = id_;
  sameHead_ = payload[0] == 1;
  memset(&ranges_, 0, sizeof ranges_);
  // A receiver with another head count takes only the first range: the MBR
  // and the first partition, which it re-fits at the end.
  memcpy(&ranges_, payload + 1, sameHead_ ? sizeof ranges_ : sizeof(PARTITIONRECODE));
  if (!RangesFit()) {
    state_ = RxState::kFinished;
    SendLeave();
    return RxEvent::kBadRanges;
  }
  state_ = RxState::kReceiving;
  StartRange(0);
  return RxEvent::kAgreed;
}

// The block is complete: it is acknowledged and written. A block with more
// of its range behind it is acknowledged before the write, so that the
// sender's next block comes in (into the receive ring) while the disk
// writes; should the write fail, the receiver leaves, which the sender sees
// in its next wait. A range's last block is acknowledged only once written,
// so that the sender never takes a range for done that a receiver lacks. A
// later poll for the block is answered with the acknowledgement again.
RxEvent Receiver::CompleteBlock() {
  uint32_t lba = blockStart_ - 1;
  bool fits = lba + blockSectors_ <= geo_.totalSectors;
  bool last = blockStart_ + blockSectors_ >= rangeEnd_;
  done_ = false;
  if (fits && !last) Acknowledge();
  if (!fits || !store_.WriteBlock(lba, blockSectors_)) {
    state_ = RxState::kFinished;
    for (int i = 0; i < 3; i++) {
      SendLeave();
      io_.Pause(kPace);
    }
    return RxEvent::kWriteFailed;
  }
  if (last) Acknowledge();
  keyDue_ = true;
  blockStart_ += blockSectors_;
  if (blockStart_ < rangeEnd_) {
    StartBlock();
    return RxEvent::kBlockWritten;
  }
  StartRange(uint8_t(range_ + 1));
  return RxEvent::kRangeDone;
}

void Receiver::Acknowledge() {
  done_ = true;
  doneEnd_ = rangeEnd_;
  doneSeq_ = window_ - PACKETS_PER_BLOCK + blockPackets_;  // the block's last packet
  // Complete before any poll: the sender's first poll, right behind the
  // data, is already on its way and needs no second acknowledgement.
  skipPoll_ = !pollSeen_;
  SendAck();
}

RxEvent Receiver::OnBlockFrame(const PACKET_HEADER& h, const uint8_t* payload) {
  bool current = h.dwEndSector == rangeEnd_ && h.dwSequence > window_ - PACKETS_PER_BLOCK && h.dwSequence <= window_;
  if (state_ == RxState::kReceiving && current) {
    if (h.wPacketType == PKT_DATA) {
      uint8_t i = uint8_t(h.wPacketIndex);
      if (i > blockPackets_ || h.dwSectorNo != blockStart_ + 2u * (i - 1u)) return RxEvent::kNone;
      if (h.wDataLength == PACKET_DATA_SIZE) store_.PutPacket(i, payload);
      else store_.ClearPacket(i);
      if (FlagSet(i)) return RxEvent::kNone;  // a packet that arrives twice is copied again
      flags_[i >> 3] = uint8_t(flags_[i >> 3] | 1u << (i & 7));
      return --missing_ == 0 ? CompleteBlock() : RxEvent::kNone;
    }
    // A poll while packets are missing: ask for the lowest one.
    pollSeen_ = true;
    for (uint8_t i = 1; i <= blockPackets_; i++) {
      if (!FlagSet(i)) {
        tx_.Header().wPacketIndex = i;
        SendToSender(PKT_RESEND);
        return RxEvent::kNone;
      }
    }
    return CompleteBlock();
  }
  // The sender still waits for the block written last: acknowledge it
  // (but for the first poll of a block acknowledged before any poll).
  if (done_ && h.dwEndSector == doneEnd_ && h.dwSequence == doneSeq_) {
    bool skip = skipPoll_ && h.wPacketType == PKT_POLL;
    if (h.wPacketType == PKT_POLL) skipPoll_ = false;
    if (!skip) SendAck();
  }
  return RxEvent::kNone;
}

RxEvent Receiver::OnFrame(const void* frame, uint16_t length) {
  if (state_ == RxState::kFinished || CheckFrame(frame, length) != FrameCheck::kOk) return RxEvent::kNone;
  PACKET_HEADER h;
  memcpy(&h, frame, sizeof h);
  const uint8_t* payload = static_cast<const uint8_t*>(frame) + HEADER_SIZE;

  if (state_ == RxState::kLoggingIn) {
    // The answer to a login comes addressed to this station alone.
    if (!SameAddress(h.DestAddress, own_)) return RxEvent::kNone;
    if (h.wPacketType == PKT_AGREE) return OnAgree(h, payload);
    if (h.wPacketType == PKT_LOGOUT) {
      state_ = RxState::kFinished;
      return RxEvent::kRefused;
    }
    return RxEvent::kNone;
  }

  if (!SameAddress(h.SourceAddress, sender_)) return RxEvent::kNone;
  switch (h.wPacketType) {
    case PKT_LEAVE:
      if (state_ != RxState::kLeaving) return RxEvent::kNone;
      state_ = RxState::kFinished;
      return RxEvent::kLeft;
    case PKT_RESTART:
    case PKT_SHUTDOWN:
      if (state_ != RxState::kEnded) return RxEvent::kNone;
      state_ = RxState::kFinished;
      return h.wPacketType == PKT_RESTART ? RxEvent::kRestart : RxEvent::kShutdown;
    case PKT_POLL:
      if (state_ == RxState::kLeaving) {
        SendLeave();  // until the sender confirms
        return RxEvent::kNone;
      }
      return OnBlockFrame(h, payload);
    case PKT_DATA:
      if (state_ == RxState::kLeaving) return RxEvent::kNone;
      return OnBlockFrame(h, payload);
    default:
      return RxEvent::kNone;
  }
}

RxEvent Receiver::OnKey(uint16_t key) {
  uint8_t c = uint8_t(key);
  if (key == 0 || (c != 0x0D && c != 0x1B)) return RxEvent::kNone;
  if (state_ == RxState::kReceiving) {
    state_ = RxState::kLeaving;
    SendLeave();
    return RxEvent::kLeaveRequested;
  }
  if (state_ == RxState::kLeaving) SendLeave();
  return RxEvent::kNone;
}

}  // namespace cloner
