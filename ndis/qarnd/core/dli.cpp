// The DLI dispatcher: clients, categories, the buffer pool, receive
// dispatch, sending, multicast filters and statistics (see dli.h).
#include <core/core.h>
#include <core/dli.h>
#include "core/dli_path.h"
#include <rt/config.h>
#include <rt/cstring.h>
#include <rt/far.h>
#include <rt/io.h>

namespace qarnd::dli {

AdapterInfo g_info;
Stats g_stats;

// The DLI's state (the frame path's share is declared in dli_path.h).
ClientRecord* g_rec;            // kClients records
uint8_t (*g_mcast)[6];          // kMcast addresses, each client's together
uint16_t g_mcast_used;
uint16_t* g_type_val;           // kTypes entries, then at kTypes words the heads
uint16_t* g_type_head;
uint8_t g_type_kind[kTypes];

uint16_t g_promisc, g_station, g_def_ether, g_def_8022, g_sp_promisc, g_sp_default;
uint16_t g_events;              // first event client
uint8_t g_own_events, g_own_alone;
uint16_t g_waiting[kClients];   // clients waiting for a transmit buffer, oldest first
uint8_t g_nwaiting;

uint16_t g_free;                // free list of frame descriptors
uint16_t g_nfree;
uint16_t g_def_head, g_def_tail;  // frames waiting for the dispatch
uint8_t g_in_dispatch;
uint8_t g_service;              // the adapter service is running (interrupt or poll)
uint16_t g_lock;
uint8_t g_running;              // adapter started and not uninstalled
uint32_t g_stat_start;
uint8_t g_promisc_users, g_allmc_users, g_special_users;

Invoker g_invoke;
const Direct* g_direct;
uint16_t g_own;                 // handle of the driver's own upper edge while it is open
uint8_t g_giveback_sent;        // give-back frames handed to the chip layer and not yet back
VectorCheck g_vec_ours;
void (*g_vec_restore)();
uint8_t g_tx_irq;

void note_clients() {
  g_own_events = g_events && g_events == g_own && !R(g_own)->nextEvent;
  g_own_alone = g_own && !g_promisc && g_station == g_own && !R(g_own)->nextSame;
}

ClientRecord* rec(uint16_t h) {
  if (!g_rec || h == 0) return nullptr;
  uint16_t first = near_off(g_rec);
  if (h < first || (h - first) % sizeof(ClientRecord) != 0 || (h - first) / sizeof(ClientRecord) >= kClients)
    return nullptr;
  ClientRecord* c = near_ptr<ClientRecord>(h);
  return c->self == h ? c : nullptr;
}

namespace {

// Type-list kinds.
enum : uint8_t { TK_NONE = 0, TK_ETHER = 1, TK_DSAP = 2, TK_SNAP = 3 };

// The client record BX names; null, with AX = ERR_HANDLE, when it names none.
ClientRecord* client_of(Regs& r) {
  ClientRecord* c = rec(r.bx);
  if (!c) r.ax = ERR_HANDLE;
  return c;
}

// A descriptor from ES:BX: one of the chip layer's, in our segment.
FrameDesc* frame_at(uint16_t es, uint16_t off) {
  FrameDesc* base = chip::frames();
  if (!base || es != rt::data_seg()) return nullptr;
  uint16_t first = near_off(base);
  if (off < first || (off - first) % sizeof(FrameDesc) != 0 || (off - first) / sizeof(FrameDesc) >= chip::frame_count())
    return nullptr;
  return near_ptr<FrameDesc>(off);
}

bool invoke(FarAddr fn, Regs& r) {
  if (fn.is_null() || !g_invoke) return true;
  return g_invoke(fn, r);
}

}  // namespace

RT_NOINLINE void call_event(ClientRecord* c, uint16_t ev, uint16_t dx, FarAddr esbx) {
  if (c->self == g_own) {
    direct_event(ev, dx);
    rt::cli();  // the callback may have enabled interrupts
    return;
  }
  Regs r;
  r.ax = ev;
  r.dx = dx;
  r.es = esbx.seg;
  r.bx = esbx.off;
  invoke(c->event, r);
}

void deferred_push(FrameDesc* f) {
  f->next = 0;
  f->reservedA = FS_DEFERRED;
  uint16_t o = near_off(f);
  if (g_def_tail) near_ptr<FrameDesc>(g_def_tail)->next = o;
  else g_def_head = o;
  g_def_tail = o;
}

namespace {

FrameDesc* deferred_pop() {
  if (!g_def_head) return nullptr;
  FrameDesc* f = near_ptr<FrameDesc>(g_def_head);
  g_def_head = f->next;
  if (!g_def_head) g_def_tail = 0;
  f->next = 0;
  return f;
}

bool is_broadcast(const uint8_t* a) {
  static const uint8_t ff[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  static const uint8_t fr[6] = {0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  return memcmp(a, ff, 6) == 0 || memcmp(a, fr, 6) == 0;
}

bool mcast_has(const ClientRecord* c, const uint8_t* a) {
  for (uint16_t i = 0; i < c->mcastCount; ++i)
    if (memcmp(g_mcast[c->mcastFirst + i], a, 6) == 0) return true;
  return false;
}

uint16_t* type_chain(uint8_t kind, uint16_t value) {
  for (unsigned i = 0; i < kTypes; ++i)
    if (g_type_kind[i] == kind && g_type_val[i] == value) return &g_type_head[i];
  return nullptr;
}

// The chain a client's flags and type value select; with create, a type
// not yet listed is appended. *err = 1Bh for a bad combination.
uint16_t* chain_of(uint16_t flags, uint16_t type, bool create, uint16_t* err) {
  *err = OK;
  const uint16_t cat = flags & (CF_PROMISCUOUS | CF_STATION | CF_DSAP | CF_SNAP);
  if (flags & CF_SPECIAL) {
    if (cat == CF_PROMISCUOUS && type == 0xFFFF) return &g_sp_promisc;
    if (cat == 0) return &g_sp_default;
    *err = ERR_CLIENT_TYPE;
    return nullptr;
  }
  uint8_t kind = TK_NONE;
  switch (cat) {
    case CF_PROMISCUOUS:
      if (type != 0xFFFF) break;
      return &g_promisc;
    case CF_STATION:
      if (type != 0xFFFF) break;
      return &g_station;
    case 0:
      if (type == 0xFFFF) return &g_def_ether;
      if (type == 0) return &g_def_8022;
      kind = TK_ETHER;
      break;
    case CF_DSAP:
      if (type < 0x100) kind = TK_DSAP;
      break;
    case CF_SNAP:
      kind = TK_SNAP;
      break;
    default:
      break;
  }
  if (kind == TK_NONE) {
    *err = ERR_CLIENT_TYPE;
    return nullptr;
  }
  if (uint16_t* h = type_chain(kind, type)) return h;
  if (!create) return nullptr;
  for (unsigned i = 0; i < kTypes; ++i)
    if (g_type_kind[i] == TK_NONE) {
      g_type_kind[i] = kind;
      g_type_val[i] = type;
      g_type_head[i] = 0;
      return &g_type_head[i];
    }
  *err = ERR_NO_RECORD;
  return nullptr;
}

// Drops a type entry whose chain has become empty.
void type_release(uint16_t* head) {
  if (*head) return;
  for (unsigned i = 0; i < kTypes; ++i)
    if (&g_type_head[i] == head) g_type_kind[i] = TK_NONE;
}

bool unlink(uint16_t* head, uint16_t h) {
  for (uint16_t* p = head; *p; p = &R(*p)->nextSame)
    if (*p == h) {
      *p = R(h)->nextSame;
      R(h)->nextSame = 0;
      return true;
    }
  return false;
}

// ---- receive dispatch ----

void count_errors(uint8_t flags) {
  if (flags & RXF_CRC) ++g_stats.err3;
  if (flags & RXF_ERROR) ++g_stats.err4;
  if (flags & RXF_OVERRUN) ++g_stats.err5;
}

constexpr uint8_t kErrorFlags = RXF_CRC | RXF_ERROR | RXF_OVERRUN;

// Whether client h still holds f (after a callback that may have given it back).
bool held_by(const FrameDesc* f, uint16_t h) { return f->reservedA == FS_CLIENT && f->owner == h; }

// Offers f to the clients of a chain from `start` on.
void offer(FrameDesc* f, uint16_t start) {
  uint8_t hdr[6];
  const rt::FarPtr data = frame_data(f);
  const bool errors = f->flags & kErrorFlags;
  // Only a group destination needs the whole address.
  bool group = rt::far_read8(data) & 1;
  if (group) {
    rt::far_copy_in(hdr, data, 6);
    group = !is_broadcast(hdr);
  }
  for (uint16_t h = start; h;) {
    // The chain is the DLI's own: a record that left it meanwhile (a client
    // that closed inside its upcall) ends the walk.
    ClientRecord* c = R(h);
    if (c->self != h) break;
    const uint16_t next = c->nextSame;
    if ((errors && !(c->flags & CF_ERRORS)) || (group && !(c->flags & CF_ALL_MCAST) && !mcast_has(c, hdr))) {
      h = next;
      continue;
    }
    f->owner = h;
    f->reservedA = FS_CLIENT;
    const uint16_t flagsNow = c->flags;
    bool declined;
    if (h == g_own) {
      declined = !direct_receive(f, f->flags);
      rt::cli();
    } else {
      Regs r;
      r.ax = f->flags;
      r.es = rt::data_seg();
      r.bx = near_off(f);
      declined = invoke(c->receive, r);
    }
    // A frame the client released, passed on or sent inside its callback
    // is no longer its to decline: the buffer went where that call put it.
    if (declined && !held_by(f, h)) return;
    if (!declined) {
      if (group) {
        ++g_stats.mcastFramesRx;
        g_stats.mcastBytesRx += f->length;
      }
      return;
    }
    if (!(flagsNow & (CF_PROMISCUOUS | CF_STATION | CF_SHARE))) break;
    h = next;
  }
  ++g_stats.unwanted;
  buffer_return(f);
}

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

void deliver_new(FrameDesc* f) {
  if (f->flags & kErrorFlags) {
    count_errors(f->flags);
    offer(f, (f->flags & RXF_SPECIAL) ? g_sp_promisc : g_promisc);
    return;
  }
  if (f->flags & RXF_SPECIAL) {
    offer(f, g_sp_promisc ? g_sp_promisc : g_sp_default);
    return;
  }
  if (g_promisc) return offer(f, g_promisc);
  if (g_station) return offer(f, g_station);
  uint8_t h[22] = {};
  rt::far_copy_in(h, frame_data(f), f->length < sizeof h ? f->length : sizeof h);
  const uint16_t t = be16(h + 12);
  uint16_t* chain = nullptr;
  if (t > 1500) {
    chain = type_chain(TK_ETHER, t);
    if (!chain || !*chain) chain = &g_def_ether;
  } else {
    if (h[14] == 0xAA && h[15] == 0xAA && h[16] == 0x03) chain = type_chain(TK_SNAP, be16(h + 20));
    else chain = type_chain(TK_DSAP, h[14]);
    if (!chain || !*chain) chain = &g_def_8022;
  }
  offer(f, *chain);
}

namespace {

// A frame this client sent with give-back, after transmission.
void deliver_feedback(FrameDesc* f) {
  f->giveBack = 0;
  const uint16_t h = f->owner;
  ClientRecord* c = rec(h);
  if (!c) return buffer_return(f);
  f->reservedA = FS_CLIENT;
  bool declined;
  if (h == g_own) {
    declined = !direct_feedback(f);
    rt::cli();
  } else {
    Regs r;
    r.ax = 0;
    r.es = rt::data_seg();
    r.bx = near_off(f);
    declined = invoke(c->feedback, r);
  }
  if (declined && held_by(f, h)) buffer_return(f);
}

}  // namespace

// Delivers the frames waiting for the dispatch.
void run_deferred() {
  if (g_in_dispatch) return;
  g_in_dispatch = 1;
  while (FrameDesc* f = deferred_pop()) {
    if (f->giveBack) deliver_feedback(f);
    else if (f->link2) {
      uint16_t start = f->link2;
      f->link2 = 0;
      offer(f, start);
    } else {
      deliver_new(f);
    }
  }
  g_in_dispatch = 0;
}

namespace {

// ---- functions ----

void fn_open(Regs& r) {
  ClientBlock b;
  rt::FarPtr p(r.es, r.bx);
  rt::far_copy_in(&b, p, sizeof b);
  if (b.flags & CF_RESERVED) {
    r.ax = ERR_CLIENT_TYPE;
    return;
  }
  ClientRecord* c = nullptr;
  for (unsigned i = 0; i < kClients; ++i)
    if (g_rec[i].self == 0) {
      c = &g_rec[i];
      break;
    }
  if (!c) {
    r.ax = ERR_NO_RECORD;
    return;
  }
  uint16_t err;
  uint16_t* head = chain_of(b.flags, b.type, true, &err);
  if (!head) {
    r.ax = err;
    return;
  }
  const uint16_t h = near_off(c);
  c->nextSame = 0;
  if (*head) {
    uint16_t prev = 0, last = *head;
    while (R(last)->nextSame) {
      prev = last;
      last = R(last)->nextSame;
    }
    if (R(last)->flags & CF_SHARE) {
      R(last)->nextSame = h;
    } else if (b.flags & CF_SHARE) {
      c->nextSame = last;
      if (prev) R(prev)->nextSame = h;
      else *head = h;
    } else {
      r.ax = ERR_TAKEN;
      return;
    }
  } else {
    *head = h;
  }
  c->receive = b.receive;
  c->feedback = b.feedback;
  c->event = b.event;
  c->desc = b.desc;
  c->flags = b.flags;
  c->type = b.type;
  c->mcastCount = 0;
  c->mcastFirst = g_mcast_used;
  c->self = h;
  const bool own = g_direct && b.receive == g_direct->receiveFar;
  // Features whose first user this client is.
  bool refused = false;
  if ((b.flags & CF_SPECIAL) && g_special_users == 0 && chip::Control(1) != 0) refused = true;
  if (!refused && (b.flags & CF_ALL_MCAST) && g_allmc_users == 0 && chip::Control(3) != 0) {
    if (b.flags & CF_SPECIAL && g_special_users == 0) chip::Control(2);
    refused = true;
  }
  if (refused) {
    unlink(head, h);
    type_release(head);
    c->self = 0;
    r.ax = ERR_FEATURE;
    return;
  }
  if (own) g_own = h;
  if (b.flags & CF_SPECIAL) ++g_special_users;
  if (b.flags & CF_ALL_MCAST) ++g_allmc_users;
  if ((b.flags & CF_PROMISCUOUS) && g_promisc_users++ == 0 && g_running) chip::Promiscuous(true);
  c->nextEvent = 0;
  if (b.flags & CF_EVENTS) {
    uint16_t* e = &g_events;
    while (*e) e = &R(*e)->nextEvent;
    *e = h;
  }
  note_clients();
  rt::far_write16(p + offsetof(ClientBlock, handle), h);
  r.ax = OK;
}

void mcast_remove_at(uint16_t at) {
  for (uint16_t i = at; i + 1 < g_mcast_used; ++i) memcpy(g_mcast[i], g_mcast[i + 1], 6);
  --g_mcast_used;
  for (unsigned i = 0; i < kClients; ++i)
    if (g_rec[i].self && g_rec[i].mcastFirst > at) --g_rec[i].mcastFirst;
}

void fn_close(Regs& r) {
  ClientRecord* c = client_of(r);
  if (!c) return;
  const uint16_t h = r.bx;
  uint16_t err;
  uint16_t* head = chain_of(c->flags, c->type, false, &err);
  if (!head || !unlink(head, h)) {
    r.ax = ERR_BAD_TYPE_ON_CLOSE;
    return;
  }
  type_release(head);
  while (c->mcastCount) {
    mcast_remove_at(c->mcastFirst);
    --c->mcastCount;
  }
  for (uint16_t* e = &g_events; *e; e = &R(*e)->nextEvent)
    if (*e == h) {
      *e = c->nextEvent;
      break;
    }
  uint8_t k = 0;
  for (uint8_t i = 0; i < g_nwaiting; ++i)
    if (g_waiting[i] != h) g_waiting[k++] = g_waiting[i];
  g_nwaiting = k;
  if (c->flags & CF_SPECIAL && --g_special_users == 0) chip::Control(2);
  if (c->flags & CF_ALL_MCAST && --g_allmc_users == 0) chip::Control(4);
  if (c->flags & CF_PROMISCUOUS && --g_promisc_users == 0 && g_running) chip::Promiscuous(false);
  c->self = 0;
  if (h == g_own) g_own = 0;
  note_clients();
  // Frames that wait in the dispatch for this client alone (its give-back
  // frames) go back to the pool; frames it sent that are still on the
  // ring are sent all the same and freed afterwards.
  r.ax = OK;
}

void fn_add_mcast(Regs& r) {
  ClientRecord* c = client_of(r);
  if (!c) return;
  uint8_t a[6];
  rt::far_copy_in(a, rt::FarPtr(r.es, r.di), 6);
  if (!(a[0] & 1)) {
    r.ax = ERR_NOT_GROUP;
    return;
  }
  if (mcast_has(c, a)) {
    r.ax = ERR_MCAST_UNKNOWN;
    return;
  }
  if (g_mcast_used >= kMcast) {
    r.ax = ERR_NO_RECORD;
    return;
  }
  const uint16_t at = c->mcastCount ? uint16_t(c->mcastFirst + c->mcastCount) : g_mcast_used;
  for (uint16_t i = g_mcast_used; i > at; --i) memcpy(g_mcast[i], g_mcast[i - 1], 6);
  memcpy(g_mcast[at], a, 6);
  ++g_mcast_used;
  for (unsigned i = 0; i < kClients; ++i)
    if (g_rec[i].self && &g_rec[i] != c && g_rec[i].mcastFirst >= at && g_rec[i].mcastCount) ++g_rec[i].mcastFirst;
  if (c->mcastCount == 0) c->mcastFirst = at;
  ++c->mcastCount;
  r.ax = OK;
}

void fn_del_mcast(Regs& r) {
  ClientRecord* c = client_of(r);
  if (!c) return;
  uint8_t a[6];
  rt::far_copy_in(a, rt::FarPtr(r.es, r.di), 6);
  for (uint16_t i = 0; i < c->mcastCount; ++i)
    if (memcmp(g_mcast[c->mcastFirst + i], a, 6) == 0) {
      mcast_remove_at(uint16_t(c->mcastFirst + i));
      --c->mcastCount;
      r.ax = OK;
      return;
    }
  r.ax = ERR_MCAST_UNKNOWN;
}

void copy_out(Regs& r, const void* src, uint16_t size) {
  uint16_t n = r.bx >= size ? 0 : uint16_t(size - r.bx);
  if (n > r.cx) n = r.cx;
  if (n) rt::far_copy_out(rt::FarPtr(r.es, r.di), static_cast<const uint8_t*>(src) + r.bx, n);
  r.cx = n;
  r.ax = OK;
}

void fn_get_txbuf(Regs& r, bool wait) {
  if (!rec(r.dx)) {
    r.ax = ERR_HANDLE;
    return;
  }
  FrameDesc* f = take_txbuf(r.dx, wait);
  if (!f) {
    r.ax = ERR_NO_TXBUF;
    return;
  }
  r.es = rt::data_seg();
  r.bx = near_off(f);
  r.ax = OK;
}

void fn_send(Regs& r, bool giveBack) {
  FrameDesc* f = frame_at(r.es, r.bx);
  r.ax = f && send_frame(f, giveBack) ? OK : ERR_HANDLE;
}

void fn_release(Regs& r) {
  FrameDesc* f = frame_at(r.es, r.bx);
  if (!f) {
    r.ax = ERR_HANDLE;
    return;
  }
  r.ax = OK;
  release_frame(f);
}

void fn_pass_on(Regs& r) {
  FrameDesc* f = frame_at(r.es, r.bx);
  if (!f || f->reservedA != FS_CLIENT) {
    r.ax = ERR_HANDLE;
    return;
  }
  ClientRecord* c = rec(f->owner);
  uint16_t next = c ? c->nextSame : 0;
  r.ax = OK;
  if (!next) {
    ++g_stats.unwanted;
    buffer_return(f);
    return;
  }
  f->link2 = next;
  deferred_push(f);
  run_deferred();
}

void fn_statistics(Regs& r) {
  const uint32_t now = bios_ticks();
  int32_t d = int32_t(now - g_stat_start);
  if (d < 0) d += 0x1800B0;
  g_stats.ticks = uint32_t(d);
  rt::far_copy_out(rt::FarPtr(r.es, r.di), &g_stats, sizeof g_stats);
  if (r.bx) {
    memset(&g_stats, 0, sizeof g_stats);
    g_stat_start = now;
  }
  r.ax = OK;
}

void fn_list_clients(Regs& r) {
  uint16_t n = 0;
  r.ax = OK;
  for (unsigned i = 0; i < kClients; ++i) {
    if (!g_rec[i].self) continue;
    if (n < r.cx) rt::far_write16(rt::FarPtr(r.es, uint16_t(r.di + 2 * n)), g_rec[i].self);
    else r.ax = ERR_LIST_LONG;
    ++n;
  }
  r.cx = n;
  r.dx = g_promisc;
  r.bx = g_def_ether;
}

void fn_client_info(Regs& r) {
  ClientRecord* c = client_of(r);
  if (!c) return;
  struct __attribute__((packed)) {
    FarAddr desc;
    uint16_t flags, type, count;
  } out{c->desc, c->flags, c->type, c->mcastCount};
  static_assert(sizeof out == 10);
  rt::far_copy_out(rt::FarPtr(r.es, r.di), &out, sizeof out);
  r.ax = OK;
}

void fn_client_mcast(Regs& r) {
  ClientRecord* c = client_of(r);
  if (!c) return;
  r.ax = OK;
  uint16_t n = c->mcastCount;
  if (n > r.cx) {
    n = r.cx;
    r.ax = ERR_LIST_LONG;
  }
  for (uint16_t i = 0; i < n; ++i) rt::far_copy_out(rt::FarPtr(r.es, uint16_t(r.di + 6 * i)), g_mcast[c->mcastFirst + i], 6);
  r.cx = c->mcastCount;
}

void fn_uninstall(Regs& r) {
  for (unsigned i = 0; i < kClients; ++i)
    if (g_rec[i].self) {
      r.ax = ERR_CLIENTS_OPEN;
      return;
    }
  if (g_lock) {
    r.ax = ERR_LOCKED;
    return;
  }
  if (g_dli_vector && g_vec_ours && !g_vec_ours()) {
    r.ax = ERR_DLI_VECTOR;
    return;
  }
  if (g_running) {
    uint16_t st = chip::UninstallAdapter();
    if (st) {
      r.ax = uint16_t(st | 0x8000);
      return;
    }
    g_running = 0;
  }
  if (g_dli_vector && g_vec_restore) g_vec_restore();
  r.ax = OK;
}

void fn_poll(Regs& r) {
  r.ax = OK;
  if (g_service) return;  // the service runs already (an interrupt, or a poll further out)
  // The service outside an interrupt is announced as an interrupt would
  // be: its end runs the clients' deferred work.
  dli_interrupt_event(EV_IRQ_BEGIN);
  if (chip::Poll() == 0xFFFF) r.ax = 0xFFFF;
  dli_interrupt_event(EV_IRQ_END);
}

}  // namespace

void dispatch(Regs& r) {
  if (!g_rec && r.ax != FN_QUERY) {
    r.ax = ERR_FUNCTION;
    return;
  }
  switch (r.ax) {
    case FN_QUERY:
      r.ax = 0x0301;
      r.dx = 0x564A;
      r.cx = uint16_t((r.cx & 0xFF00) | 1);
      return;
    case FN_UNINSTALL: return fn_uninstall(r);
    case FN_ADAPTER_INFO:
      rt::far_copy_out(rt::FarPtr(r.es, r.di), &g_info, 34);
      r.ax = OK;
      return;
    case FN_SET_ADDRESS: r.ax = ERR_CLIENTS_OPEN; return;
    case FN_GET_TXBUF: return fn_get_txbuf(r, true);
    case FN_RELEASE: return fn_release(r);
    case FN_SEND_GIVEBACK: return fn_send(r, true);
    case FN_OPEN: return fn_open(r);
    case FN_CLOSE: return fn_close(r);
    case FN_ADD_MCAST: return fn_add_mcast(r);
    case FN_DEL_MCAST: return fn_del_mcast(r);
    case FN_LIST_CLIENTS: return fn_list_clients(r);
    case FN_CLIENT_INFO: return fn_client_info(r);
    case FN_STATISTICS: return fn_statistics(r);
    case FN_ADAPTER_INFO2: return copy_out(r, &g_info, sizeof g_info);
    case FN_PASS_ON: return fn_pass_on(r);
    case FN_LOCK:
      ++g_lock;
      r.ax = OK;
      return;
    case FN_UNLOCK:
      if (g_lock) --g_lock;
      r.ax = OK;
      return;
    case FN_GET_TXBUF_NOWAIT: return fn_get_txbuf(r, false);
    case FN_SEND: return fn_send(r, false);
    case FN_CLIENT_MCAST: return fn_client_mcast(r);
    case FN_CHIP_INFO: return copy_out(r, chip::info_block(), 60);
    case FN_POLL: return fn_poll(r);
    default: r.ax = ERR_FUNCTION; return;
  }
}

RT_INIT bool init() {
  g_rec = static_cast<ClientRecord*>(ResidentAllocAligned(sizeof(ClientRecord) * kClients, 2));
  g_mcast = static_cast<uint8_t(*)[6]>(ResidentAllocAligned(6 * kMcast, 2));
  g_type_val = static_cast<uint16_t*>(ResidentAllocAligned(2 * 2 * kTypes, 2));
  if (!g_rec || !g_mcast || !g_type_val) {
    g_rec = nullptr;
    return false;
  }
  memset(g_rec, 0, sizeof(ClientRecord) * kClients);
  for (unsigned i = 0; i + 1 < kClients; ++i) g_rec[i].link = near_off(&g_rec[i + 1]);
  memset(g_mcast, 0, 6 * kMcast);
  memset(g_type_val, 0, 4 * kTypes);
  g_type_head = g_type_val + kTypes;
  memset(g_info.permanent, 0, sizeof g_info);
  g_info.adapterType = 0x20;
  g_info.topology = 1;
  g_info.maxFrame = kMaxFrame;
  g_info.fixed2C = 0x08;
  g_info.fixed2D = 0x0E;
  return true;
}

// The load road's DLI calls: it runs in the driver's load-time segment and
// reaches the dispatcher through a gate of this function, so that the
// dispatcher itself is called directly from the resident entries.
RT_INIT void dispatch_at_load(Regs& r) { dispatch(r); }

RT_INIT void add_free(FrameDesc* f) {
  f->owner = 0;
  f->giveBack = 0;
  f->link2 = 0;
  f->reservedA = FS_FREE;
  f->next = g_free;
  g_free = near_off(f);
  ++g_nfree;
}

RT_INIT void adapter_started() {
  const chip::Adapter& a = chip::g_adapter;
  memcpy(g_info.permanent, a.permanent, 6);
  memcpy(g_info.current, a.current, 6);
  g_info.irq = a.irq;
  g_info.dmaOffset = uint16_t(a.dmaPhys & 0x0F);
  g_info.dmaPara = uint16_t(a.dmaPhys >> 4);
  g_info.dmaSize = a.dmaSize;
  g_info.ioBase = a.ioBase;
  g_info.totalBuffers = uint16_t(a.rxBuffers + a.txBuffers);
  g_info.txBuffers = a.txBuffers;
  g_info.name = FarAddr::of(rt::data_seg(), near_off(a.name));
  g_info.linkSpeed = a.linkSpeed;
  g_running = 1;
  g_stat_start = bios_ticks();
}

bool adapter_running() { return g_running; }

void set_invoker(Invoker f) { g_invoke = f; }
void set_direct(const Direct* d) { g_direct = d; }

void tick() {
  if (!g_giveback_sent || g_service || !g_running || !chip::TransmitsFinished()) return;
  dli_interrupt_event(EV_IRQ_BEGIN);
  chip::ReclaimTransmits();
  dli_interrupt_event(EV_IRQ_END);
}

void set_vector_hooks(VectorCheck ours, void (*restore)()) {
  g_vec_ours = ours;
  g_vec_restore = restore;
}

uint32_t bios_ticks() { return rt::far_read32(rt::FarPtr(0x40, 0x6C)); }

#if !RT_DOS
void reset_for_tests() {
  g_rec = nullptr;
  g_mcast = nullptr;
  g_mcast_used = 0;
  g_type_val = g_type_head = nullptr;
  memset(g_type_kind, 0, sizeof g_type_kind);
  g_promisc = g_station = g_def_ether = g_def_8022 = g_sp_promisc = g_sp_default = 0;
  g_events = 0;
  g_own = 0;
  g_own_events = g_own_alone = 0;
  g_direct = nullptr;
  g_tx_irq = 0;
  g_giveback_sent = 0;
  g_nwaiting = 0;
  g_free = g_nfree = 0;
  g_def_head = g_def_tail = 0;
  g_in_dispatch = g_service = 0;
  g_lock = 0;
  g_running = 0;
  g_stat_start = 0;
  g_promisc_users = g_allmc_users = g_special_users = 0;
  memset(&g_stats, 0, sizeof g_stats);
}
#endif

}  // namespace qarnd::dli

namespace qarnd {

using namespace dli;

// An interrupt event to every event client.
RT_NOINLINE void dli::interrupt_event_all(uint16_t ev) {
  for (uint16_t h = g_events; h;) {
    ClientRecord* c = R(h);  // the DLI's own chain (see offer)
    if (c->self != h) break;
    uint16_t next = c->nextEvent;
    // The driver's own upper edge has no work at the beginning of an
    // interrupt: it hears only the end.
    if (h != g_own || ev != EV_IRQ_BEGIN) call_event(c, ev);
    h = next;
  }
}

void dli_link_speed(uint32_t bps) {
  g_info.linkSpeed = bps;
  if (!g_rec) return;
  for (unsigned i = 0; i < kClients; ++i)
    if (g_rec[i].self) call_event(&g_rec[i], EV_LINK_SPEED, 0x6001, FarAddr::of(rt::data_seg(), near_off(&g_info.linkSpeed)));
}

}  // namespace qarnd
