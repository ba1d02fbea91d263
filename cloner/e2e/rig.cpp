/*
 * Runs a set of virtual PCs on one wire and steers them by what they send and show. Nodes are
 * added first, node 0 being the sender, then cues are queued, then run() drives the cluster. On
 * each callback from the cluster, watch() folds newly captured frames into traffic_, and the cues
 * whose conditions now hold act once, in the order they were added. The conditions made here read
 * traffic_, the virtual clock, a node's screen or its disk writes. The Spoofer puts hand-made
 * frames on the same wire.
 */
#include "rig.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace e2e {

namespace keys {
const char* const kSend = "{Enter}";
const char* const kReceive = "{Tab}{Enter}";
const char* const kStart = "{Enter}";
const char* const kRestart = "{Enter}";
const char* const kShutDown = "{Tab}{Enter}";
const char* const kExit = "{Esc}";
const char* const kLeave = "{Esc}";
}  // namespace keys

std::string MacText(const MacAddr& a) { return vpc::mac_text(a); }

// Reads the 41-byte header, whose multi-byte fields are little-endian: bytes 00 04 at offset 16
// give a length of 1024. On false, f is left untouched. The payload is not copied but points into
// b, so it is good only while b exists and is unchanged.
bool ParseFrame(const std::vector<uint8_t>& b, Frame& f) {
  if (b.size() < 41 || b[12] != 0x42 || b[13] != 0x58) return false;
  auto u16 = [&](size_t o) { return uint16_t(b[o] | b[o + 1] << 8); };
  // The top byte is widened before the shift, since 80h or more shifted by 24 does not fit a
  // signed int.
  auto u32 = [&](size_t o) { return uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24); };
  std::memcpy(f.dst.data(), &b[0], 6);
  std::memcpy(f.src.data(), &b[6], 6);
  f.length = u16(16);
  f.kind = u16(18);
  f.index = u16(22);
  f.id = b[24];
  f.sequence = u32(25);
  f.end = u32(29);
  f.sector = u32(33);
  f.cylinders = u16(37);
  f.heads = b[39];
  f.spt = b[40];
  f.payload = b.size() > 41 ? &b[41] : nullptr;
  return true;
}

// The real-mode vector table: 256 vectors of 4 bytes from address 0.
std::array<uint8_t, 1024> Node::ivt() const {
  std::array<uint8_t, 1024> t;
  pc->machine().read(0, t.data(), t.size());
  return t;
}

ReceiverImage Node::as_image() const {
  ReceiverImage r;
  r.label = label;
  r.path = pc->disks().image(0x80).path();
  r.sectors = pc->disks().sectors(0x80);
  r.geometry = pc->disks().geometry(0x80);
  return r;
}

// The program is copied under a fixed name, whatever its file is called, because run() starts it
// by that name. The folder C is shared by all nodes.
Rig::Rig(const Options& o) : opt_(o), wire_(std::make_unique<vpc::Wire>(o.wire)) {
  std::filesystem::create_directories(opt_.dir + "/C");
  std::ifstream in(opt_.program, std::ios::binary);
  if (!in) throw std::runtime_error("no program at " + opt_.program);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(opt_.dir + "/C/TANDREL.EXE", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

Rig::~Rig() {
  // Taken down from user to used: the cluster was given the PCs and the wire, the adapters a
  // machine and the wire, so the wire goes last.
  cluster_.reset();
  for (auto& n : nodes_) {
    n->pd.reset();
    n->net.reset();  // the adapters hold on to the PC's machine
    n->pc.reset();
  }
  nodes_.clear();
  wire_.reset();
}

// Returns the node's index, which the other methods take. All nodes must be added before the first
// run(), which is where they join the cluster.
int Rig::add(const NodeOptions& n) {
  auto node = std::make_unique<Node>();
  int i = int(nodes_.size());
  node->label = n.label.empty() ? (i == 0 ? "sender" : "receiver " + std::to_string(i)) : n.label;
  vpc::Pc::Options po;
  po.dir = opt_.dir + "/C";
  po.hard_disks = {n.disk};
  po.keys = n.keys;
  po.budget = opt_.budget;
  // The default is the index plus one, so the sender gets 1 and receiver 200 gets 201. It is cut
  // to a byte, which covers nodes 0 to 254.
  node->mac = Mac(n.mac ? n.mac : uint8_t(i + 1));
  if (n.network && n.network->prepare) n.network->prepare(po, i);
  node->pc = std::make_unique<vpc::Pc>(po);
  // With a network of its own the node gets no packet driver and pd stays null. The hooks have a
  // fixed order: prepare before the PC exists, plug before DOS boots, start after it. The vector
  // table is saved last, so it includes whatever start changed.
  if (n.network) {
    if (n.network->plug) node->net = n.network->plug(*node->pc, *wire_, i, node->mac);
    node->pc->dos();
    if (n.network->start) n.network->start(*node->pc, i);
    node->ivt_before = node->ivt();
    nodes_.push_back(std::move(node));
    return i;
  }
  node->pc->dos();  // DOS boots now, so that the vector table below is DOS's own
  vpc::PacketDriver::Options pd;
  pd.mac = node->mac;
  pd.seed = uint64_t(i) * 7 + 3;
  pd.rx_fifo = n.rx_fifo;
  node->pd = std::make_unique<vpc::PacketDriver>(node->pc->machine(), *wire_, pd);
  node->ivt_before = node->ivt();
  nodes_.push_back(std::move(node));
  return i;
}

// Before the first run() there is no cluster, and the first node's clock stands in.
uint64_t Rig::now_ns() const {
  if (cluster_) return cluster_->now_ns();
  return nodes_.empty() ? 0 : nodes_.front()->pc->machine().now_ns();
}

bool Rig::finished(int i) const { return cluster_ && cluster_->finished(nodes_.at(size_t(i))->member); }

void Rig::when(std::function<bool()> cond, std::function<void()> act, std::string what) {
  cues_.push_back({std::move(cond), std::move(act), std::move(what)});
}

void Rig::when(std::function<bool()> cond, int node, std::string k, std::string what) {
  // Only this default text looks the node up at once; the action looks it up when it fires.
  if (what.empty()) what = nodes_.at(size_t(node))->label + " types " + k;
  when(std::move(cond), [this, node, k] { nodes_.at(size_t(node))->pc->keyboard().type(k); }, std::move(what));
}

std::function<bool()> Rig::logged_in(size_t n) {
  return [this, n] { return traffic_.agreed.size() >= n; };
}
std::function<bool()> Rig::quiet_after_data(uint64_t ns) {
  // last_ns moves with every captured frame, not just data, so any traffic restarts the wait. With
  // ns at 2 s and the last frame at 5 s, this holds from 7 s.
  return [this, ns] { return traffic_.data_frames && now_ns() >= traffic_.last_ns + ns; };
}
std::function<bool()> Rig::writes_at_least(int i, size_t n) {
  return [this, i, n] { return nodes_.at(size_t(i))->pc->disks().writes().size() >= n; };
}
std::function<bool()> Rig::finished_screen(int i) {
  return [this, i] {
    const vpc::Vga& v = nodes_.at(size_t(i))->pc->vga();
    // The screen is known by the colours of two pixels. Asking for a data frame as well keeps a
    // screen before the transfer from matching.
    return traffic_.data_frames && v.pixel(130, 60) == 3 && v.pixel(170, 105) == 1;
  };
}
std::function<bool()> Rig::refused(int i, uint64_t delay_ns) {
  // Shared, because copies of a std::function must see the same start time. Zero means no refusal
  // yet, and the delay counts from the first check that finds one, not from the frame itself.
  auto since = std::make_shared<uint64_t>(0);
  return [this, i, delay_ns, since] {
    if (!*since && traffic_.refused.count(nodes_.at(size_t(i))->mac)) *since = now_ns();
    return *since && now_ns() >= *since + delay_ns;
  };
}
std::function<bool()> Rig::at_ns(uint64_t t) {
  return [this, t] { return now_ns() >= t; };
}

std::vector<MacAddr> DroppedReceivers(const Traffic& t) {
  std::vector<MacAddr> v;
  for (const auto& [mac, id] : t.agreed) {
    (void)id;
    if (std::find(t.leaves.begin(), t.leaves.end(), mac) != t.leaves.end()) continue;
    auto has = [&](const std::pair<uint32_t, uint32_t>& block) {
      auto it = t.acked.find(block);
      return it != t.acked.end() && it->second.count(mac) != 0;
    };
    // A polled block without this station's acknowledgement is excused only if the very next
    // polled sequence with the same end was acknowledged. With sequences 1 and 2 polled, an answer
    // to 2 alone passes, while an answer to 1 alone counts as dropped.
    for (auto b = t.polled.begin(); b != t.polled.end(); ++b) {
      auto next = std::next(b);
      bool later = next != t.polled.end() && next->first == b->first && has(*next);
      if (!has(*b) && !later) {
        v.push_back(mac);
        break;
      }
    }
  }
  return v;
}

// seen_ marks how far the capture has been read, so each frame is counted once however often this
// is called.
void Rig::watch() {
  const auto& sent = wire_->sent();
  for (; seen_ < sent.size(); seen_++) {
    const vpc::Wire::Sent& s = sent[seen_];
    traffic_.frames++;
    traffic_.last_ns = s.start_ns;
    Frame f;
    // Copies and frames that do not parse still count in frames and last_ns, but nowhere else.
    if (s.copy || !ParseFrame(s.bytes, f)) continue;
    switch (f.kind) {
      case kData:
        // Broadcast data is the main stream, data to one station a resend. Gaps are measured from
        // start to start of broadcasts: 10 ms and 13 ms give 3 ms. Resends do not affect them, yet
        // do move last_data_ns.
        if (f.dst == vpc::kBroadcast) {
          if (!traffic_.data_frames) traffic_.first_data_ns = s.start_ns;
          else traffic_.longest_data_gap_ns = std::max(traffic_.longest_data_gap_ns, s.start_ns - last_data_start_);
          last_data_start_ = s.start_ns;
          traffic_.data_frames++;
        } else {
          traffic_.resent++;
        }
        traffic_.last_data_ns = s.end_ns;
        traffic_.data_payload += f.length == 1024 ? 1024 : 0;
        break;
      case kPoll:
        traffic_.polls++;
        traffic_.polled.insert({f.end, f.sequence});
        break;
      case kLogin: traffic_.logins[f.src]++; break;
      case kResend:
        // The stored copy outlives the captured bytes, so its pointer into them is dropped.
        f.payload = nullptr;
        traffic_.resends.push_back(f);
        break;
      case kAck:
        traffic_.acks++;
        // A lost acknowledgement counts as sent but gets its station no credit for the block.
        if (!s.lost) traffic_.acked[{f.end, f.sequence}].insert(f.src);
        break;
      case kAgree:
        traffic_.agreed[f.dst] = f.id;
        // The ranges come from the first answer long enough to hold them: one byte at offset 41,
        // then 24 pairs of 8 bytes, 193 in all. An end of 0 closes the list early.
        if (traffic_.ranges.empty() && f.length >= 193 && s.bytes.size() >= 41 + 193) {
          for (int r = 0; r < 24; r++) {
            const uint8_t* p = &s.bytes[42 + 8 * r];
            uint32_t a, e;
            std::memcpy(&a, p, 4);
            std::memcpy(&e, p + 4, 4);
            if (e == 0) break;
            traffic_.ranges.push_back({a, e});
          }
        }
        if (s.bytes[41] == 1) traffic_.same_head_seen = true;
        break;
      case kLogout: traffic_.refused[f.dst]++; break;
      case kLeave:
        if (f.dst == vpc::kBroadcast) break;
        // The same frame kind goes both ways: from node 0's address it is an answer, from any
        // other a station leaving.
        if (nodes_.empty() || f.src != nodes_.front()->mac)
          traffic_.leaves.push_back(f.src);
        else
          traffic_.leave_answers[f.dst]++;
        break;
      case kRestartCmd: traffic_.restarts++; break;
      case kShutdownCmd: traffic_.shutdowns++; break;
      default: break;
    }
  }
  // Everything captured has been folded in by now, so it can go. seen_ must restart with it, or
  // the next frames would be skipped.
  if (!opt_.keep_capture && sent.size() > 4096) {
    wire_->clear_capture();
    seen_ = 0;
  }
}

bool Rig::run(uint64_t until_ns) {
  // A later call goes on with the same cluster, so a run can be continued to a later time.
  if (!cluster_) {
    cluster_ = std::make_unique<vpc::Cluster>(*wire_, opt_.slice_ns);
    for (auto& n : nodes_) n->member = cluster_->add(*n->pc, "TANDREL.EXE");
  }
  auto done = [this] {
    // Must come first, so that watchers and conditions see the traffic up to this moment.
    watch();
    for (auto& w : watchers_) w();
    for (Cue& c : cues_) {
      if (c.done || !c.cond()) continue;
      c.done = true;
      c.act();
      log_ += std::to_string(now_ns() / 1000000) + " ms: " + c.what + " (instructions so far:";
      for (auto& n : nodes_) log_ += " " + std::to_string(n->pc->machine().insns());
      log_ += ")\n";
    }
    return stop_ && stop_();
  };
  bool ok = cluster_->run(until_ns, done);
  // Picks up frames sent since the last callback.
  watch();
  for (auto& n : nodes_) {
    n->finished = cluster_->finished(n->member);
    if (n->finished) n->result = cluster_->result(n->member);
  }
  return ok;
}

std::string Rig::pending() const {
  std::string s;
  for (const Cue& c : cues_)
    if (!c.done) s += "never happened: " + c.what + "\n";
  return s;
}

std::string Rig::summary() {
  std::string s;
  for (auto& n : nodes_) {
    s += n->label + ": ";
    if (!n->finished)
      s += "still running";
    else
      s += std::string(vpc::Pc::name(n->result.outcome)) + " exit " + std::to_string(n->result.exit_code) + " " +
           n->result.message.substr(0, n->result.message.find('\n'));
    s += ", " + std::to_string(n->pc->disks().writes().size()) + " disk writes, " +
         std::to_string(n->pc->machine().insns()) + " instructions\n";
  }
  s += "at " + std::to_string(now_ns() / 1000000) + " ms virtual, " + std::to_string(traffic_.frames) + " frames\n" + log_;
  return s;
}

// A station without a PC, taking its time from the machine of clock_node, which must have been
// added already.
Spoofer::Spoofer(Rig& rig, int clock_node, const MacAddr& mac) : st_(rig.node(clock_node).pc->machine(), mac) {
  rig.wire().attach(st_);
}

// The reverse of ParseFrame, except that f.src and f.payload are ignored in favour of the
// arguments. f.length is written as given, so it may differ from the real payload size.
bool Spoofer::send(const Frame& f, const std::vector<uint8_t>& payload, size_t wire_length, const MacAddr* src) {
  std::vector<uint8_t> b(41, 0);
  auto p16 = [&](size_t o, uint16_t v) { b[o] = uint8_t(v), b[o + 1] = uint8_t(v >> 8); };
  auto p32 = [&](size_t o, uint32_t v) {
    for (int i = 0; i < 4; i++) b[o + size_t(i)] = uint8_t(v >> (8 * i));
  };
  std::memcpy(&b[0], f.dst.data(), 6);
  const MacAddr& s = src ? *src : st_.filter().mac;
  std::memcpy(&b[6], s.data(), 6);
  b[12] = b[14] = 0x42;
  b[13] = b[15] = 0x58;
  p16(16, f.length);
  p16(18, f.kind);
  p16(20, 63);
  p16(22, f.index);
  b[24] = f.id;
  p32(25, f.sequence);
  p32(29, f.end);
  p32(33, f.sector);
  p16(37, f.cylinders);
  b[39] = f.heads;
  b[40] = f.spt;
  if (!payload.empty()) {
    b.resize(41 + payload.size());
    std::memcpy(b.data() + 41, payload.data(), payload.size());
  }
  // A nonzero wire_length sets the final size, padding with zeros or cutting: 60 adds 19 bytes to
  // a bare header, 30 cuts into it.
  if (wire_length) b.resize(wire_length, 0);
  return st_.send(b);
}

}  // namespace e2e
