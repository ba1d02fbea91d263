// The virtual Ethernet wire: transmission timing per sender, address
// filtering, fault rules, delivery through the receivers' timers, capture.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>

#include "vpc/wire.h"

namespace vpc {

// Simulates a switched Ethernet between stations that each run on a machine with its own virtual
// clock. send validates and pads a frame and applies the sender's fault rules; transmit gives it
// time on the sender's link and offers it to the other stations' filters; route applies the rules
// of one path; deliver, port_in and hand_over carry it through the receiver's switch port by
// timers on the receiving machine. Timer callbacks test a shared alive flag and look stations up
// by id, since wire or station may be gone by then. Cluster advances the machines in short slices
// so that their clocks stay close.
std::string mac_text(const MacAddr& a) {
  char b[24];
  snprintf(b, sizeof b, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return b;
}

bool RxFilter::accepts(const uint8_t* dst) const {
  if (!enabled) return false;
  if (promiscuous) return true;
  // Broadcast is a group address too, so it is tested next and depends on its own switch, not on
  // all_multicast or the list.
  if (!is_group(dst)) return std::equal(mac.begin(), mac.end(), dst);
  if (std::equal(kBroadcast.begin(), kBroadcast.end(), dst)) return broadcast;
  if (all_multicast) return true;
  for (const MacAddr& g : multicast)
    if (std::equal(g.begin(), g.end(), dst)) return true;
  return false;
}

// Detaching clears the wire's pointer to this station; ~Wire clears the link from the other side,
// so either may be destroyed first.
Station::~Station() {
  if (wire_) wire_->detach(*this);
}

bool Station::accepts(const std::vector<uint8_t>& frame) const {
  return frame.size() >= 6 && filter_.accepts(frame.data());
}

HostStation::HostStation(Machine& clock, const MacAddr& mac) : clock_(clock) { filter().mac = mac; }

bool HostStation::send(const std::vector<uint8_t>& frame) { return wire() && wire()->send(*this, frame); }

// ---------------------------------------------------------------------------

struct Wire::Pending {
  uint64_t index;
  std::vector<uint8_t> bytes;  // padded, as handed over
  Decision d;
  uint64_t queued_ns;
};

// State of one sender (to is -1) or of one sender-receiver path. Held frames wait here for
// reordering, until enough frames have passed or their timer fires.
struct Wire::Lane {
  uint64_t tx_free = 0;  // sender lanes: when the transmitter is free again
  struct Held {
    std::shared_ptr<Pending> p;  // sender lanes
    uint64_t index = 0;          // path lanes
    std::shared_ptr<std::vector<uint8_t>> bytes;
    // Frames still to pass before this one is released.
    unsigned left = 0;
    Machine::TimerId timer = 0;
  };
  std::deque<Held> held;
};

Wire::Wire(const Options& opt) : opt_(opt), rng_(opt.seed), alive_(std::make_shared<bool>(true)) {
  // frame_ns divides by the bit rate.
  if (opt_.bit_rate == 0) opt_.bit_rate = 1;
}

Wire::~Wire() {
  *alive_ = false;
  for (Station* s : stations_)
    if (s) s->wire_ = nullptr, s->id_ = -1;
}

int Wire::attach(Station& s) {
  if (s.wire_) s.wire_->detach(s);
  s.wire_ = this;
  // Slots are appended and not reused, so a timer that still carries a detached station's id finds
  // null and not a newcomer.
  s.id_ = int(stations_.size());
  stations_.push_back(&s);
  return s.id_;
}

void Wire::detach(Station& s) {
  if (s.wire_ != this || s.id_ < 0) return;
  stations_[size_t(s.id_)] = nullptr;
  s.wire_ = nullptr;
  s.id_ = -1;
}

Station* Wire::station(int id) const {
  return id >= 0 && size_t(id) < stations_.size() ? stations_[size_t(id)] : nullptr;
}

Wire::Lane& Wire::lane(int from, int to) {
  auto& p = lanes_[{from, to}];
  if (!p) p = std::make_unique<Lane>();
  return *p;
}

uint64_t Wire::frame_ns(size_t len) const {
  // Short frames cost as much as 60 bytes, and the division rounds up. With 24 overhead bytes at
  // 100 Mbit/s the minimum is 84 * 8 * 10 = 6720 ns.
  uint64_t bytes = std::max<size_t>(len, 60) + opt_.overhead_bytes;
  return (bytes * 8 * 1'000'000'000ull + opt_.bit_rate - 1) / opt_.bit_rate;
}

double Wire::draw() {
  // splitmix64: the same sequence on every host and library.
  uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits scaled by 2^-53 give a value from 0 up to but not including 1.
  return double(z >> 11) * (1.0 / 9007199254740992.0);
}

// Combines every matching rule into one decision; sender rules are asked for with to = -1. Rules
// are tried in order.
Wire::Decision Wire::decide(uint64_t index, int from, int to, const std::vector<uint8_t>& bytes) {
  Decision d;
  for (const Rule& r : rules_) {
    if (r.to != to || (r.from >= 0 && r.from != from)) continue;
    if (!r.frames.empty() && std::find(r.frames.begin(), r.frames.end(), index) == r.frames.end()) continue;
    if (r.when && !r.when(FrameInfo{index, from, to, bytes})) continue;
    // A number is drawn only once the other conditions match, so adding or moving a probabilistic
    // rule shifts the random sequence for the decisions after it.
    if (r.probability < 1.0 && !(draw() < r.probability)) continue;
    switch (r.action) {
      case Action::Drop: d.drop = true; break;
      case Action::Duplicate: d.dup = true; break;
      // Zero means no truncation, so a first match with length 0 is stored as 1. Rules of 100 and
      // 80 bytes together give 80.
      case Action::Truncate: d.trunc = d.trunc ? std::min(d.trunc, r.length) : std::max<size_t>(r.length, 1); break;
      case Action::Reorder:
        d.reorder = true;
        // At least 1, because the release loops decrement before they compare with zero.
        d.hold = std::max(1u, r.hold);
        d.hold_ns = r.hold_ns;
        break;
    }
  }
  return d;
}

static void pad(std::vector<uint8_t>& b) {
  if (b.size() < 60) b.resize(60, 0);
}

// False means the frame was not taken: wrong wire or bad size. A frame that a fault rule will lose
// still returns true, as a real sender would not notice.
bool Wire::send(Station& from, const std::vector<uint8_t>& frame) {
  if (from.wire_ != this) return false;
  if (frame.size() < 14 || frame.size() > opt_.max_frame) {
    ++counters_.refused;
    return false;
  }
  auto p = std::make_shared<Pending>();
  // Refused frames use no index, so the frame numbers in rules count accepted frames only.
  p->index = next_index_++;
  p->bytes = frame;
  pad(p->bytes);
  p->queued_ns = from.machine().now_ns();
  p->d = decide(p->index, from.id_, -1, p->bytes);
  ++counters_.sent;
  if (p->d.reorder) {
    ++counters_.reordered;
    int id = from.id_;
    Lane& L = lane(id, -1);
    Lane::Held h;
    h.p = p;
    h.left = p->d.hold;
    std::shared_ptr<bool> alive = alive_;
    // Fallback for when too few frames follow: the held frame goes out after hold_ns anyway.
    // Whichever comes first, this timer or release_held, removes the entry, so it is sent once.
    h.timer = from.machine().add_timer(p->queued_ns + p->d.hold_ns, [this, alive, id, p] {
      if (!*alive || !station(id)) return;
      Lane& L2 = lane(id, -1);
      for (auto it = L2.held.begin(); it != L2.held.end(); ++it)
        if (it->p == p) {
          L2.held.erase(it);
          transmit(id, p, true);
          return;
        }
    });
    L.held.push_back(std::move(h));
    return true;
  }
  transmit(from.id_, p, false);
  return true;
}

// Puts the frame, and its duplicate if any, on the sender's link. held marks a frame released from
// reordering; such a frame does not count as passing the others still held.
void Wire::transmit(int from, std::shared_ptr<Pending> p, bool held) {
  Station* s = station(from);
  if (!s) return;
  Lane& L = lane(from, -1);
  std::vector<uint8_t> bytes = p->bytes;
  // Cutting 100 bytes to 20 leaves a 60-byte frame whose last 40 bytes are zero.
  if (p->d.trunc && p->d.trunc < bytes.size()) {
    bytes.resize(p->d.trunc);
    pad(bytes);
    ++counters_.truncated;
  }
  unsigned copies = p->d.dup ? 2 : 1;
  if (p->d.dup) ++counters_.duplicated;
  if (p->d.drop) ++counters_.lost;
  for (unsigned c = 0; c < copies; ++c) {
    // A frame starts when the link is free, so back-to-back sends queue up and a duplicate follows
    // the first copy.
    uint64_t start = std::max(s->machine().now_ns(), L.tx_free);
    uint64_t end = start + frame_ns(bytes.size());
    L.tx_free = end;
    if (opt_.capture) sent_.push_back(Sent{p->index, from, c, p->queued_ns, start, end, bytes, p->d.drop, held});
    // Comes after the link time and the capture: a lost frame still occupies the link and appears
    // in the capture.
    if (p->d.drop) continue;
    for (Station* t : stations_) {
      if (!t || t == s) continue;
      // Filters on the uncut frame, since a short truncation could have zeroed part of the
      // destination address.
      if (!t->accepts(p->bytes)) {
        ++counters_.filtered;
        continue;
      }
      route(from, t->id_, p->index, bytes, end + opt_.latency_ns);
    }
  }
  if (!held) release_held(from);
}

// Counts one passing frame against each held one. With a hold of 2, frame 5 waits while 6 and 7 go
// out and then follows 7.
void Wire::release_held(int from) {
  Lane& L = lane(from, -1);
  std::vector<std::shared_ptr<Pending>> go;
  for (auto it = L.held.begin(); it != L.held.end();) {
    if (--it->left == 0) {
      // The timer would find nothing to send once the entry is erased, so it is cancelled.
      station(from)->machine().cancel_timer(it->timer);
      go.push_back(it->p);
      it = L.held.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& p : go) transmit(from, p, true);
}

// Applies the rules of one receiver, so a fault here leaves the copies for other stations alone.
// Without rules for it the frame goes straight to deliver.
void Wire::route(int from, int to, uint64_t index, std::vector<uint8_t> bytes, uint64_t due) {
  bool path_rules = std::any_of(rules_.begin(), rules_.end(), [&](const Rule& r) { return r.to == to; });
  if (!path_rules) {
    deliver(from, to, index, std::make_shared<std::vector<uint8_t>>(std::move(bytes)), due);
    return;
  }
  Decision d = decide(index, from, to, bytes);
  if (d.drop) {
    ++counters_.dropped_on_path;
    return;
  }
  if (d.trunc && d.trunc < bytes.size()) {
    bytes.resize(d.trunc);
    pad(bytes);
    ++counters_.truncated;
  }
  auto shared = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  Lane& P = lane(from, to);
  if (d.reorder) {
    ++counters_.reordered;
    Lane::Held h;
    h.index = index;
    h.bytes = shared;
    h.left = d.hold;
    std::shared_ptr<bool> alive = alive_;
    Machine& m = station(to)->machine();
    uint64_t at = due + d.hold_ns;
    h.timer = m.add_timer(at, [this, alive, from, to, shared, at] {
      if (!*alive || !station(to)) return;
      Lane& P2 = lane(from, to);
      for (auto it = P2.held.begin(); it != P2.held.end(); ++it)
        if (it->bytes == shared) {
          uint64_t idx = it->index;
          P2.held.erase(it);
          deliver(from, to, idx, shared, at);
          return;
        }
    });
    P.held.push_back(std::move(h));
    return;
  }
  deliver(from, to, index, shared, due);
  // Frames released behind this one are spaced by their own frame times, so they arrive one after
  // another and in order.
  uint64_t after = due;
  if (d.dup) {
    ++counters_.duplicated;
    after += frame_ns(shared->size());
    deliver(from, to, index, shared, after);
  }
  for (auto it = P.held.begin(); it != P.held.end();) {
    if (--it->left == 0) {
      station(to)->machine().cancel_timer(it->timer);
      after += frame_ns(it->bytes->size());
      // Safe inside the loop because deliver only queues a timer and leaves the held list alone.
      deliver(from, to, it->index, it->bytes, after);
      it = P.held.erase(it);
    } else {
      ++it;
    }
  }
}

// Ports are created when a first frame reaches them, so a station without one reports 0.
uint64_t Wire::port_overflows(int station) const {
  return station >= 0 && size_t(station) < ports_.size() ? ports_[size_t(station)].overflows : 0;
}

// A frame reaches the switch port of `to` at `arrive` (the end of its time
// on the sender's link). The port takes frames in the order they arrive
// there (a timer of the receiving machine, so in its virtual time) and
// hands each on after the frames before it, or at once when it is idle.
void Wire::deliver(int from, int to, uint64_t index, std::shared_ptr<std::vector<uint8_t>> bytes, uint64_t arrive) {
  Station* t = station(to);
  if (!t) return;
  Machine& m = t->machine();
  if (m.now_ns() > arrive) ++counters_.late;  // the receiver ran past the arrival time already
  std::shared_ptr<bool> alive = alive_;
  m.add_timer(arrive, [this, alive, from, to, index, bytes, arrive] {
    if (*alive) port_in(from, to, index, bytes, arrive);
  });
}

void Wire::port_in(int from, int to, uint64_t index, std::shared_ptr<std::vector<uint8_t>> bytes, uint64_t arrive) {
  Station* t = station(to);
  if (!t) return;
  if (ports_.size() <= size_t(to)) ports_.resize(size_t(to) + 1);
  Port& port = ports_[size_t(to)];
  while (!port.ends.empty() && port.ends.front() <= arrive) port.ends.pop_front();
  // Port.ends holds the hand-over times of frames still queued at this arrival. A limit of 0 means
  // no limit; at the limit the new frame is lost.
  if (opt_.port_queue && port.ends.size() >= opt_.port_queue) {
    ++port.overflows;
    ++counters_.port_overflows;
    return;
  }
  // An idle port passes the frame on at its arrival, a busy one a frame time after the frame
  // before. With 672 ns per frame and the port free at 10000, an arrival at 10100 leaves at 10672
  // and one at 11000 leaves at 11000.
  uint64_t due = std::max(arrive, port.free_ns + frame_ns(bytes->size()));
  port.free_ns = due;
  port.ends.push_back(due);
  Machine& m = t->machine();
  if (due <= m.now_ns()) return hand_over(from, to, index, *bytes, due);
  std::shared_ptr<bool> alive = alive_;
  m.add_timer(due, [this, alive, from, to, index, bytes, due] {
    if (*alive) hand_over(from, to, index, *bytes, due);
  });
}

void Wire::hand_over(int from, int to, uint64_t index, const std::vector<uint8_t>& bytes, uint64_t due) {
  // Looked up again, as the station may have detached while the frame was queued.
  Station* st = station(to);
  if (!st) return;
  ++counters_.delivered;
  if (opt_.capture) deliveries_.push_back(Delivery{index, from, to, due, st->machine().now_ns(), bytes.size()});
  st->receive(bytes);
}

std::vector<Wire::Delivery> Wire::deliveries_to(int station) const {
  std::vector<Delivery> v;
  for (const Delivery& d : deliveries_)
    if (d.to == station) v.push_back(d);
  return v;
}

void Wire::clear_capture() {
  sent_.clear();
  deliveries_.clear();
}

// Writes the captured sent frames, lost ones included, stamped with their start on the link.
// Without the capture option the file holds just the header. Fields use the host's byte order,
// which pcap readers recognise from the magic number.
bool Wire::write_pcap(const std::string& path) const {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  auto u32 = [f](uint32_t v) { fwrite(&v, 4, 1, f); };
  auto u16 = [f](uint16_t v) { fwrite(&v, 2, 1, f); };
  u32(0xA1B23C4D);  // nanosecond time stamps
  u16(2);
  u16(4);
  u32(0);
  u32(0);
  u32(65535);
  u32(1);  // Ethernet
  for (const Sent& s : sent_) {
    u32(uint32_t(s.start_ns / 1'000'000'000ull));
    u32(uint32_t(s.start_ns % 1'000'000'000ull));
    u32(uint32_t(s.bytes.size()));
    u32(uint32_t(s.bytes.size()));
    fwrite(s.bytes.data(), 1, s.bytes.size(), f);
  }
  return fclose(f) == 0;
}

// ---------------------------------------------------------------------------

Cluster::Cluster(uint64_t slice_ns) : slice_(slice_ns ? slice_ns : 6720) {}
// The default slice is the shortest time a frame needs to cross the wire. A frame sent during a
// slice therefore arrives no earlier than its end, before the receiver's clock has moved past that
// point. Longer slices can make frames late.
Cluster::Cluster(const Wire& w, uint64_t slice_ns)
    : slice_(slice_ns ? slice_ns : w.min_frame_ns() + w.options().latency_ns) {}

// The cluster keeps a pointer, so the machine must outlive it. With an empty step function the
// machine's own run is used.
int Cluster::add(Machine& m, std::function<Stop()> step) {
  Member mb;
  mb.m = &m;
  mb.step = std::move(step);
  members_.push_back(std::move(mb));
  return int(members_.size() - 1);
}

int Cluster::add(Pc& pc, std::string program, std::string args) {
  Member mb;
  mb.m = &pc.machine();
  mb.pc = &pc;
  mb.program = std::move(program);
  mb.args = std::move(args);
  members_.push_back(std::move(mb));
  return int(members_.size() - 1);
}

// True for an empty cluster too, so run then returns at once.
bool Cluster::all_finished() const {
  return std::all_of(members_.begin(), members_.end(), [](const Member& m) { return m.finished; });
}

static Stop stop_of(Pc::Outcome o) {
  switch (o) {
    case Pc::Outcome::Exited: return Stop::Exited;
    case Pc::Outcome::Fault: case Pc::Outcome::LoadError: return Stop::Fault;
    case Pc::Outcome::Budget: return Stop::Budget;
    case Pc::Outcome::Halted: return Stop::Halted;
    case Pc::Outcome::Reboot: return Stop::Reboot;
    default: return Stop::Requested;
  }
}

// Runs one member up to until by way of a timer that requests a stop. Only a requested stop with
// that timer fired means the slice ended; any other outcome finishes the member and is kept as its
// result.
void Cluster::step(Member& mb, uint64_t until) {
  Machine& m = *mb.m;
  bool fired = false;
  Machine::TimerId id = m.add_timer(until, [&m, &fired] {
    fired = true;
    m.request_stop(Stop::Requested);
  });
  if (mb.pc) {
    Pc::Result r = mb.started ? mb.pc->resume() : mb.pc->run(mb.program, mb.args);
    mb.started = true;
    if (!(fired && r.outcome == Pc::Outcome::Stopped)) {
      mb.finished = true;
      mb.result = r;
      mb.stop = stop_of(r.outcome);
    }
  } else {
    Stop s = mb.step ? mb.step() : m.run();
    mb.started = true;
    if (!(fired && s == Stop::Requested)) {
      mb.finished = true;
      mb.stop = s;
    }
  }
  // The callback refers to locals of this call, so it must not stay queued after the return.
  if (!fired) m.cancel_timer(id);
}

// Returns true when every member has finished or done says so, false when until_ns is reached. The
// position is kept, so a later call with a larger limit continues from there.
bool Cluster::run(uint64_t until_ns, const std::function<bool()>& done) {
  if (!begun_) {
    begun_ = true;
    now_ = UINT64_MAX;
    // Starts from the machine that is furthest behind; those ahead are skipped until the slices
    // catch up with them.
    for (const Member& mb : members_) now_ = std::min(now_, mb.m->now_ns());
    if (now_ == UINT64_MAX) now_ = 0;
  }
  for (;;) {
    if (all_finished()) return true;
    if (now_ >= until_ns) return false;
    uint64_t t = std::min(now_ + slice_, until_ns);
    for (Member& mb : members_)
      if (!mb.finished && mb.m->now_ns() < t) step(mb, t);
    now_ = t;
    ++slices_;
    if (done && done()) return true;
  }
}

}  // namespace vpc
