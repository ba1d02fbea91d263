// Virtual PCs that run TANDREL.EXE together on one wire: a sender and any
// number of receivers, each a vpc::Pc with DOS booted, the packet-driver
// stand-in and its own first hard disk. The rig steps them with a
// vpc::Cluster, watches every frame put on the wire, and types keys into a
// PC when a condition holds (the sender's Start once enough receivers have
// logged in, the finished screen's buttons once the wire has gone quiet, a
// receiver's Esc to leave in the middle of a range).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "verify.h"
#include "vpc/pc.h"
#include "vpc/pktdrv.h"
#include "vpc/wire.h"

namespace e2e {

using vpc::MacAddr;
inline MacAddr Mac(uint8_t n) { return {0x02, 0x00, 0x00, 0x00, 0x00, n}; }
std::string MacText(const MacAddr& a);

// Key strokes that drive the program's screens.
namespace keys {
extern const char* const kSend;     // role choice -> the sender screen
extern const char* const kReceive;  // role choice -> the receiver screen
extern const char* const kStart;    // the sender screen: start sending
extern const char* const kRestart;  // the finished screen: tell the receivers to restart
extern const char* const kShutDown; // the finished screen: tell the receivers to end
extern const char* const kExit;     // leave the screen (Esc)
extern const char* const kLeave;    // a receiver's progress screen: ask to leave
}  // namespace keys

// Exit codes of TANDREL.EXE.
enum : int { kExitOk = 0, kExitNoDriver = 1, kExitDisk = 2, kExitRefused = 3, kExitLeft = 4 };

// The header fields of a frame of the cloning EtherType.
struct Frame {
  MacAddr dst{}, src{};
  uint16_t length = 0;  // wDataLength
  uint16_t kind = 0xFFFF;
  uint16_t index = 0;
  uint8_t id = 0;
  uint32_t sequence = 0, end = 0, sector = 0;
  uint16_t cylinders = 0;
  uint8_t heads = 0, spt = 0;
  const uint8_t* payload = nullptr;
};
// False when the bytes are not a frame of the cloning EtherType with a
// whole header.
bool ParseFrame(const std::vector<uint8_t>& bytes, Frame& f);

enum Kind : uint16_t {
  kPoll = 0, kLogin = 1, kLogout = 2, kAgree = 4, kAck = 5, kResend = 6, kData = 7, kLeave = 8,
  kRestartCmd = 9, kShutdownCmd = 10,
};

// A network of its own for a PC, in place of the packet-driver stand-in:
// `prepare` sets the PC's options before it is made (CONFIG.SYS, files),
// `plug` adds its adapters once the PC exists and before DOS boots (what it
// returns lives as long as the PC), `start` runs after the boot (binding,
// the packet-driver interface) so that TANDREL.EXE finds a packet driver.
struct Network {
  std::function<void(vpc::Pc::Options&, int node)> prepare;
  std::function<std::shared_ptr<void>(vpc::Pc&, vpc::Wire&, int node, const MacAddr&)> plug;
  std::function<void(vpc::Pc&, int node)> start;
};

struct NodeOptions {
  std::string label;           // "sender", "receiver 1"
  vpc::DiskOptions disk;       // the first hard disk
  std::string keys;            // typed from the start (the role choice)
  uint8_t mac = 0;             // low byte of the address (0: the node's number + 1)
  unsigned rx_fifo = 32;       // frames the card holds
  const Network* network = nullptr;  // null: the packet-driver stand-in
};

struct Node {
  std::string label;
  std::unique_ptr<vpc::Pc> pc;
  std::unique_ptr<vpc::PacketDriver> pd;  // null on a network of its own
  std::shared_ptr<void> net;              // that network's adapters
  MacAddr mac{};
  std::array<uint8_t, 1024> ivt_before{};
  int member = -1;  // in the cluster
  vpc::Pc::Result result;
  bool finished = false;
  std::array<uint8_t, 1024> ivt() const;
  std::string image() const { return pc->disks().image(0x80).path(); }
  ReceiverImage as_image() const;
};

// What the wire carried, summed up as the frames go by.
struct Traffic {
  uint64_t frames = 0;
  uint64_t last_ns = 0;          // first bit of the latest frame
  uint64_t first_data_ns = 0, last_data_ns = 0;
  uint64_t longest_data_gap_ns = 0;  // between the starts of two broadcast data frames in a row
  uint64_t data_frames = 0, data_payload = 0, resent = 0, polls = 0, acks = 0;
  std::map<MacAddr, uint8_t> agreed;  // receivers given an ID (address -> ID)
  std::map<MacAddr, unsigned> refused;
  std::map<MacAddr, unsigned> logins;  // PKT_LOGIN broadcasts, by receiver
  std::vector<Frame> resends;          // PKT_RESEND requests (header fields only)
  std::vector<MacAddr> leaves;        // PKT_LEAVE frames of receivers, by sender address
  std::map<MacAddr, unsigned> leave_answers;  // the sender's PKT_LEAVE answers, by addressee
  unsigned restarts = 0, shutdowns = 0;
  std::vector<Range> ranges;          // from the first agreement
  bool same_head_seen = false;
  // Every block the sender polled for, as (range end, sequence number of its
  // last packet), and the receivers whose acknowledgement of it left the
  // wire (was not lost on it).
  std::set<std::pair<uint32_t, uint32_t>> polled;
  std::map<std::pair<uint32_t, uint32_t>, std::set<MacAddr>> acked;
};

// Receivers the sender went on without: logged in, never left, and for some
// block it polled for not one acknowledgement of theirs, of that block or of
// the next one of its range (which stands for it), left the wire. The sender
// waits for every receiver it still counts, so such a receiver was dropped
// by its time-out.
std::vector<MacAddr> DroppedReceivers(const Traffic& t);

class Rig {
 public:
  struct Options {
    std::string program;           // host path of TANDREL.EXE
    std::string dir;               // a scratch folder: drive C: of every PC goes in dir/C
    vpc::Wire::Options wire{};
    bool keep_capture = true;      // keep the wire's capture (tests); off: counters and Traffic only
    uint64_t budget = 200'000'000'000ull;
    // Virtual time each PC runs before the next takes its turn. 0: the
    // shortest frame's time on the wire, so that every frame arrives
    // exactly on time; longer slices run faster on the host and deliver a
    // frame up to one slice late (still in order, still repeatable).
    uint64_t slice_ns = 0;
  };
  explicit Rig(const Options& o);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Adds a PC (DOS booted, packet driver installed). Node 0 is the sender
  // by convention, but the keys decide the role.
  int add(const NodeOptions& n);
  Node& node(int i) { return *nodes_.at(size_t(i)); }
  size_t size() const { return nodes_.size(); }
  vpc::Wire& wire() { return *wire_; }
  const Traffic& traffic() const { return traffic_; }
  uint64_t now_ns() const;
  bool finished(int i) const;  // node i's program has stopped (exit, reboot, fault...)

  // Once `cond` holds (checked after every slice, each cue once, in the
  // order given), `act` runs.
  void when(std::function<bool()> cond, std::function<void()> act, std::string what = "");
  // ... types keys into node i.
  void when(std::function<bool()> cond, int node, std::string keys, std::string what = "");
  // Every slice, before the cues (for tests that watch something).
  void each_slice(std::function<void()> fn) { watchers_.push_back(std::move(fn)); }

  // Conditions.
  std::function<bool()> logged_in(size_t n);          // the sender agreed with n receivers
  std::function<bool()> quiet_after_data(uint64_t ns);  // data went out, then nothing for ns
  std::function<bool()> writes_at_least(int node, size_t n);
  // Node i (the sender) shows the finished screen: cleared to cyan with the
  // finished dialog's blue title bar.
  std::function<bool()> finished_screen(int node);
  std::function<bool()> at_ns(uint64_t t);
  // The sender refused node i, delay_ns ago (its message box is up).
  std::function<bool()> refused(int node, uint64_t delay_ns = 300'000'000);

  // Runs every PC's program until all have stopped or until_ns (virtual).
  // False when time ran out; then pending() names the cues never met.
  bool run(uint64_t until_ns);
  // Ends run() early (answering true) once `cond` holds, for runs in which
  // some PC waits for ever by design.
  void stop_when(std::function<bool()> cond) { stop_ = std::move(cond); }
  std::string pending() const;
  std::string summary();  // one line per node: outcome, exit code

  // Events of the run (cues met, with times), for failure messages.
  const std::string& log() const { return log_; }

 private:
  void watch();
  struct Cue {
    std::function<bool()> cond;
    std::function<void()> act;
    std::string what;
    bool done = false;
  };
  Options opt_;
  std::unique_ptr<vpc::Wire> wire_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::unique_ptr<vpc::Cluster> cluster_;
  std::vector<Cue> cues_;
  std::vector<std::function<void()>> watchers_;
  std::function<bool()> stop_;
  Traffic traffic_;
  size_t seen_ = 0;
  uint64_t last_data_start_ = 0;
  std::string log_;
};

// A station of the host's on the wire that sends any frame: spoofed
// sources, malformed lengths, bad indexes.
class Spoofer {
 public:
  Spoofer(Rig& rig, int clock_node, const MacAddr& mac);
  // A frame of the cloning EtherType from `src` (the station's own address
  // when empty) with the header fields of f and `payload`; wire_length
  // other than 0 cuts or pads the frame to that many bytes.
  bool send(const Frame& f, const std::vector<uint8_t>& payload = {}, size_t wire_length = 0,
            const MacAddr* src = nullptr);
  vpc::HostStation& station() { return st_; }

 private:
  vpc::HostStation st_;
};

}  // namespace e2e
