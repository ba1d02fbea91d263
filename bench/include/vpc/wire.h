// The virtual Ethernet: a wire that joins the network interfaces of several
// virtual PCs in one process, and a Cluster that steps those PCs together in
// virtual time.
//
// The wire is a switch with one full-duplex port per station. A frame handed
// to Wire::send goes out on the sender's link behind its earlier frames at
// the link rate: it occupies the link for (padded length + overhead) * 8 /
// rate. The switch then hands it to every other station whose receive filter
// accepts it (as a NIC's address filter would) through that station's port:
// one frame after another at the link rate, so that frames from many
// stations to one (the acknowledgements of a poll) arrive one by one, each
// at the end of its own time on that port. Frames wait in the port's queue,
// which holds Options::port_queue frames; a frame that finds it full is
// dropped and counted (Counters::port_overflows, port_overflows(station)).
// An idle port passes a frame on as it arrives (cut-through), so a single
// stream reaches its receiver at the end of its own transmission. The port
// serves frames in the order they arrive at it. Arrival at the port and
// delivery are timers on the receiving station's Machine, so both happen in
// that machine's virtual time. Short frames are padded to 60 bytes. Rules drop, duplicate,
// reorder or truncate chosen frames (by index, by predicate, or at random
// from a seed), either on the wire (every receiver sees the same fate) or on
// the way to one station. Every frame put on the wire, and every delivery, is
// captured for tests (and can be written as a pcap file).
//
// Machines run one at a time; a Cluster runs each for one slice of virtual
// time in a fixed order, then the next slice. With a slice no longer than the
// shortest frame's time on the wire (the default), a frame is never due at a
// machine that has already run past its delivery time, so results are exact
// and repeatable.
//
// Keep the Wire alive as long as the machines run: deliveries waiting in
// their timers refer to it.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vpc/machine.h"
#include "vpc/pc.h"

namespace vpc {

using MacAddr = std::array<uint8_t, 6>;
constexpr MacAddr kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
std::string mac_text(const MacAddr& a);  // "02:00:00:00:00:01"
inline bool is_group(const uint8_t* dst) { return dst[0] & 1; }

// What a station's receive filter lets through.
struct RxFilter {
  MacAddr mac{};                    // the station's own address
  bool enabled = true;              // false: the receiver is off
  bool broadcast = true;            // FF:FF:FF:FF:FF:FF
  bool all_multicast = false;       // every group address
  bool promiscuous = false;         // everything
  std::vector<MacAddr> multicast;   // group addresses accepted one by one
  bool accepts(const uint8_t* dst) const;
};

class Wire;

// A network interface attached to a Wire: the packet-driver stand-in or a
// chip model. Attaching happens through Wire::attach; a station detaches
// itself when destroyed.
class Station {
 public:
  virtual ~Station();
  // The machine whose virtual time the station lives in.
  virtual Machine& machine() = 0;
  // A frame has arrived. Runs from a timer of machine(), at delivery time.
  virtual void receive(const std::vector<uint8_t>& frame) = 0;
  // The address filter; the default applies filter().
  virtual bool accepts(const std::vector<uint8_t>& frame) const;

  RxFilter& filter() { return filter_; }
  const RxFilter& filter() const { return filter_; }
  Wire* wire() const { return wire_; }
  int id() const { return id_; }  // index on the wire, -1 when not attached

 private:
  friend class Wire;
  Wire* wire_ = nullptr;
  int id_ = -1;
  RxFilter filter_;
};

// A station driven by the host: tests send frames from it (spoofed,
// malformed, any bytes) and read what it received. It lives in the virtual
// time of the machine given as its clock.
class HostStation : public Station {
 public:
  struct Received {
    uint64_t at_ns;
    std::vector<uint8_t> bytes;
  };
  HostStation(Machine& clock, const MacAddr& mac);
  Machine& machine() override { return clock_; }
  void receive(const std::vector<uint8_t>& frame) override { got.push_back({clock_.now_ns(), frame}); }
  bool send(const std::vector<uint8_t>& frame);
  std::vector<Received> got;

 private:
  Machine& clock_;
};

// What a rule sees of a frame.
struct FrameInfo {
  uint64_t index;                     // order on the wire, from 0 (a duplicate keeps its original's)
  int from;                           // sending station
  int to;                             // receiving station, or -1 for a rule on the wire
  const std::vector<uint8_t>& bytes;  // as sent, padded
};

class Wire {
 public:
  struct Options {
    uint64_t bit_rate = 100'000'000;  // bits per second
    uint32_t overhead_bytes = 24;     // preamble and SFD (8), FCS (4), inter-frame gap (12)
    uint64_t latency_ns = 0;          // from the end of transmission to delivery
    uint32_t max_frame = 1514;        // longest frame (without FCS) a station may send
    uint64_t seed = 1;                // for the random rules
    bool capture = true;              // keep sent() and deliveries()
    uint32_t port_queue = 256;        // frames a station's switch port holds, the one on its link included (0: no bound)
  };
  explicit Wire(const Options& opt);
  Wire() : Wire(Options{}) {}
  ~Wire();
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  int attach(Station& s);  // returns the station's id
  void detach(Station& s);
  Station* station(int id) const;
  size_t stations() const { return stations_.size(); }

  // Puts a frame (destination, source, type, data; no FCS) on the wire from
  // `from` at its machine's present time. Refused (false) when shorter than
  // 14 bytes or longer than max_frame.
  bool send(Station& from, const std::vector<uint8_t>& frame);
  // Virtual time a frame of `len` bytes occupies the wire (after padding).
  uint64_t frame_ns(size_t len) const;
  uint64_t min_frame_ns() const { return frame_ns(60); }
  const Options& options() const { return opt_; }

  // ---- rules ----
  enum class Action { Drop, Duplicate, Reorder, Truncate };
  struct Rule {
    Action action = Action::Drop;
    std::vector<uint64_t> frames = {};            // wire indexes this rule applies to; empty: all
    std::function<bool(const FrameInfo&)> when = {};  // further condition; empty: always
    double probability = 1.0;                     // chance per matching frame (seeded)
    int from = -1;                                // only frames of this station; -1: any
    int to = -1;                                  // only on the way to this station; -1: on the wire
    size_t length = 0;                            // Truncate: bytes kept (then padded to 60)
    unsigned hold = 1;                            // Reorder: later frames of the sender that overtake it
    uint64_t hold_ns = 1'000'000;                 // Reorder: released after this at the latest
  };
  void add_rule(const Rule& r) { rules_.push_back(r); }
  void clear_rules() { rules_.clear(); }

  // ---- capture ----
  // One frame put on the wire (a duplicate is a second entry with copy 1).
  struct Sent {
    uint64_t index;
    int from;
    unsigned copy;
    uint64_t queued_ns, start_ns, end_ns;  // handed over, first bit, last bit
    std::vector<uint8_t> bytes;            // as on the wire (padded, maybe truncated)
    bool lost;                             // dropped on the wire: nobody receives it
    bool held;                             // went out after later frames (reordered)
  };
  // One frame handed to a station.
  struct Delivery {
    uint64_t index;
    int from, to;
    uint64_t due_ns, at_ns;  // when it was due, when the receiving machine took it
    size_t length;
  };
  const std::vector<Sent>& sent() const { return sent_; }
  const std::vector<Delivery>& deliveries() const { return deliveries_; }
  std::vector<Delivery> deliveries_to(int station) const;
  void clear_capture();
  // Counters kept even without capture.
  struct Counters {
    uint64_t sent = 0, refused = 0, lost = 0, duplicated = 0, reordered = 0, truncated = 0;
    uint64_t delivered = 0, filtered = 0, dropped_on_path = 0, late = 0;
    uint64_t port_overflows = 0;  // frames a full switch port dropped
  };
  const Counters& counters() const { return counters_; }
  // Frames dropped because the switch port of `station` was full.
  uint64_t port_overflows(int station) const;
  // The captured frames in pcap format (link type Ethernet, time = first bit).
  bool write_pcap(const std::string& path) const;

 private:
  struct Pending;
  struct Decision {
    bool drop = false, dup = false, reorder = false;
    size_t trunc = 0;
    unsigned hold = 0;
    uint64_t hold_ns = 0;
  };
  Decision decide(uint64_t index, int from, int to, const std::vector<uint8_t>& bytes);
  double draw();
  void transmit(int from, std::shared_ptr<Pending> p, bool held);
  void release_held(int from);
  void route(int from, int to, uint64_t index, std::vector<uint8_t> bytes, uint64_t due);
  void release_path(int from, int to);
  void deliver(int from, int to, uint64_t index, std::shared_ptr<std::vector<uint8_t>> bytes, uint64_t arrive);
  void port_in(int from, int to, uint64_t index, std::shared_ptr<std::vector<uint8_t>> bytes, uint64_t arrive);
  void hand_over(int from, int to, uint64_t index, const std::vector<uint8_t>& bytes, uint64_t due);

  Options opt_;
  std::vector<Station*> stations_;
  std::vector<Rule> rules_;
  std::vector<Sent> sent_;
  std::vector<Delivery> deliveries_;
  Counters counters_;
  uint64_t next_index_ = 0;
  uint64_t rng_;
  struct Port {  // a station's switch port
    uint64_t free_ns = 0;         // when its link is free again
    std::deque<uint64_t> ends;    // when each queued frame has been handed over
    uint64_t overflows = 0;
  };
  std::vector<Port> ports_;
  struct Lane;  // per sender, and per sender-receiver path
  std::map<std::pair<int, int>, std::unique_ptr<Lane>> lanes_;
  Lane& lane(int from, int to);
  std::shared_ptr<bool> alive_;  // timers check it before touching the wire
};

// Runs several machines together in slices of virtual time.
class Cluster {
 public:
  // slice_ns 0: the shortest frame time of `wire` (exact delivery times).
  explicit Cluster(uint64_t slice_ns);
  explicit Cluster(const Wire& wire, uint64_t slice_ns = 0);

  // A machine whose run is Machine::run() (set CS:IP first), or `step`,
  // which must run the machine (it is called again for every slice).
  int add(Machine& m, std::function<Stop()> step = {});
  // A PC that runs a DOS program: the first slice starts it with
  // Pc::run(program, args), later slices go on with Pc::resume().
  int add(Pc& pc, std::string program, std::string args = "");

  // Runs slice after slice until every member has stopped for a reason of
  // its own (exit, fault, reboot, ...), or `done` (checked after each slice)
  // says so, or the slice end reaches until_ns. True unless time ran out.
  bool run(uint64_t until_ns = UINT64_MAX, const std::function<bool()>& done = {});

  size_t size() const { return members_.size(); }
  bool finished(int i) const { return members_.at(size_t(i)).finished; }
  bool all_finished() const;
  Stop stop(int i) const { return members_.at(size_t(i)).stop; }  // why a finished member stopped
  const Pc::Result& result(int i) const { return members_.at(size_t(i)).result; }  // Pc members
  Machine& machine(int i) const { return *members_.at(size_t(i)).m; }
  uint64_t now_ns() const { return now_; }  // end of the last slice run
  uint64_t slice_ns() const { return slice_; }
  uint64_t slices() const { return slices_; }

 private:
  struct Member {
    Machine* m = nullptr;
    Pc* pc = nullptr;
    std::function<Stop()> step;
    std::string program, args;
    bool started = false, finished = false;
    Stop stop = Stop::None;
    Pc::Result result;
  };
  void step(Member& mb, uint64_t until);
  uint64_t slice_;
  uint64_t now_ = 0;
  uint64_t slices_ = 0;
  bool begun_ = false;
  std::vector<Member> members_;
};

}  // namespace vpc
