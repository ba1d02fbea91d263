// The DLI's dispatcher on the host: clients and categories, receive
// dispatch, the buffer pool, sending, multicast filters, statistics and
// uninstall, against a fake chip layer. The DLI's segment is the first 64 KB
// of rt::host_memory(), so handles and descriptors are offsets as in the
// driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <core/core.h>
#include <core/dli.h>
#include <rt/far.h>

using namespace qarnd;
using dli::Regs;

// ---- the fake chip layer ----
namespace {
struct FakeChip {
  FrameDesc* frames = nullptr;
  uint16_t count = 0;
  uint16_t rx = 2;
  std::vector<FrameDesc*> ring;  // buffers on the receive ring
  std::vector<FrameDesc*> sent;
  std::vector<bool> promiscuous;
  std::vector<uint16_t> controls;
  uint16_t poll_answer = 0;
  unsigned polls = 0;
  uint16_t uninstall_answer = 0;
  uint8_t info[60] = {};
  bool txIrq = false;
} chipf;
}  // namespace

namespace qarnd::chip {
Adapter g_adapter;
FrameDesc* frames() { return chipf.frames; }
uint16_t frame_count() { return chipf.count; }
void SendFrame(FrameDesc* f) { chipf.sent.push_back(f); }
void PostReceiveBuffer(FrameDesc* f) { chipf.ring.push_back(f); }
bool WantsReceiveBuffer() { return chipf.ring.size() < chipf.rx; }
FrameDesc* TakeFinishedBuffer() { return nullptr; }
uint16_t ReclaimTransmits() { return 0; }
bool TransmitsFinished() { return false; }
void TransmitInterrupts(bool on) { chipf.txIrq = on; }
void Promiscuous(bool on) { chipf.promiscuous.push_back(on); }
uint16_t Control(uint16_t fn) {
  chipf.controls.push_back(fn);
  return (fn == 1 || fn == 2 || fn == 5 || fn > 6) ? 0xFFFF : 0;
}
const uint8_t* info_block() { return chipf.info; }
uint16_t Poll() {
  ++chipf.polls;
  return chipf.poll_answer;
}
uint16_t UninstallAdapter() { return chipf.uninstall_answer; }
void StopAdapter() {}
}  // namespace qarnd::chip

namespace {

using common::FarAddr;

constexpr uint16_t kHeap = 0x1000;
constexpr uint16_t kBlock = 0x0800;  // client blocks and buffers of the callers
const uint8_t kStation[6] = {0x02, 0x00, 0x00, 0x47, 0x4E, 0x01};

uint8_t* mem(uint16_t off) { return rt::host_memory() + off; }

// One call into a client, as the DLI made it.
struct Call {
  uint16_t client;  // callback "segment" = the test client's number
  char kind;        // 'r' receive, 'f' feedback, 'e' event
  uint16_t ax, bx;
};

class Dli : public ::testing::Test {
 protected:
  static inline Dli* self = nullptr;
  std::vector<Call> calls;
  std::map<uint16_t, bool> declines;  // client -> declines receive frames
  std::function<void(const Call&)> during;

  static bool invoke(FarAddr fn, Regs& r) {
    Call c{fn.seg, char(fn.off), r.ax, r.bx};
    self->calls.push_back(c);
    if (self->during) self->during(c);
    if (c.kind == 'e') return false;
    return self->declines[fn.seg];
  }
  static bool vector_ours() { return self->dli_vector_ours; }
  static void vector_restore() { ++self->restored; }
  bool dli_vector_ours = true;
  unsigned restored = 0;

  void SetUp() override {
    self = this;
    calls.clear();
    declines.clear();
    during = nullptr;
    chipf = FakeChip{};
    std::memset(rt::host_memory(), 0, 0x10000);
    dli::reset_for_tests();
    dli::set_invoker(invoke);
    dli::set_vector_hooks(vector_ours, vector_restore);
    g_dli_vector = 0x7C;
    heap_reset(mem(kHeap), 0x8000);
    ASSERT_TRUE(dli::init());
    // Four frame buffers: two on the receive ring, two free for sending.
    chipf.count = 4;
    chipf.frames = static_cast<FrameDesc*>(ResidentAllocAligned(4 * sizeof(FrameDesc), 4));
    for (uint16_t i = 0; i < 4; ++i) {
      auto* area = static_cast<uint8_t*>(ResidentAllocAligned(kFrameArea, 8));
      chipf.frames[i].data = FarAddr::of(0, dli::near_off(area));
    }
    chip::g_adapter = chip::Adapter{};
    std::memcpy(chip::g_adapter.current, kStation, 6);
    std::memcpy(chip::g_adapter.permanent, kStation, 6);
    chip::g_adapter.rxBuffers = 2;
    chip::g_adapter.txBuffers = 2;
    for (uint16_t i = 0; i < 2; ++i) chipf.ring.push_back(&chipf.frames[i]);
    for (uint16_t i = 2; i < 4; ++i) dli::add_free(&chipf.frames[i]);
    dli::adapter_started();
  }
  void TearDown() override { self = nullptr; }

  Regs call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t di = 0) {
    Regs r;
    r.ax = ax, r.bx = bx, r.cx = cx, r.dx = dx, r.di = di, r.es = 0;
    dli::dispatch(r);
    return r;
  }
  // Opens test client n (its callbacks are n:'r', n:'f', n:'e'); answers
  // the status, the handle in *handle.
  uint16_t open(uint16_t n, uint16_t flags, uint16_t type = 0xFFFF, uint16_t* handle = nullptr) {
    auto* b = reinterpret_cast<dli::ClientBlock*>(mem(uint16_t(kBlock + 32 * n)));
    *b = dli::ClientBlock{type, flags, FarAddr::of(n, 'r'), FarAddr::of(n, 'f'), FarAddr::of(n, 'e'), {}, 0};
    Regs r = call(dli::FN_OPEN, uint16_t(kBlock + 32 * n));
    if (handle) *handle = b->handle;
    return r.ax;
  }
  uint16_t open_ok(uint16_t n, uint16_t flags, uint16_t type = 0xFFFF) {
    uint16_t h = 0;
    EXPECT_EQ(open(n, flags, type, &h), 0);
    return h;
  }
  // A station client's 60-byte give-back frame, taken and sent.
  FrameDesc* send_giveback_frame(uint16_t h, Regs* taken) {
    *taken = call(dli::FN_GET_TXBUF, 0, 0, h);
    FrameDesc* f = dli::near_ptr<FrameDesc>(taken->bx);
    f->length = 60;
    call(dli::FN_SEND_GIVEBACK, taken->bx);
    return f;
  }
  // A frame arrives from the chip layer in the first ring buffer.
  FrameDesc* arrive(const std::vector<uint8_t>& bytes, uint8_t flags = 0) {
    FrameDesc* f = chipf.ring.front();
    chipf.ring.erase(chipf.ring.begin());
    f->dataOffset = 0;
    f->length = uint16_t(bytes.size());
    std::memcpy(mem(f->data.off), bytes.data(), bytes.size());
    dli_receive(f, flags);
    return f;
  }
  static std::vector<uint8_t> frame(const std::vector<uint8_t>& dst, uint16_t type, size_t len = 60,
                                    std::vector<uint8_t> payload = {}) {
    std::vector<uint8_t> f(dst);
    f.insert(f.end(), {0x02, 0, 0, 0, 0, 0x99});
    f.push_back(uint8_t(type >> 8));
    f.push_back(uint8_t(type));
    f.insert(f.end(), payload.begin(), payload.end());
    f.resize(len, 0x5A);
    return f;
  }
  std::vector<uint16_t> receivers() const {
    std::vector<uint16_t> v;
    for (const Call& c : calls)
      if (c.kind == 'r') v.push_back(c.client);
    return v;
  }
  dli::Stats stats() {
    Regs r = call(dli::FN_STATISTICS, 0, 0, 0, 0x0400);
    EXPECT_EQ(r.ax, 0);
    dli::Stats s;
    std::memcpy(&s, mem(0x0400), sizeof s);
    return s;
  }
};

const std::vector<uint8_t> kUs(kStation, kStation + 6);
const std::vector<uint8_t> kBroadcast(6, 0xFF);
const std::vector<uint8_t> kGroup = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};

TEST_F(Dli, QueryAndFunctionsOutOfRange) {
  Regs r = call(dli::FN_QUERY);
  EXPECT_EQ(r.ax, 0x0301);
  EXPECT_EQ(r.dx, 0x564A);
  EXPECT_EQ(r.cx & 0xFF, 1);
  EXPECT_EQ(call(0x16).ax, 0xFFFF);
  EXPECT_EQ(call(24).ax, 0xFFFF);
  EXPECT_EQ(call(0x7FFF).ax, 0xFFFF);
}

// Categories: which opens are accepted, shared or refused.
TEST_F(Dli, OpenCategoryTable) {
  struct Open {
    uint16_t flags, type, want;
  };
  struct Case {
    const char* what;
    std::vector<Open> opens;
  } cases[] = {
      {"same EtherType twice, no sharing", {{0, 0x0800, 0}, {0, 0x0800, dli::ERR_TAKEN}}},
      {"same EtherType, the first shares", {{dli::CF_SHARE, 0x0800, 0}, {0, 0x0800, 0}}},
      {"same EtherType, the second shares", {{0, 0x0800, 0}, {dli::CF_SHARE, 0x0800, 0}}},
      {"promiscuous needs type FFFFh", {{dli::CF_PROMISCUOUS, 0x0800, dli::ERR_CLIENT_TYPE}}},
      {"station needs type FFFFh", {{dli::CF_STATION, 0, dli::ERR_CLIENT_TYPE}}},
      {"DSAP below 100h", {{dli::CF_DSAP, 0x100, dli::ERR_CLIENT_TYPE}, {dli::CF_DSAP, 0xE0, 0}}},
      {"DSAP and SNAP together", {{dli::CF_DSAP | dli::CF_SNAP, 0x42, dli::ERR_CLIENT_TYPE}}},
      {"promiscuous and station together", {{dli::CF_PROMISCUOUS | dli::CF_STATION, 0xFFFF, dli::ERR_CLIENT_TYPE}}},
      {"reserved flag bits", {{0x0400, 0x0800, dli::ERR_CLIENT_TYPE}}},
      {"an EtherType, a DSAP and a SNAP type of one value", {{0, 0x42, 0}, {dli::CF_DSAP, 0x42, 0}, {dli::CF_SNAP, 0x42, 0}}},
      {"a ninth client",
       {{0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0}, {0, 6, 0}, {0, 7, 0}, {0, 8, 0}, {0, 9, dli::ERR_NO_RECORD}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    uint16_t n = 1;
    for (const Open& o : c.opens) EXPECT_EQ(open(n++, o.flags, o.type), o.want);
  }
}

TEST_F(Dli, ClosingTheLastClientOfATypeFreesItsSlot) {
  uint16_t h[8];
  for (uint16_t i = 0; i < 8; ++i) h[i] = open_ok(uint16_t(i + 1), 0, uint16_t(0x9000 + i));
  EXPECT_EQ(call(dli::FN_CLOSE, h[3]).ax, 0);
  EXPECT_EQ(call(dli::FN_CLOSE, h[3]).ax, dli::ERR_HANDLE);
  EXPECT_EQ(open(9, 0, 0x9100), 0);
  // The type list holds 0x9100 now: a frame of that type reaches client 9.
  arrive(frame(kUs, 0x9100));
  EXPECT_EQ(receivers(), std::vector<uint16_t>{9});
}

TEST_F(Dli, HandlesThatAreNotOpenRecords) {
  uint16_t h = open_ok(1, 0, 0x0800);
  for (uint16_t bad : {uint16_t(0), uint16_t(h + 1), uint16_t(h + 32 * 8), uint16_t(0xFFFF)}) {
    EXPECT_EQ(call(dli::FN_CLOSE, bad).ax, dli::ERR_HANDLE) << bad;
    EXPECT_EQ(call(dli::FN_GET_TXBUF, 0, 0, bad).ax, dli::ERR_HANDLE) << bad;
  }
}

// Where a received frame goes.
TEST_F(Dli, ReceiveDispatchTable) {
  struct Client {
    uint16_t n, flags, type;
    bool declines;
  };
  struct Case {
    const char* what;
    std::vector<Client> clients;
    std::vector<uint8_t> bytes;
    uint8_t flags;
    std::vector<uint16_t> want;
    uint32_t unwanted;
  } cases[] = {
      {"by EtherType", {{1, 0, 0x0800, false}, {2, 0, 0x0806, false}}, frame(kUs, 0x0806), 0, {2}, 0},
      {"no chain for the type: default EtherType", {{1, 0, 0x0800, false}, {2, 0, 0xFFFF, false}}, frame(kUs, 0x1234), 0, {2}, 0},
      {"802.3 frame by DSAP", {{1, dli::CF_DSAP, 0xE0, false}, {2, 0, 0, false}}, frame(kUs, 60, 60, {0xE0, 0xE0, 3}), 0, {1}, 0},
      {"802.3 with no DSAP chain: default 802.2", {{1, dli::CF_DSAP, 0xE0, false}, {2, 0, 0, false}}, frame(kUs, 60, 60, {0x42, 0x42, 3}), 0, {2}, 0},
      {"SNAP by its type", {{1, dli::CF_SNAP, 0x80F3, false}, {2, 0, 0, false}}, frame(kUs, 60, 60, {0xAA, 0xAA, 3, 0, 0, 0, 0x80, 0xF3}), 0, {1}, 0},
      {"station clients before types", {{1, 0, 0x0800, false}, {2, dli::CF_STATION, 0xFFFF, false}}, frame(kUs, 0x0800), 0, {2}, 0},
      {"promiscuous before station", {{1, dli::CF_STATION, 0xFFFF, false}, {2, dli::CF_PROMISCUOUS, 0xFFFF, false}}, frame(kUs, 0x0800), 0, {2}, 0},
      {"declined by a sharing client: the next one", {{1, dli::CF_SHARE, 0x0800, true}, {2, 0, 0x0800, false}}, frame(kUs, 0x0800), 0, {1, 2}, 0},
      {"declined by a client that does not share: freed", {{1, 0, 0x0800, true}, {2, dli::CF_SHARE, 0x0800, true}}, frame(kUs, 0x0800), 0, {2, 1}, 1},
      {"nobody for the type", {{1, 0, 0x0800, false}}, frame(kUs, 0x0806), 0, {}, 1},
      {"CRC error: only promiscuous clients that take errors",
       {{1, dli::CF_STATION, 0xFFFF, false}, {2, dli::CF_PROMISCUOUS | dli::CF_ERRORS, 0xFFFF, false}},
       frame(kUs, 0x0800), RXF_CRC, {2}, 0},
      {"length error and no one takes errors", {{1, dli::CF_PROMISCUOUS, 0xFFFF, false}}, frame(kUs, 0x0800), RXF_ERROR, {}, 1},
      {"group frame not in the client's list", {{1, dli::CF_STATION, 0xFFFF, false}}, frame(kGroup, 0x0800), 0, {}, 1},
      {"group frame for a client of all multicasts", {{1, dli::CF_STATION | dli::CF_ALL_MCAST, 0xFFFF, false}}, frame(kGroup, 0x0800), 0, {1}, 0},
      {"broadcast needs no list", {{1, dli::CF_STATION, 0xFFFF, false}}, frame(kBroadcast, 0x0800), 0, {1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const Client& k : c.clients) {
      EXPECT_EQ(open(k.n, k.flags, k.type), 0);
      declines[k.n] = k.declines;
    }
    arrive(c.bytes, c.flags);
    EXPECT_EQ(receivers(), c.want);
    EXPECT_EQ(stats().unwanted, c.unwanted);
  }
}

// The driver's own upper edge and a DLI client program on the station
// category: the program opened first without sharing, the upper edge's
// retry with the share bit goes in front of it; the program gets only the
// frames the upper edge declined.
TEST_F(Dli, ClientProgramGetsOnlyWhatTheUpperEdgeDeclines) {
  open_ok(2, dli::CF_STATION);
  EXPECT_EQ(open(1, dli::CF_STATION | dli::CF_EVENTS), dli::ERR_TAKEN);
  open_ok(1, dli::CF_STATION | dli::CF_EVENTS | dli::CF_SHARE);
  declines[1] = false;
  FrameDesc* taken = arrive(frame(kUs, 0x0800));
  EXPECT_EQ(receivers(), std::vector<uint16_t>{1});
  call(dli::FN_RELEASE, dli::near_off(taken));
  calls.clear();
  declines[1] = true;
  arrive(frame(kUs, 0x0801));
  EXPECT_EQ(receivers(), (std::vector<uint16_t>{1, 2}));
}

// A frame the client keeps and later passes on (function 0Fh) goes to the
// next client of its chain.
TEST_F(Dli, PassOnOffersTheNextClient) {
  uint16_t h1 = open_ok(1, dli::CF_STATION | dli::CF_SHARE);
  open_ok(2, dli::CF_STATION);
  FrameDesc* f = arrive(frame(kUs, 0x0800));
  EXPECT_EQ(f->owner, h1);
  EXPECT_EQ(call(dli::FN_PASS_ON, dli::near_off(f)).ax, 0);
  EXPECT_EQ(receivers(), (std::vector<uint16_t>{1, 2}));
}

// A client that disposes of a frame inside its receive callback (releases
// it, passes it on or sends it) and still answers "declined" has given the
// buffer away already: the DLI neither frees it a second time nor offers it
// further, so the buffer stays in one place only (a buffer both on the
// receive ring and handed out for sending would have its frame overwritten).
TEST_F(Dli, AFrameGivenAwayInsideItsCallbackIsNotFreedAgainWhenDeclined) {
  struct Case {
    const char* what;
    uint16_t fn;
    std::vector<uint16_t> receivers;
  } cases[] = {
      {"released", dli::FN_RELEASE, {1}},
      {"passed on", dli::FN_PASS_ON, {1, 2}},
      {"sent", dli::FN_SEND, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    open_ok(1, dli::CF_STATION | dli::CF_SHARE);
    const uint16_t h2 = open_ok(2, dli::CF_STATION);
    declines[1] = true;
    declines[2] = false;
    bool done = false;
    during = [&](const Call& k) {
      if (k.kind != 'r' || k.client != 1 || done) return;
      done = true;
      auto* f = dli::near_ptr<FrameDesc>(k.bx);
      f->length = 60;
      EXPECT_EQ(call(c.fn, k.bx).ax, 0);
    };
    arrive(frame(kUs, 0x0800));
    during = nullptr;
    EXPECT_EQ(receivers(), c.receivers);
    // Every buffer is in one place: the ring, the chip's send queue, a
    // client, or the pool (and the pool hands out none of the others).
    std::vector<FrameDesc*> seen(chipf.ring);
    seen.insert(seen.end(), chipf.sent.begin(), chipf.sent.end());
    for (;;) {
      Regs r = call(dli::FN_GET_TXBUF_NOWAIT, 0, 0, h2);
      if (r.ax) break;
      seen.push_back(dli::near_ptr<FrameDesc>(r.bx));
    }
    std::vector<FrameDesc*> sorted(seen);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  }
}

// A frame that arrives while a receive callback runs waits and comes after.
TEST_F(Dli, FramesDuringACallbackWaitTheirTurn) {
  open_ok(1, dli::CF_STATION);
  bool nested = false;
  during = [&](const Call& c) {
    if (c.kind == 'r' && !nested) {
      nested = true;
      arrive(frame(kUs, 0x0801));
      EXPECT_EQ(receivers().size(), 1u);  // not yet
    }
  };
  declines[1] = true;
  arrive(frame(kUs, 0x0800));
  EXPECT_EQ(receivers(), (std::vector<uint16_t>{1, 1}));
}

TEST_F(Dli, MulticastListTable) {
  uint16_t h = open_ok(1, dli::CF_STATION);
  uint16_t h2 = open_ok(2, dli::CF_PROMISCUOUS);
  auto addr = [&](std::vector<uint8_t> a) {
    std::memcpy(mem(0x0300), a.data(), 6);
    return uint16_t(0x0300);
  };
  std::vector<uint8_t> g1 = kGroup, g2 = kGroup, g3 = kGroup;
  g2[5] = 2, g3[5] = 3;
  EXPECT_EQ(call(dli::FN_ADD_MCAST, h, 0, 0, addr(kUs)).ax, dli::ERR_NOT_GROUP);
  EXPECT_EQ(call(dli::FN_ADD_MCAST, h, 0, 0, addr(g1)).ax, 0);
  EXPECT_EQ(call(dli::FN_ADD_MCAST, h, 0, 0, addr(g1)).ax, dli::ERR_MCAST_UNKNOWN);
  EXPECT_EQ(call(dli::FN_ADD_MCAST, h2, 0, 0, addr(g3)).ax, 0);
  EXPECT_EQ(call(dli::FN_ADD_MCAST, h, 0, 0, addr(g2)).ax, 0);
  for (uint8_t i = 4; i < 10; ++i) {
    std::vector<uint8_t> g = kGroup;
    g[5] = i;
    EXPECT_EQ(call(dli::FN_ADD_MCAST, h2, 0, 0, addr(g)).ax, i < 9 ? 0 : dli::ERR_NO_RECORD) << int(i);
  }
  // Each client's own list, in order; too small a buffer answers 6.
  Regs r = call(dli::FN_CLIENT_MCAST, h, 4, 0, 0x0500);
  EXPECT_EQ(r.ax, 0);
  ASSERT_EQ(r.cx, 2);
  EXPECT_EQ(std::vector<uint8_t>(mem(0x0500), mem(0x0500) + 6), g1);
  EXPECT_EQ(std::vector<uint8_t>(mem(0x0506), mem(0x0506) + 6), g2);
  r = call(dli::FN_CLIENT_MCAST, h2, 2, 0, 0x0500);
  EXPECT_EQ(r.ax, dli::ERR_LIST_LONG);
  EXPECT_EQ(r.cx, 6);
  EXPECT_EQ(std::vector<uint8_t>(mem(0x0500), mem(0x0500) + 6), g3);
  // Delete: unknown answers 5; the gap closes.
  EXPECT_EQ(call(dli::FN_DEL_MCAST, h, 0, 0, addr(g3)).ax, dli::ERR_MCAST_UNKNOWN);
  EXPECT_EQ(call(dli::FN_DEL_MCAST, h, 0, 0, addr(g1)).ax, 0);
  r = call(dli::FN_CLIENT_MCAST, h, 4, 0, 0x0500);
  ASSERT_EQ(r.cx, 1);
  EXPECT_EQ(std::vector<uint8_t>(mem(0x0500), mem(0x0500) + 6), g2);
  r = call(dli::FN_CLIENT_MCAST, h2, 8, 0, 0x0500);
  ASSERT_EQ(r.cx, 6);
  EXPECT_EQ(std::vector<uint8_t>(mem(0x0500), mem(0x0500) + 6), g3);
  // Closing a client drops its addresses: room again.
  EXPECT_EQ(call(dli::FN_CLOSE, h2).ax, 0);
  EXPECT_EQ(call(dli::FN_ADD_MCAST, h, 0, 0, addr(g3)).ax, 0);
}

// The upper edge's road through a filter change: its client closed and
// opened again as promiscuous, then back as a station client with its
// multicast list handed over again; frames reach it as before.
TEST_F(Dli, AClientReopenedAfterPromiscuousModeGetsItsFrames) {
  const uint16_t station = dli::CF_STATION | dli::CF_EVENTS;
  uint16_t h = open_ok(1, station);
  std::memcpy(mem(0x0300), kGroup.data(), 6);
  EXPECT_EQ(call(dli::FN_ADD_MCAST, h, 0, 0, 0x0300).ax, 0);
  EXPECT_EQ(call(dli::FN_CLOSE, h).ax, 0);
  h = open_ok(1, dli::CF_PROMISCUOUS | dli::CF_EVENTS | dli::CF_ERRORS);
  EXPECT_EQ(call(dli::FN_CLOSE, h).ax, 0);
  h = open_ok(1, station);
  EXPECT_EQ(call(dli::FN_ADD_MCAST, h, 0, 0, 0x0300).ax, 0);
  EXPECT_EQ(chipf.promiscuous, (std::vector<bool>{true, false}));
  for (const auto& dst : {kGroup, kUs}) {
    FrameDesc* f = arrive(frame(dst, 0x88B5));
    call(dli::FN_RELEASE, dli::near_off(f));
  }
  std::vector<uint8_t> other = kGroup;
  other[5] = 9;
  arrive(frame(other, 0x88B5));
  EXPECT_EQ(receivers(), (std::vector<uint16_t>{1, 1}));
}

TEST_F(Dli, GroupFramesFollowTheClientsList) {
  uint16_t h = open_ok(1, dli::CF_STATION);
  std::memcpy(mem(0x0300), kGroup.data(), 6);
  arrive(frame(kGroup, 0x0800));
  EXPECT_TRUE(receivers().empty());
  call(dli::FN_ADD_MCAST, h, 0, 0, 0x0300);
  FrameDesc* f = arrive(frame(kGroup, 0x0800, 100));
  EXPECT_EQ(receivers(), std::vector<uint16_t>{1});
  call(dli::FN_RELEASE, dli::near_off(f));
  dli::Stats s = stats();
  EXPECT_EQ(s.mcastFramesRx, 1u);
  EXPECT_EQ(s.mcastBytesRx, 100u);
  EXPECT_EQ(s.framesRx, 2u);
  EXPECT_EQ(s.unwanted, 1u);
}

// Transmit buffers: taken until none is left; a waiting client hears of
// the next free one; sending writes the station address and hands the
// frame to the chip layer; a give-back frame returns to its sender.
TEST_F(Dli, TransmitBuffersSendingAndGiveBack) {
  uint16_t h = open_ok(1, dli::CF_STATION | dli::CF_EVENTS);
  Regs a = call(dli::FN_GET_TXBUF, 0, 0, h);
  Regs b = call(dli::FN_GET_TXBUF_NOWAIT, 0, 0, h);
  ASSERT_EQ(a.ax, 0);
  ASSERT_EQ(b.ax, 0);
  EXPECT_NE(a.bx, b.bx);
  EXPECT_EQ(call(dli::FN_GET_TXBUF_NOWAIT, 0, 0, h).ax, dli::ERR_NO_TXBUF);
  EXPECT_EQ(call(dli::FN_GET_TXBUF, 0, 0, h).ax, dli::ERR_NO_TXBUF);  // waits for event 0

  FrameDesc* fa = dli::near_ptr<FrameDesc>(a.bx);
  std::vector<uint8_t> bytes = frame(kBroadcast, 0x0800, 42);
  std::memcpy(mem(fa->data.off), bytes.data(), bytes.size());
  fa->length = 42;
  EXPECT_EQ(call(dli::FN_SEND_GIVEBACK, a.bx).ax, 0);
  ASSERT_EQ(chipf.sent.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(mem(fa->data.off + 6), mem(fa->data.off + 12)), kUs);

  // Unused: back to the pool; the waiting client gets event 0 once.
  calls.clear();
  chipf.rx = 0;  // the ring is full: freed buffers go to the free list
  EXPECT_EQ(call(dli::FN_RELEASE, b.bx).ax, 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, 'e');
  EXPECT_EQ(calls[0].ax, dli::EV_TXBUF_FREE);

  // After transmission the give-back frame goes to the feedback callback.
  calls.clear();
  dli_transmit_done(fa);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, 'f');
  EXPECT_EQ(calls[0].bx, a.bx);
  dli::Stats s = stats();
  EXPECT_EQ(s.framesTx, 1u);
  EXPECT_EQ(s.bytesTx, 42u);
}

// The driver's own upper edge (the client whose receive callback is the
// one set_direct names) is called by near call, hears only the end of an
// interrupt, and sends and releases through own_* without its handle; a
// program beside it still gets everything by far call.
TEST_F(Dli, TheUpperEdgeIsCalledDirectlyAndSendsWithoutItsHandle) {
  static std::vector<Call> direct;
  static bool take;
  direct.clear();
  take = true;
  static const dli::Direct upper = {
      FarAddr::of(9, 'r'),
      [](FrameDesc* f, uint8_t fl) {
        direct.push_back(Call{9, 'r', fl, dli::near_off(f)});
        return take;
      },
      [](FrameDesc* f) {
        direct.push_back(Call{9, 'f', 0, dli::near_off(f)});
        return true;
      },
      [](uint16_t ev, uint16_t) { direct.push_back(Call{9, 'e', ev, 0}); },
  };
  dli::set_direct(&upper);
  EXPECT_EQ(dli::own_tx_buffer(), nullptr);  // not open yet
  const uint16_t up = open_ok(9, dli::CF_STATION | dli::CF_EVENTS);
  open_ok(1, dli::CF_EVENTS, 0x0800);

  // A frame to us: straight to the upper edge, which keeps it, then
  // releases it back to the receive ring.
  FrameDesc* f = arrive(frame(kUs, 0x0800));
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].kind, 'r');
  EXPECT_EQ(direct[0].bx, dli::near_off(f));
  EXPECT_EQ(f->owner, up);
  EXPECT_TRUE(receivers().empty());
  dli::own_release(f);
  EXPECT_EQ(chipf.ring.back(), f);

  // Interrupt events: the program hears both, the upper edge the end.
  direct.clear();
  calls.clear();
  dli_interrupt_event(dli::EV_IRQ_BEGIN);
  dli_interrupt_event(dli::EV_IRQ_END);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].ax, dli::EV_IRQ_END);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ax, dli::EV_IRQ_BEGIN);
  EXPECT_EQ(calls[1].ax, dli::EV_IRQ_END);

  // Sending: the buffer gets our source address and goes to the chip; a
  // give-back frame comes back to the feedback callback after it has left.
  direct.clear();
  FrameDesc* t = dli::own_tx_buffer();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->owner, up);
  const std::vector<uint8_t> bytes = frame(kUs, 0x0800, 42);
  std::memcpy(mem(t->data.off), bytes.data(), bytes.size());
  t->length = 42;
  dli::own_send(t, true);
  ASSERT_EQ(chipf.sent.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(mem(t->data.off + 6), mem(t->data.off + 12)), kUs);
  dli_transmit_done(t);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].kind, 'f');
  EXPECT_EQ(direct[0].bx, dli::near_off(t));

  // A frame it declines is nobody's (the station chain has no one else)
  // and goes back to the ring; once it has closed, own_tx_buffer hands out
  // nothing.
  take = false;
  FrameDesc* g = arrive(frame(kUs, 0x0800));
  EXPECT_EQ(chipf.ring.back(), g);
  EXPECT_EQ(stats().unwanted, 1u);
  EXPECT_EQ(call(dli::FN_CLOSE, up).ax, 0);
  EXPECT_EQ(dli::own_tx_buffer(), nullptr);
}

TEST_F(Dli, AGiveBackFrameReleasedWhileSendingIsFreedAfterwards) {
  uint16_t h = open_ok(1, dli::CF_STATION);
  Regs a;
  FrameDesc* f = send_giveback_frame(h, &a);
  EXPECT_EQ(call(dli::FN_RELEASE, a.bx).ax, 0);
  chipf.rx = 0;
  dli_transmit_done(f);
  EXPECT_TRUE(calls.empty());
  // It is free again: both buffers can be taken.
  EXPECT_EQ(call(dli::FN_GET_TXBUF, 0, 0, h).ax, 0);
  EXPECT_EQ(call(dli::FN_GET_TXBUF, 0, 0, h).ax, 0);
}

// A give-back frame its sender sends again from inside the feedback
// callback, answering "declined" all the same, stays on its way out: the
// pool does not get it back while it waits to be sent.
TEST_F(Dli, AGiveBackFrameSentAgainInsideTheFeedbackCallbackStaysOutOfThePool) {
  uint16_t h = open_ok(1, dli::CF_STATION);
  Regs a;
  FrameDesc* f = send_giveback_frame(h, &a);
  chipf.rx = 0;
  chipf.sent.clear();
  declines[1] = true;
  during = [&](const Call& k) {
    if (k.kind == 'f') EXPECT_EQ(call(dli::FN_SEND, k.bx).ax, 0);
  };
  dli_transmit_done(f);
  during = nullptr;
  ASSERT_EQ(chipf.sent, std::vector<FrameDesc*>{f});
  for (;;) {
    Regs r = call(dli::FN_GET_TXBUF_NOWAIT, 0, 0, h);
    if (r.ax) break;
    EXPECT_NE(dli::near_ptr<FrameDesc>(r.bx), f);
  }
}

// A client closed (and opened again, as the upper edge does for a filter
// change) while its frames are on their way: they are sent all the same,
// and a give-back frame then goes to the reopened client.
TEST_F(Dli, SendsOfAClosedClientStillGoOut) {
  uint16_t h = open_ok(1, dli::CF_STATION);
  Regs a = call(dli::FN_GET_TXBUF, 0, 0, h);
  Regs b = call(dli::FN_GET_TXBUF, 0, 0, h);
  FrameDesc* fa = dli::near_ptr<FrameDesc>(a.bx);
  FrameDesc* fb = dli::near_ptr<FrameDesc>(b.bx);
  fa->length = fb->length = 60;
  call(dli::FN_SEND_GIVEBACK, a.bx);
  call(dli::FN_SEND, b.bx);
  EXPECT_EQ(call(dli::FN_CLOSE, h).ax, 0);
  EXPECT_EQ(chipf.sent, (std::vector<FrameDesc*>{fa, fb}));
  EXPECT_EQ(open_ok(1, dli::CF_STATION), h);  // the same record again
  calls.clear();
  dli_transmit_done(fa);
  dli_transmit_done(fb);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, 'f');
  EXPECT_EQ(calls[0].bx, a.bx);
  EXPECT_EQ(stats().framesTx, 2u);
}

TEST_F(Dli, SendRefusesDescriptorsItDidNotHandOut) {
  uint16_t h = open_ok(1, dli::CF_STATION);
  Regs a = call(dli::FN_GET_TXBUF, 0, 0, h);
  FrameDesc* f = dli::near_ptr<FrameDesc>(a.bx);
  for (uint16_t len : {uint16_t(0), uint16_t(13), uint16_t(1515)}) {
    f->length = len;
    EXPECT_EQ(call(dli::FN_SEND, a.bx).ax, dli::ERR_HANDLE) << len;
  }
  f->length = 1514;
  EXPECT_EQ(call(dli::FN_SEND, uint16_t(a.bx + 2)).ax, dli::ERR_HANDLE);
  EXPECT_EQ(call(dli::FN_SEND, a.bx).ax, 0);
  EXPECT_EQ(call(dli::FN_SEND, a.bx).ax, dli::ERR_HANDLE);  // already on its way
  EXPECT_TRUE(chipf.sent.size() == 1);
}

// Statistics: ticks since the last reset, across midnight too.
TEST_F(Dli, StatisticsTicksAndReset) {
  auto set_ticks = [](uint32_t t) { std::memcpy(mem(0x046C), &t, 4); };
  set_ticks(0x1800A0);
  call(dli::FN_STATISTICS, 1, 0, 0, 0x0400);  // reset at 1800A0h
  set_ticks(0x20);                            // 16 + 32 ticks later, after midnight
  EXPECT_EQ(stats().ticks, 0x30u);
  set_ticks(0x25);
  EXPECT_EQ(stats().ticks, 0x35u);
}

TEST_F(Dli, AdapterInformationFromAnOffset) {
  std::memset(mem(0x0600), 0xEE, 64);
  Regs r = call(dli::FN_ADAPTER_INFO2, 6, 100, 0, 0x0600);
  EXPECT_EQ(r.cx, 40);
  EXPECT_EQ(std::vector<uint8_t>(mem(0x0600), mem(0x0606)), kUs);
  EXPECT_EQ(mem(0x0600)[0x19 - 6], 1);  // topology
  EXPECT_EQ(mem(0x0600)[40], 0xEE);
  EXPECT_EQ(call(dli::FN_ADAPTER_INFO2, 46, 10, 0, 0x0600).cx, 0);
  EXPECT_EQ(call(dli::FN_ADAPTER_INFO2, 0, 2, 0, 0x0600).cx, 2);
  EXPECT_EQ(call(dli::FN_SET_ADDRESS, 0, 0, 0, 0x0600).ax, dli::ERR_CLIENTS_OPEN);
}

TEST_F(Dli, UninstallTable) {
  struct Case {
    const char* what;
    bool client, locked, dliVectorOurs;
    uint16_t chipAnswer, want;
    unsigned restored;
  } cases[] = {
      {"a client is open", true, false, true, 0, dli::ERR_CLIENTS_OPEN, 0},
      {"locked", false, true, true, 0, dli::ERR_LOCKED, 0},
      {"INT 7Ch hooked again", false, false, false, 0, dli::ERR_DLI_VECTOR, 0},
      {"the adapter vector hooked again", false, false, true, 0x4AFF, dli::ERR_ADAPTER_VECTOR, 0},
      {"free to go", false, false, true, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.client) open_ok(1, dli::CF_STATION);
    if (c.locked) call(dli::FN_LOCK);
    dli_vector_ours = c.dliVectorOurs;
    chipf.uninstall_answer = c.chipAnswer;
    restored = 0;
    EXPECT_EQ(call(dli::FN_UNINSTALL).ax, c.want);
    EXPECT_EQ(restored, c.restored);
    EXPECT_EQ(dli::adapter_running(), c.want != 0);
  }
}

TEST_F(Dli, PollRunsTheServiceAndTheEventClientsDeferredWork) {
  open_ok(1, dli::CF_STATION | dli::CF_EVENTS);
  open_ok(2, 0, 0x0800);
  EXPECT_EQ(call(dli::FN_POLL).ax, 0);
  EXPECT_EQ(chipf.polls, 1u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ax, dli::EV_IRQ_BEGIN);
  EXPECT_EQ(calls[1].ax, dli::EV_IRQ_END);
  // A poll from inside the events of a poll runs nothing further.
  calls.clear();
  bool inner = false;
  during = [&](const Call& c) {
    if (c.kind == 'e' && c.ax == dli::EV_IRQ_END && !inner) {
      inner = true;
      EXPECT_EQ(call(dli::FN_POLL).ax, 0);
    }
  };
  EXPECT_EQ(call(dli::FN_POLL).ax, 0);
  EXPECT_EQ(chipf.polls, 2u);
  EXPECT_EQ(calls.size(), 2u);
  during = nullptr;
  // Inside an adapter interrupt the service is already running.
  calls.clear();
  dli_interrupt_event(dli::EV_IRQ_BEGIN);
  EXPECT_EQ(call(dli::FN_POLL).ax, 0);
  EXPECT_EQ(chipf.polls, 2u);
  dli_interrupt_event(dli::EV_IRQ_END);
  chipf.poll_answer = 0xFFFF;
  EXPECT_EQ(call(dli::FN_POLL).ax, 0xFFFF);
}

TEST_F(Dli, FeaturesFollowTheirFirstAndLastUser) {
  uint16_t p1 = open_ok(1, dli::CF_PROMISCUOUS | dli::CF_SHARE);
  uint16_t p2 = open_ok(2, dli::CF_PROMISCUOUS);
  EXPECT_EQ(chipf.promiscuous, std::vector<bool>{true});
  call(dli::FN_CLOSE, p1);
  EXPECT_EQ(chipf.promiscuous, std::vector<bool>{true});
  call(dli::FN_CLOSE, p2);
  EXPECT_EQ(chipf.promiscuous, (std::vector<bool>{true, false}));
  EXPECT_EQ(open(3, dli::CF_SPECIAL), dli::ERR_FEATURE);  // the chip refuses the special class
  uint16_t m = open_ok(4, dli::CF_STATION | dli::CF_ALL_MCAST);
  call(dli::FN_CLOSE, m);
  EXPECT_EQ(chipf.controls, (std::vector<uint16_t>{1, 3, 4}));
  // The refused client left nothing behind: eight records are free.
  for (uint16_t n = 10; n < 18; ++n) EXPECT_EQ(open(n, 0, n), 0);
}

TEST_F(Dli, ListClients) {
  uint16_t a = open_ok(1, dli::CF_PROMISCUOUS);
  uint16_t b = open_ok(2, 0, 0xFFFF);
  open_ok(3, 0, 0x0800);
  Regs r = call(dli::FN_LIST_CLIENTS, 0, 2, 0, 0x0700);
  EXPECT_EQ(r.ax, dli::ERR_LIST_LONG);
  EXPECT_EQ(r.cx, 3);
  EXPECT_EQ(r.dx, a);
  EXPECT_EQ(r.bx, b);
  uint16_t got[2];
  std::memcpy(got, mem(0x0700), 4);
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], b);
  r = call(dli::FN_CLIENT_INFO, b, 0, 0, 0x0710);
  EXPECT_EQ(r.ax, 0);
  uint16_t info[5];
  std::memcpy(info, mem(0x0710), 10);
  EXPECT_EQ(info[3], 0xFFFF);  // type
  EXPECT_EQ(info[4], 0);       // multicast count
}

}  // namespace
