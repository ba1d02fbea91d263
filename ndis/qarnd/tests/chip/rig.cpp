// The host rig of the chip-layer tests and the platform and DLI stand-ins
// the chip layer calls in a host build.
#include "rig.h"

#include "core/core.h"

#include <cstdarg>
#include <cstring>
#include <stdexcept>

#include <ndis/irq.h>
#include <ndis/pci.h>
#include <rt/io.h>
#include <rt/print.h>

namespace chiptest {

// The platform functions below get no context argument and find the rig through this pointer. It
// is null while no rig exists, so none of them may be called then.
Rig* g_rig = nullptr;

namespace {

// Every port access costs a microsecond of virtual time; the PC runs in
// steps of fifty of them.
uint64_t g_owed = 0;
// Charges one port access. At the default step of 50000 ns, 49 accesses leave 49000 ns owed and
// the clock unmoved; the fiftieth runs the PC. Guest time, DMA and arriving frames can therefore
// advance in the middle of a chip-layer routine.
void pay() {
  if ((g_owed += 1000) >= g_rig->step_ns) {
    g_rig->run_ns(g_owed);
    g_owed = 0;
  }
}
uint32_t port_read(void*, uint16_t port, unsigned size) {
  // The value is taken before time passes, so the caller sees the register as it was at the moment
  // of the access.
  uint32_t v = g_rig->m->io_read(port, size);
  pay();
  return v;
}
void port_write(void*, uint16_t port, unsigned size, uint32_t v) {
  g_rig->m->io_write(port, size, v);
  pay();
}
bool console_sink(void*, const char* s, size_t n) {
  g_rig->console.append(s, n);
  return true;
}

}  // namespace

Bytes frame(const vpc::MacAddr& dst, const vpc::MacAddr& src, size_t len, uint16_t type, uint8_t tag) {
  Bytes f(dst.begin(), dst.end());
  f.insert(f.end(), src.begin(), src.end());
  f.push_back(uint8_t(type >> 8));
  f.push_back(uint8_t(type));
  // The payload depends on tag and position, so frames of equal length can be told apart. With tag
  // 3 the first payload byte, at offset 14, is 35.
  for (size_t i = 14; i < len; ++i) f.push_back(uint8_t(tag * 7 + i));
  // Cuts the header when len is below 14; otherwise the size is already right.
  f.resize(len);
  return f;
}

// Builds from the machine outwards, as the bus, the controllers and the peer all need it. The port
// and console hooks go in last, when there is a whole PC to reach.
Rig::Rig(std::vector<vpc::GigNic::Options> opts, vpc::Wire::Options w) : wire(w) {
  if (g_rig) throw std::logic_error("one rig at a time");
  g_rig = this;
  m = std::make_unique<vpc::Machine>();
  bios = std::make_unique<vpc::Bios>(*m);
  bus = std::make_unique<vpc::PciBus>(*m);
  for (size_t i = 0; i < opts.size(); ++i) {
    nics.push_back(std::make_unique<vpc::GigNic>(*m, &wire, opts[i]));
    bus->add(*nics.back(), 0, uint8_t(5 + i), 0, 11);
  }
  peer = std::make_unique<vpc::HostStation>(*m, kPeer);
  wire.attach(*peer);
  static const uint8_t idle[] = {0xFB, 0xF4, 0xEB, 0xFC};  // sti; hlt; jmp back
  // The guest only idles, since the code under test runs on the host. The loop sits at 10000h,
  // below the resident heap that begins at 20000h.
  m->write(vpc::linear(0x1000, 0), idle, sizeof idle);
  m->set(vpc::Reg::SS, 0x1000);
  // The stack grows down from 1FFFEh, just under the heap base, and shares the segment with the
  // idle loop.
  m->set(vpc::Reg::ESP, 0xFFFE);
  m->jump({0x1000, 0});
  cl = std::make_unique<vpc::Cluster>(wire);
  cl->add(*m);
  rt::set_port_hooks(port_read, port_write, nullptr);
  rt::set_console_sink(console_sink, nullptr);
  // The chip layer keeps its state in globals, which would otherwise carry over from the previous
  // test's rig.
  std::memset(&qarnd::chip::g_ctx, 0, sizeof qarnd::chip::g_ctx);
  std::memset(&qarnd::chip::g_adapter, 0, sizeof qarnd::chip::g_adapter);
}

// The hooks go first so that no port access or output reaches a machine being torn down. Then the
// users go before what they use: the cluster, the peer and the bus before the controllers.
Rig::~Rig() {
  rt::set_port_hooks(nullptr, nullptr, nullptr);
  rt::set_console_sink(nullptr, nullptr);
  cl.reset();
  peer.reset();
  bus.reset();
  nics.clear();
  g_rig = nullptr;
}

uint16_t Rig::io(unsigned i) const { return uint16_t(nics.at(i)->bar_address(1)); }

// Runs the guest up to an absolute end time. A stop by HLT gets the idle loop going again; any
// other stop throws with the fault report. After four rounds it returns even if the end was not
// reached.
void Rig::run_ns(uint64_t ns) {
  uint64_t end = m->now_ns() + ns;
  for (int tries = 0; tries < 4 && m->now_ns() < end; ++tries) {
    cl->run(end);
    if (!cl->finished(0)) return;
    // The idle loop's HLT can be taken for one that nothing ends while no
    // timer is armed; the PC just goes on idling.
    if (cl->stop(0) != vpc::Stop::Halted)
      throw std::runtime_error("the PC stopped (" + std::to_string(int(cl->stop(0))) + "): " + m->fault_report());
    m->jump({0x1000, 0});
    // The old cluster counts the PC as finished, so the restarted one needs a new cluster.
    cl = std::make_unique<vpc::Cluster>(wire);
    cl->add(*m);
  }
}

bool Rig::irq_pending() { return nics.at(0)->irq_asserted(); }

void Rig::serve_for(uint64_t ns) {
  uint64_t end = m->now_ns() + ns;
  while (m->now_ns() < end) {
    // A claim that is refused falls through to run_ns, so time moves on even with the line
    // asserted and the loop ends. Only the first controller's line is watched.
    if (irq_pending() && qarnd::chip::ClaimInterrupt()) qarnd::chip::ServiceInterrupts();
    else run_ns(100000);
  }
}

// Valid only for pointers into guest memory, such as those from the resident heap: the result is
// the distance from guest address 0.
uint32_t Rig::linear(const void* p) const {
  return uint32_t(static_cast<const uint8_t*>(p) - const_cast<vpc::Machine&>(*m).host_ptr(0));
}

// Takes the oldest free buffer, whose ownership passes to the caller until dli_transmit_done
// returns it. The bytes have to fit the descriptor's buffer, as no length is checked here.
qarnd::FrameDesc* Rig::frame_with(const Bytes& bytes) {
  if (free_list.empty()) throw std::runtime_error("no free buffer");
  qarnd::FrameDesc* f = free_list.front();
  free_list.erase(free_list.begin());
  f->dataOffset = 0;
  f->length = uint16_t(bytes.size());
  std::memcpy(qarnd::chip::hw::area(f), bytes.data(), bytes.size());
  return f;
}

}  // namespace chiptest

using chiptest::g_rig;

// ---- the platform as the chip layer sees it ----
namespace qarnd::chip::hw {
// The BIOS tick count at 0040:006C. It moves only while the guest runs, so a wait on it has to let
// time pass, through idle() or port accesses.
uint32_t bios_ticks() { return g_rig->m->rd32(0x46C); }
uint32_t phys(const void* p) { return g_rig->linear(p); }
uint8_t* area(const FrameDesc* f) { return g_rig->m->host_ptr(f->data.linear()); }
// Splits the address so that the offset stays below 16: linear 20018h becomes 2001:0008.
common::FarAddr far_of(void* p) {
  uint32_t lin = g_rig->linear(p);
  return common::FarAddr::of(uint16_t(lin >> 4), uint16_t(lin & 15));
}
common::FarAddr code_far(void (*)()) { return common::FarAddr::of(0xC000, 0x1234); }
// Guest physical and linear addresses are the same here, so the lock merely reports the range from
// start to top.
bool map_dma(void* start, void* top, uint32_t& phys, uint32_t& size) {
  if (g_rig->lock_fails) return false;
  phys = g_rig->linear(start);
  size = g_rig->linear(top) - phys;
  return true;
}
void unmap_dma() {}
uint16_t other_copy_io(uint8_t dli) { return dli ? g_rig->other_io : 0; }
void idle() { g_rig->run_ns(1'000'000); }
}  // namespace qarnd::chip::hw

// ---- the load road's heap ----
namespace qarnd {
// Rounds up and takes from the front; nothing is ever freed. With heap_next at 20005h and
// alignment 8 the block starts at 20008h. A request past the limit gives null and leaves heap_next
// as it was.
void* ResidentAllocAligned(uint16_t size, uint16_t alignment) {
  uint32_t a = (g_rig->heap_next + alignment - 1) / alignment * alignment;
  if (a + size > g_rig->heap_limit) return nullptr;
  g_rig->heap_next = a + size;
  return g_rig->m->host_ptr(a);
}
void* ResidentHeapTop() { return g_rig->m->host_ptr(g_rig->heap_next); }

// ---- load-time output ----
int FormatPrint(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = rt::vprintf(fmt, ap);
  va_end(ap);
  return n;
}

// ---- the DLI ----
void dli_receive(FrameDesc* f, uint8_t flags) {
  // The bytes are copied out before the buffer is reposted, since the controller may overwrite it
  // from then on.
  const uint8_t* a = chip::hw::area(f) + f->dataOffset;
  g_rig->received.push_back({chiptest::Bytes(a, a + f->length), flags});
  if (g_rig->on_receive) g_rig->on_receive();
  // A buffer that the ring does not want goes to the free list, so every descriptor keeps exactly
  // one owner.
  if (g_rig->repost && chip::WantsReceiveBuffer()) chip::PostReceiveBuffer(f);
  else g_rig->free_list.push_back(f);
}
void dli_transmit_done(FrameDesc* f) {
  g_rig->sent.push_back(f);
  g_rig->free_list.push_back(f);
}
void dli_interrupt_event(uint16_t ev) { g_rig->dli_events.push_back(ev); }
void dli_link_speed(uint32_t bps) { g_rig->speeds.push_back(bps); }
}  // namespace qarnd

// ---- the adapter's ISR frame and stack, interrupt hooking ----
extern "C" {
void qarnd_adapter_isr() {}
char qarnd_irq_stack_area[3 * 512];
}
namespace ndis::irq {
void hook(Hook& h, uint8_t irq, FarAddr handler, bool) {
  h.irq = irq;
  h.prev = handler;
  g_rig->hooked_irq = irq;
}
// The stop routine runs only once the vector is known to be ours, and a refusal leaves everything
// untouched.
bool unhook(Hook& h, FarAddr, void (*stop)()) {
  if (g_rig->vector_taken) return false;
  if (stop) stop();
  g_rig->hooked_irq = -1;
  h.irq = 0xFF;
  return true;
}
void eoi(uint8_t) { ++g_rig->eois; }
}  // namespace ndis::irq

// ---- the PCI BIOS over the rig's bus ----
namespace ndis::pci {
uint16_t find_device(uint16_t vendor, uint16_t device, uint16_t index) {
  for (unsigned d = 0; d < 32; ++d) {
    if (!g_rig->bus->find(0, uint8_t(d << 3))) continue;
    if (g_rig->bus->config_read(0, uint8_t(d << 3), 0, 2) != vendor) continue;
    if (g_rig->bus->config_read(0, uint8_t(d << 3), 2, 2) != device) continue;
    // Counts matches down to the wanted one. For index 1 with two equal controllers, device 5 uses
    // up the count and device 6 is returned as 30h.
    if (index-- == 0) return uint16_t(d << 3);
  }
  return kFail;
}
uint16_t find_class(uint32_t, uint16_t) { return kFail; }
// In all the accessors below, the high byte of the address is the bus and the low byte holds
// device and function.
uint16_t read8(uint16_t a, uint16_t reg, uint8_t& v) {
  v = uint8_t(g_rig->bus->config_read(uint8_t(a >> 8), uint8_t(a), reg, 1));
  return 0;
}
uint16_t read16(uint16_t a, uint16_t reg, uint16_t& v) {
  v = uint16_t(g_rig->bus->config_read(uint8_t(a >> 8), uint8_t(a), reg, 2));
  return 0;
}
uint16_t read32(uint16_t a, uint16_t reg, uint32_t& v) {
  v = g_rig->bus->config_read(uint8_t(a >> 8), uint8_t(a), reg, 4);
  return 0;
}
uint16_t write8(uint16_t a, uint16_t reg, uint8_t v) {
  g_rig->bus->config_write(uint8_t(a >> 8), uint8_t(a), reg, 1, v);
  return 0;
}
uint16_t write16(uint16_t a, uint16_t reg, uint16_t v) {
  g_rig->bus->config_write(uint8_t(a >> 8), uint8_t(a), reg, 2, v);
  return 0;
}
uint16_t write32(uint16_t a, uint16_t reg, uint32_t v) {
  g_rig->bus->config_write(uint8_t(a >> 8), uint8_t(a), reg, 4, v);
  return 0;
}
}  // namespace ndis::pci
