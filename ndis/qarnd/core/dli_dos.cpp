// The DLI's DOS side: the INT 7Ch frame's handler, far calls into the
// clients, and the INT 7Ch vector.
#include <common/devhdr.h>
#include <core/core.h>
#include <core/dli.h>
#include <rt/dos.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/regs.h>
#include <upper/state.h>
#include <upper/upper.h>

namespace qarnd::dli {
namespace {

// Far call into a client with interrupts off; answers its carry flag.
bool far_call_client(FarAddr fn, Regs& r) {
  rt::Regs x;
  x.eax = r.ax;
  x.ebx = r.bx;
  x.edx = r.dx;
  x.ecx = r.cx;
  x.es = r.es;
  rt::far_call(fn.to_u32(), x);
  rt::cli();  // a client may have enabled interrupts
  return x.cf();
}

// The driver's own upper edge, called by near call (dli.h).
Direct g_upper;

}  // namespace

FarAddr g_old_dli_vector;

bool dli_vector_ours() {
  rt::FarPtr v = rt::dos::get_vector(0x7C);
  return v.seg == rt::code_seg() && v.off == uint16_t(uintptr_t(&qarnd_dli_entry));
}

void restore_dli_vector() { rt::dos::set_vector(0x7C, rt::FarPtr(g_old_dli_vector.seg, g_old_dli_vector.off)); }

// Installs the glue (resident part of the load road's InitDli).
void install_glue() {
  set_invoker(far_call_client);
  g_upper.receiveFar = FarAddr::of(rt::code_seg(), uint16_t(uintptr_t(&upper_rx_callback)));
  g_upper.receive = upper::receive_callback;
  g_upper.feedback = upper::feedback_callback;
  g_upper.event = upper::event_callback;
  set_direct(&g_upper);
  set_vector_hooks(dli_vector_ours, restore_dli_vector);
}

}  // namespace qarnd::dli

// INT 7Ch (or PUSHF and a far call): interrupts off for the whole call;
// the IRET gives the caller its own flags back.
extern "C" int qarnd_dli_handler(rt::Frame* f) {
  rt::cli();
  qarnd::dli::Regs r;
  r.ax = f->ax;
  r.bx = f->bx;
  r.cx = f->cx;
  r.dx = f->dx;
  r.di = f->di;
  r.es = f->es;
  qarnd::dli::dispatch(r);
  f->ax = r.ax;
  f->bx = r.bx;
  f->cx = r.cx;
  f->dx = r.dx;
  f->di = r.di;
  f->es = r.es;
  return 0;
}

// Every request after INIT: the driver is not a character device anyone
// reads or writes.
extern "C" uint16_t dev_request(uint32_t) { return 0x8000 | common::DEV_ERR_NOT_READY; }
