// A simulated segment for the protocol tests: stations that deliver frames
// as a NIC filter would (broadcast, or addressed to the station), a shared
// virtual clock advanced by the pacing pauses and the frames' time on the
// wire, and rules that drop, duplicate or rewrite chosen frames. Plus a
// disk held in memory behind the BlockStore interface.
#pragma once
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <vector>

#include "cloner/logic/frame.h"
#include "cloner/logic/io.h"

namespace clonertest {

using Bytes = std::vector<uint8_t>;

inline cloner::PACKET_HEADER HeaderOf(const Bytes& f) {
  cloner::PACKET_HEADER h;
  memcpy(&h, f.data(), sizeof h);
  return h;
}

class Station;

class Wire {
 public:
  uint64_t us = 0;        // virtual time
  uint32_t tickBase = 0;  // the tick count at time 0
  // Copies of a frame that reach `to` (0 drops it, 2 duplicates it); the
  // frame may be rewritten. Unset: every frame arrives once.
  std::function<int(const Station& from, const Station& to, Bytes& frame)> rule;

  uint32_t Ticks() const { return uint32_t((tickBase + us / 54925) % cloner::TICKS_PER_DAY); }
  void AdvanceTicks(uint32_t n) { us += uint64_t(n) * 54925; }
  void Attach(Station* s) { stations_.push_back(s); }
  void Transmit(Station& from, const Bytes& frame);

 private:
  std::vector<Station*> stations_;
};

class Station final : public cloner::NetIo {
 public:
  Station(Wire& w, uint8_t last) : wire_(w) {
    const uint8_t m[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, last};
    memcpy(mac, m, 6);
    w.Attach(this);
  }
  bool SendFrame(const void* frame, uint16_t length) override {
    Bytes f(static_cast<const uint8_t*>(frame), static_cast<const uint8_t*>(frame) + length);
    sent.push_back(f);
    wire_.Transmit(*this, f);
    return true;
  }
  uint16_t ReceiveFrame(void* buffer, uint16_t size) override {
    if (rx.empty()) return 0;
    Bytes f = std::move(rx.front());
    rx.pop_front();
    memcpy(buffer, f.data(), std::min<size_t>(f.size(), size));
    return uint16_t(f.size());
  }
  uint8_t QueuedFrames() override { return uint8_t(std::min<size_t>(rx.size(), 255)); }
  // Acknowledgements as a receive upcall counts them: tests put IDs here.
  uint8_t TakeAck() override {
    if (counted.empty()) return 0;
    uint8_t id = counted.front();
    counted.pop_front();
    return id;
  }
  uint8_t TakeNextAck() override {
    if (countedNext.empty()) return 0;
    uint8_t id = countedNext.front();
    countedNext.pop_front();
    return id;
  }
  void AdvanceAcks() override { counted = std::move(countedNext), countedNext.clear(); }
  void Pause(uint16_t toggles) override { wire_.us += uint64_t(toggles) * 15; }
  bool Wait(uint16_t toggles) override {
    Pause(toggles);
    return !rx.empty() || !counted.empty() || !countedNext.empty();
  }
  uint32_t Ticks() override { return wire_.Ticks(); }
  uint16_t ReadKey() override {
    if (keys.empty()) return 0;
    uint16_t k = keys.front();
    keys.pop_front();
    return k;
  }
  // Frames of one kind this station sent.
  std::vector<Bytes> Sent(uint16_t type) const {
    std::vector<Bytes> v;
    for (const auto& f : sent)
      if (HeaderOf(f).wPacketType == type) v.push_back(f);
    return v;
  }

  uint8_t mac[6];
  std::deque<Bytes> rx;
  std::deque<uint16_t> keys;
  std::deque<uint8_t> counted, countedNext;  // ... for the watched block and the next one
  std::vector<Bytes> sent;

 private:
  Wire& wire_;
};

inline void Wire::Transmit(Station& from, const Bytes& frame) {
  Bytes padded = frame;
  if (padded.size() < 60) padded.resize(60, 0);
  us += (padded.size() + 24) * 8 / 100;  // 100 Mbit/s
  for (Station* s : stations_) {
    if (s == &from) continue;
    if (!cloner::IsBroadcast(padded.data()) && !cloner::SameAddress(padded.data(), s->mac)) continue;
    Bytes f = padded;
    int copies = rule ? rule(from, *s, f) : 1;
    for (int i = 0; i < copies; i++) s->rx.push_back(f);
  }
}

// A disk in memory and the block buffer in front of it.
class MemStore final : public cloner::BlockStore {
 public:
  explicit MemStore(uint32_t sectors, uint8_t fill = 0) : disk(size_t(sectors) * 512, fill) {}
  bool ReadBlock(uint32_t lba, uint16_t count) override {
    if (count == 0 || count > 126 || size_t(lba + count) * 512 > disk.size() || failRead) return false;
    memcpy(block, &disk[size_t(lba) * 512], size_t(count) * 512);
    return true;
  }
  bool WriteBlock(uint32_t lba, uint16_t count) override {
    writes.push_back({lba, count});
    if (count == 0 || count > 126 || size_t(lba + count) * 512 > disk.size() || failWrite) return false;
    memcpy(&disk[size_t(lba) * 512], block, size_t(count) * 512);
    return true;
  }
  bool ReadAhead(uint32_t lba, uint16_t count) override {
    if (!twoBuffers) return false;
    aheadReads.push_back({lba, count});
    if (duringRead) duringRead();
    if (count == 0 || count > 126 || size_t(lba + count) * 512 > disk.size() || failRead) return false;
    memcpy(ahead, &disk[size_t(lba) * 512], size_t(count) * 512);
    return true;
  }
  void SwapAhead() override { std::swap_ranges(block, block + sizeof block, ahead); }
  void ClearBlock() override { memset(block, 0, sizeof block); }
  void ClearPacket(uint8_t index) override { memset(block + (index - 1) * 1024, 0, 1024); }
  void GetPacket(uint8_t index, uint8_t* to) override { memcpy(to, block + (index - 1) * 1024, 1024); }
  void GetSecondPacket(uint8_t index, uint8_t* to) override { memcpy(to, ahead + (index - 1) * 1024, 1024); }
  void PutPacket(uint8_t index, const uint8_t* from) override { memcpy(block + (index - 1) * 1024, from, 1024); }

  const uint8_t* Sector(uint32_t lba) const { return &disk[size_t(lba) * 512]; }

  std::vector<uint8_t> disk;
  uint8_t block[126 * 512] = {};
  uint8_t ahead[126 * 512] = {};
  bool twoBuffers = true;  // ReadAhead works
  bool failRead = false, failWrite = false;
  std::function<void()> duringRead;  // what happens while a block is read ahead (a slow disk)
  std::vector<std::pair<uint32_t, uint16_t>> aheadReads;
  std::vector<std::pair<uint32_t, uint16_t>> writes;
};

}  // namespace clonertest
