// LIBPROBE.COM: the driver library's platform calls run in the bench.
//   LIBPROBE PCI     PCI BIOS wrappers against a test device
//   LIBPROBE VDS     VDS presence, lock and unlock
//   LIBPROBE IRQ     hooking, sharing and unhooking interrupt lines
//   LIBPROBE TIMER   the timer hook: previous handler first, then the work
//   LIBPROBE CALL    far calls with callee-removed arguments
//   LIBPROBE ROUGH   far calls into callees that break what they may
//   LIBPROBE FAST    the lean entry and interrupt frames
#include <ndis/call.h>
#include <ndis/irq.h>
#include <ndis/pci.h>
#include <ndis/timer.h>
#include <ndis/vds.h>
#include <rt/cmdline.h>
#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/print.h>
#include <rt/start.h>

// Runs the probe named on the command line and prints what it saw; the text is the result, since
// each probe returns 0 whatever it finds. The probes hand code addresses to the library, which
// calls or hooks them. The handlers near the end check their arguments or spoil a register on
// purpose, and report through the frame or through globals such as irqs, works and fastCalls. The
// probes that change vectors, interrupt masks or the private stack's top put them back before they
// return.
extern "C" uint16_t probe_foreign_calls;
extern "C" uint16_t probe_alias_faults, probe_alias_cf;
extern "C" common::FarAddr probe_fast_prev;
extern "C" rt::FrameStack probe_fast_stack;
extern "C" char probe_fast_stack_area[], probe_fast_xmit[], probe_fast_isr[];
extern "C" uint16_t probe_alias_call(uint32_t target, uint16_t asInterrupt);
extern "C" ndis::irq::Hook probe_hook;
// Code labels, declared as arrays so that the bare name gives the address; nothing here reads them
// as data.
extern "C" char probe_isr[], probe_tick_isr[], probe_entry6[], probe_entry4[], probe_xmit[], probe_foreign[], probe_clobber_si[],
    probe_clobber_di[], probe_clobber_ds[], probe_clobber_if[];
extern "C" char probe_rough0[], probe_rough2[], probe_rough4[], probe_rough5[], probe_rough6[], probe_rough7[],
    probe_rough16[];
extern "C" uint16_t probe_rough_call(uint32_t target, uint16_t argbytes);

namespace {

using common::FarAddr;
// Pairs the near offset with the running code segment, since the library takes far addresses.
FarAddr code(const void* p) { return FarAddr::of(rt::code_seg(), uint16_t(uintptr_t(p))); }

int pci() {
  uint16_t a = ndis::pci::find_device(0xF00D, 0x1234, 0);
  rt::printf("find %04X, second %04X, other %04X\n", a, ndis::pci::find_device(0xF00D, 0x1234, 1),
             ndis::pci::find_device(0xF00D, 0x9999, 0));
  uint16_t ven = 0, dev = 0, cmd = 0;
  uint8_t rev = 0, line = 0;
  uint32_t bar = 0, cls = 0;
  // The results are ORed together, so r is 0 only when all six reads succeeded.
  uint16_t r = ndis::pci::read16(a, 0x00, ven) | ndis::pci::read16(a, 0x02, dev) | ndis::pci::read8(a, 0x08, rev) |
               ndis::pci::read32(a, 0x10, bar) | ndis::pci::read32(a, 0x08, cls) | ndis::pci::read8(a, 0x3C, line);
  // Register 08h holds the revision in its low byte and the class code above it, hence the shift
  // by 8.
  rt::printf("read %04X: %04X:%04X rev %02X class %06lX bar0 io %d irq %u\n", r, ven, dev, rev,
             (unsigned long)(cls >> 8), int(bar & 1), line);
  // Bits 0 and 2 of the command register: I/O space and bus mastering.
  r = ndis::pci::write16(a, 0x04, 0x0005);
  ndis::pci::read16(a, 0x04, cmd);
  rt::printf("write16 %04X: command %04X\n", r, cmd);
  r = ndis::pci::write8(a, 0x0D, 0x40);
  uint8_t lat = 0;
  ndis::pci::read8(a, 0x0D, lat);
  rt::printf("write8 %04X: latency %02X\n", r, lat);
  // A marker value: read16 stores only on success, so 5555h afterwards shows that v was not
  // touched.
  uint16_t v = 0x5555;
  r = ndis::pci::read16(a, 0x01, v);  // an odd register for a word: the BIOS refuses
  rt::printf("refused: %04X, value kept %d\n", r, v == 0x5555);
  return 0;
}

uint8_t dmaBuffer[256];

int vds() {
  bool present = ndis::vds::present();
  rt::printf("present %d\n", present);
  if (!present) return 0;
  ndis::vds::Dds d;
  rt::FarPtr p = rt::far_of(dmaBuffer);
  uint16_t r = ndis::vds::lock(d, p.seg, p.off, sizeof dmaBuffer);
  // The difference is 0 where memory is mapped one to one; a memory manager that placed the buffer
  // elsewhere shows as another value.
  rt::printf("lock %04X, size %lu, physical - linear %08lX\n", r, (unsigned long)d.RegionSize,
             (unsigned long)(d.Physical - ndis::vds::physical(p.seg, p.off)));
  r = ndis::vds::unlock(d);
  // The second unlock names a region already released, to show what VDS answers then.
  rt::printf("unlock %04X, again %04X\n", r, ndis::vds::unlock(d));
  return 0;
}

// Volatile because an interrupt handler changes it behind the compiler's back.
volatile unsigned irqs;
}  // namespace
ndis::irq::Hook probe_hook;
namespace {

void show(const char* what, const ndis::irq::Hook& h) {
  rt::FarPtr v = rt::dos::get_vector(h.vector);
  rt::printf("%s: irq %u vector %02X port %02X bit %02X shared %u ours %d masks %02X %02X\n", what, h.irq, h.vector,
             h.maskPort, h.maskBit, h.shared, v.seg == rt::code_seg() && v.off == uint16_t(uintptr_t(probe_isr)),
             rt::inb(0x21), rt::inb(0xA1));
}

int irq() {
  // The masks are saved for the end of the probe, then all lines are closed, so that each bit seen
  // open later was opened by hook or by the probe itself.
  const uint8_t m21 = rt::inb(0x21), mA1 = rt::inb(0xA1);
  rt::outb(0x21, 0xFF);
  rt::outb(0xA1, 0xFF);
  const FarAddr isr = code(probe_isr);
  // IRQ 2 is the cascade: hooked as IRQ 9.
  ndis::irq::Hook& h = probe_hook;
  // IRQ 9 is on vector 71h: 9 - 8 + 70h.
  rt::FarPtr before = rt::dos::get_vector(0x71);
  ndis::irq::hook(h, 2, isr, true);
  show("irq 2", h);
  bool ok = ndis::irq::unhook(h, isr);
  rt::FarPtr after = rt::dos::get_vector(0x71);
  // unhook leaves the mask of IRQ 9 alone, so from FFh FFh the masks go to FBh FDh in hook and
  // stay there.
  rt::printf("unhook %d, vector back %d, masks %02X %02X\n", ok, after == before, rt::inb(0x21), rt::inb(0xA1));

  // A line another program already serves from its own memory: shared.
  rt::outb(0xA1, uint8_t(0xFF & ~0x04));
  rt::FarPtr bios = rt::dos::get_vector(0x72);
  rt::dos::set_vector(0x72, rt::FarPtr(rt::code_seg(), uint16_t(uintptr_t(probe_foreign))));
  ndis::irq::hook(h, 10, isr, true);
  show("irq 10, owner in a program", h);
  // A software interrupt goes through the vector whatever the masks say, so no device is needed.
  asm volatile("int $0x72" ::: "memory");
  rt::printf("interrupt: ours %u, chained to the owner %u\n", irqs, probe_foreign_calls);
  ok = ndis::irq::unhook(h, isr);
  rt::printf("unhook %d, masks %02X %02X (the line stays open)\n", ok, rt::inb(0x21), rt::inb(0xA1));
  // The same line whose vector is the BIOS's: not shared.
  rt::dos::set_vector(0x72, bios);
  // The shared unhook left the line's mask bit open, so hook first takes it as shared again; only
  // the owner test can clear that.
  ndis::irq::hook(h, 10, isr, true);
  show("irq 10, vector in the BIOS", h);
  asm volatile("int $0x72" ::: "memory");
  // probe_irq passes an interrupt on only while shared is set, so the first count rises here and
  // the second stays.
  rt::printf("interrupt: ours %u, chained to the owner %u\n", irqs, probe_foreign_calls);
  // Another program hooks the vector after us: unhooking is refused.
  rt::dos::set_vector(0x72, rt::FarPtr(rt::code_seg(), uint16_t(uintptr_t(probe_foreign))));
  ok = ndis::irq::unhook(h, isr);
  rt::printf("unhook after another hook %d, masks %02X %02X\n", ok, rt::inb(0x21), rt::inb(0xA1));
  // The refused unhook changed nothing, so the vector has to be put back by hand.
  rt::dos::set_vector(0x72, bios);
  // A line of the master controller.
  ndis::irq::hook(h, 5, isr, false);
  show("irq 5", h);
  ndis::irq::unhook(h, isr);
  rt::outb(0x21, m21);
  rt::outb(0xA1, mA1);
  return 0;
}

ndis::timer::Hook tick;
volatile unsigned works;
volatile uint32_t ticksAtWork[2];

void work() {
  // Reads the BIOS tick count at the moment the work runs. The test keeps the index inside the
  // array if further ticks arrive.
  if (works < 2) ticksAtWork[works] = rt::far_read32(rt::FarPtr(0x40, 0x6C));
  works = works + 1;
}

int timer() {
  rt::FarPtr old = rt::dos::get_vector(0x08);
  // With interrupts off no tick can fall between the hook and the reading of start; otherwise
  // start might already include the first tick.
  rt::cli();
  ndis::timer::hook(tick, 0x08, code(probe_tick_isr));
  uint32_t start = rt::far_read32(rt::FarPtr(0x40, 0x6C));
  rt::sti();
  // The spin limit ends the wait if no ticks come, and the empty asm keeps the compiler from
  // dropping the loop.
  for (uint32_t spin = 0; works < 2 && spin < 50000000; ++spin) asm volatile("" ::: "memory");
  // Put back before printing, so that works no longer changes while it is read.
  rt::dos::set_vector(0x08, old);
  rt::printf("works %u, each after the BIOS counted its tick %d\n", works >= 2 ? 2u : works,
             works >= 2 && ticksAtWork[0] == start + 1 && ticksAtWork[1] == start + 2);
  return 0;
}

}  // namespace
// Packed, because the block is passed as the callee's stack arguments: three words, 6 bytes.
struct __attribute__((packed)) Args6 {
  uint16_t a, b, c;
};
// Packed so that the far address follows ds without a gap: 2 + 4 + 2 + 2 = 10 bytes.
struct __attribute__((packed)) Args10 {
  uint16_t ds;
  FarAddr desc;
  uint16_t handle, prot;
};
namespace {

int call() {
  Args6 a{1, 2, 3};
  uint16_t r = ndis::call(code(probe_entry6), a);
  rt::printf("6 of 6: %04X, faults %u\n", r, ndis_call_stack_faults);
  r = ndis::call(code(probe_entry4), a);  // removes only 4 of the 6 bytes
  rt::printf("4 of 6: %04X, faults %u\n", r, ndis_call_stack_faults);
  // Each word has its own value, so a swapped or shifted argument cannot go unnoticed.
  Args10 x{0x1111, FarAddr::of(0x2222, 0x3333), 0x4444, 0x5555};
  r = ndis::call(code(probe_xmit), x);
  rt::printf("TransmitChain frame: %04X, faults %u\n", r, ndis_call_stack_faults);
  // The fault counters are not cleared between these calls, so what counts is the rise from one
  // printed line to the next.
  ndis::call(code(probe_clobber_si), a);
  rt::printf("SI changed: register faults %u, interrupt faults %u\n", ndis_call_register_faults,
             ndis_call_interrupt_faults);
  ndis::call(code(probe_clobber_di), a);
  rt::printf("DI changed: register faults %u\n", ndis_call_register_faults);
  ndis::call(code(probe_clobber_ds), a);
  rt::printf("DS changed: register faults %u\n", ndis_call_register_faults);
  ndis::call(code(probe_clobber_if), a);
  rt::printf("IF changed: register faults %u, interrupt faults %u\n", ndis_call_register_faults,
             ndis_call_interrupt_faults);
  rt::printf("stack faults %u\n", ndis_call_stack_faults);
  return 0;
}

// ndis_call against callees that keep only what they promise, for
// argument blocks of every length class (dwords, a word, an odd byte).
int rough() {
  static const struct {
    const char* entry;
    uint16_t argbytes;
  } cases[] = {{probe_rough0, 0}, {probe_rough2, 2}, {probe_rough4, 4},  {probe_rough5, 5},
               {probe_rough6, 6}, {probe_rough7, 7}, {probe_rough16, 16}};
  for (const auto& c : cases) {
    const uint16_t r = probe_rough_call(code(c.entry).to_u32(), c.argbytes);
    rt::printf("%u bytes: %u in place, kept faults %u, call faults %u %u %u\n", c.argbytes, r, probe_alias_faults,
               ndis_call_stack_faults, ndis_call_register_faults, ndis_call_interrupt_faults);
  }
  return 0;
}

// What the lean frames' handlers saw: calls, and whether they ran on the
// private stack (SS ours, SP inside its area).
volatile unsigned fastCalls;
volatile bool fastOnPrivate, fastChain;

void note_stack() {
  uint16_t ss, sp;
  // SS and SP are read inside the handler itself, as they tell which stack it was given.
  asm volatile("movw %%ss, %0\n\tmovw %%sp, %1" : "=r"(ss), "=r"(sp));
  const uint16_t area = uint16_t(uintptr_t(probe_fast_stack_area));
  // The stack grows down, so SP may equal the area's end, 512 bytes up, when nothing has been
  // pushed.
  fastOnPrivate = ss == rt::data_seg() && sp > area && sp <= area + 512;
  fastCalls = fastCalls + 1;
}

int fast() {
  // The segment is known only once the program is loaded, so it is filled in at run time.
  probe_fast_prev.seg = rt::code_seg();
  const uint32_t xmit = code(probe_fast_xmit).to_u32(), isr = code(probe_fast_isr).to_u32();
  // From another program's stack: the private stack, everything kept.
  uint16_t r = probe_alias_call(xmit, 0);
  rt::printf("entry %04X, faults %u, private stack %d, CF %u\n", r, probe_alias_faults, fastOnPrivate, probe_alias_cf);
  // From our own stack: it stays there.
  Args10 x{0x1111, FarAddr::of(0x2222, 0x3333), 0x4444, 0x5555};
  r = ndis::call(code(probe_fast_xmit), x);
  rt::printf("nested entry %04X, private stack %d, call faults %u %u %u\n", r, fastOnPrivate, ndis_call_stack_faults,
             ndis_call_register_faults, ndis_call_interrupt_faults);
  // The interrupt, served and returned from, then passed on.
  fastChain = false;
  // The second argument 1 asks for a call as an interrupt; 0 above asks for a plain far call.
  probe_alias_call(isr, 1);
  rt::printf("interrupt: faults %u, private stack %d, passed on %u\n", probe_alias_faults, fastOnPrivate,
             probe_foreign_calls);
  fastChain = true;
  probe_alias_call(isr, 1);
  rt::printf("interrupt passed on: faults %u, passed on %u\n", probe_alias_faults, probe_foreign_calls);
  // No free level: turned away, counted, the handler not called.
  const unsigned calls = fastCalls;
  const uint16_t top = probe_fast_stack.top;
  // Puts top below the floor, so that the next entry finds no level to take. The old value is kept
  // and restored below, as the stack is of no use until then.
  probe_fast_stack.top = uint16_t(probe_fast_stack.floor - 2);
  r = probe_alias_call(xmit, 0);
  rt::printf("full: entry %04X, CF %u, faults %u, ", r, probe_alias_cf, probe_alias_faults);
  // With the handler's answer set to false, a rise in the passed-on count cannot come from the
  // handler.
  fastChain = false;
  probe_alias_call(isr, 1);
  rt::printf("interrupt faults %u, passed on %u, handler calls %u, turned away %u\n", probe_alias_faults,
             probe_foreign_calls, fastCalls - calls, probe_fast_stack.refused);
  probe_fast_stack.top = top;
  return 0;
}

}  // namespace

// Answers 0042h only when all five words arrived in their places, else 00FFh.
extern "C" uint16_t probe_fast10(const Args10* a) {
  note_stack();
  return (a->ds == 0x1111 && a->desc.seg == 0x2222 && a->desc.off == 0x3333 && a->handle == 0x4444 &&
          a->prot == 0x5555)
             ? 0x0042
             : 0x00FF;
}

// True asks for the interrupt to be passed on to the previous handler, false ends it here.
extern "C" bool probe_fast_irq() {
  note_stack();
  return fastChain;
}

extern "C" int probe_irq(rt::Frame*) {
  irqs = irqs + 1;
  return probe_hook.shared ? 1 : 0;  // on to the line's previous owner
}

extern "C" int probe_tick(rt::Frame*) {
  ndis::timer::tick(tick, work);
  // tick has already called the previous handler, so asking for it again here would count the tick
  // twice.
  return 0;
}

// Gives each argument its own decimal digit: 1, 2, 3 makes 123, printed as 007B.
extern "C" void probe_far(rt::Frame* f, const Args6* a) { f->ax = uint16_t(a->a * 100 + a->b * 10 + a->c); }
extern "C" void probe_far_si(rt::Frame* f, const Args6*) {
  // Changes the saved register in the frame, so the caller sees another SI on return, which
  // ndis::call is to count as a register fault.
  f->si = uint16_t(f->si + 1);
  f->ax = 0;
}
extern "C" void probe_far_di(rt::Frame* f, const Args6*) {
  f->di = uint16_t(f->di - 2);
  f->ax = 0;
}
extern "C" void probe_far_ds(rt::Frame* f, const Args6*) {
  f->ds = uint16_t(f->ds + 1);
  f->ax = 0;
}
extern "C" void probe_far_if(rt::Frame* f, const Args6*) {
  // Flips bit 9, the interrupt flag, in the flags that the caller gets back.
  f->flags ^= 0x0200;
  f->ax = 0;
}
// Uses only the first two words, so 1, 2 makes 12, printed as 000C.
extern "C" void probe_far4(rt::Frame* f, const Args6* a) { f->ax = uint16_t(a->a * 10 + a->b); }

extern "C" void probe_far10(rt::Frame* f, const Args10* a) {
  f->ax = (a->ds == 0x1111 && a->desc.seg == 0x2222 && a->desc.off == 0x3333 && a->handle == 0x4444 &&
           a->prot == 0x5555)
              ? 0
              : 0xFF;
}

extern "C" int dos_main(char* tail) {
  char* argv[2];
  int argc = rt::split_args(tail, argv, 2);
  // No word at all ends with exit code 1, as does an unknown one below.
  if (argc < 1) return 1;
  if (rt::str_icmp(argv[0], "PCI") == 0) return pci();
  if (rt::str_icmp(argv[0], "VDS") == 0) return vds();
  if (rt::str_icmp(argv[0], "IRQ") == 0) return irq();
  if (rt::str_icmp(argv[0], "TIMER") == 0) return timer();
  if (rt::str_icmp(argv[0], "CALL") == 0) return call();
  if (rt::str_icmp(argv[0], "FAST") == 0) return fast();
  if (rt::str_icmp(argv[0], "ROUGH") == 0) return rough();
  return 1;
}
