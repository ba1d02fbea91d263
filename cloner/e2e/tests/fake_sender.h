// A host station that plays the sender for a receiver (node 0 of the rig):
// it answers the login with a range table of its choosing, broadcasts a
// block of random bytes packet by packet, polls, and (once told to serve)
// answers every resend request with its packet and a new poll.
#pragma once
#include <cstring>
#include <random>
#include <vector>

#include "rig.h"

namespace e2e {

constexpr uint32_t kEnd = 127;  // the one range: sectors 1..126, one block

class FakeSender {
 public:
  FakeSender(Rig& r, uint8_t mac) : r_(r), st_(r, 0, Mac(mac)), mac_(Mac(mac)) {
    std::mt19937 rng(mac);
    block_.resize(126 * 512);
    for (uint8_t& b : block_) b = uint8_t(rng());
  }
  const MacAddr& mac() const { return mac_; }
  Spoofer& station() { return st_; }
  const std::vector<uint8_t>& block() const { return block_; }

  void agree(const std::vector<Range>& ranges) {
    Frame f = base(r_.node(0).mac, kAgree);
    f.length = 193;
    f.id = 1;
    std::vector<uint8_t> p(193, 0);
    p[0] = 1;
    for (size_t i = 0; i < ranges.size(); i++) {
      std::memcpy(&p[1 + 8 * i], &ranges[i].start, 4);
      std::memcpy(&p[5 + 8 * i], &ranges[i].end, 4);
    }
    st_.send(f, p);
  }
  // Packet i of the block, as the sender broadcasts it.
  Frame data_frame(uint16_t i) {
    Frame f = base(vpc::kBroadcast, kData);
    f.length = 1024;
    f.index = i;
    f.sequence = i;
    f.sector = 1 + 2u * (i - 1u);
    return f;
  }
  std::vector<uint8_t> payload(uint16_t i) const {
    size_t at = size_t((i - 1) % 63) * 1024;
    return std::vector<uint8_t>(block_.begin() + long(at), block_.begin() + long(at + 1024));
  }
  void data(uint16_t i) { st_.send(data_frame(i), payload(i)); }
  void poll() {
    Frame f = base(vpc::kBroadcast, kPoll);
    f.index = 63;
    f.sequence = 63;
    st_.send(f);
  }
  void command(uint16_t kind) { st_.send(base(vpc::kBroadcast, kind)); }
  // From now on every resend request gets its packet and a new poll.
  void serve() {
    serving_ = true;
    served_ = r_.traffic().resends.size();
  }
  void watch() {
    if (!serving_) return;
    const auto& rs = r_.traffic().resends;
    for (; served_ < rs.size(); served_++) {
      if (rs[served_].dst != mac_ || rs[served_].index < 1 || rs[served_].index > 63) continue;
      data(rs[served_].index);
      poll();
    }
  }

 private:
  Frame base(const MacAddr& to, uint16_t kind) {
    Frame f;
    f.dst = to;
    f.kind = kind;
    f.end = kEnd;
    return f;
  }
  Rig& r_;
  Spoofer st_;
  MacAddr mac_;
  std::vector<uint8_t> block_;
  bool serving_ = false;
  size_t served_ = 0;
};

}  // namespace e2e
