// FRAMES.COM (tiny model) and FRAMES.EXE (small model: code and data in
// different segments): installs one entry frame of each kind and stays
// resident, so that the test can enter every frame from outside with
// registers, stack and flags of its choosing (see frames_test.cpp).
//
// The handlers record what they saw and answer in a fixed way:
//   INT 60h  EAX = ~EAX, EBX + 1, CF and ZF flipped; with AH = 02h it first
//            calls INT 63h (a nested entry on our own stack), with AH = 03h
//            INT 64h (the test's service, which enters fe_up again from
//            another stack)
//   INT 61h  AH = 01h: EDX = 600DF00Dh; anything else goes to the old vector
//   INT 63h  nothing
//   INT 0Dh  (IRQ 5) notes where it came in, end of interrupt to the 8259
//   fe_args  RETF 6: EAX = the first 4 argument bytes, DX = the last 2, ZF set
//   fe_up    ECX and EDX swapped, CF clear; with AH = 03h it first calls
//            INT 64h, as INT 60h does
//   strategy keeps ES:BX; interrupt writes 0100h | command into the
//            request's status word
#include <rt/dos.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/print.h>
#include <rt/start.h>

#include "probe_layout.h"

extern "C" {
void isr_plain();
void isr_chain();
void isr_nested();
void isr_irq();
void fe_args();
void fe_up();
void dev_strategy();
void dev_interrupt();
extern rt::FrameStack rt_stack;
extern char rt_stack_area[];
extern char rt_stack_slice[];  // an absolute symbol: its address is the size
rt::FarPtr old_61;
}

namespace {

probe::Seen seen[probe::kKinds];
probe::Info info;
rt::FarPtr request;
int up_depth;

void record(probe::Kind k, const rt::Frame* f) {
  probe::Seen& s = seen[k];
  ++s.count;
  asm volatile("movw %%cs, %0" : "=m"(s.cs));
  asm volatile("movw %%ds, %0" : "=m"(s.ds));
  asm volatile("movw %%es, %0" : "=m"(s.es));
  asm volatile("movw %%ss, %0" : "=m"(s.ss));
  asm volatile("movl %%esp, %0" : "=m"(s.esp));
  s.flags_now = rt::save_flags();
  s.rec = *f;
}

void call_back_in() {
  rt::Regs r;
  r.ah = 0x03;
  rt::intr<0x64>(r);
}

}  // namespace

extern "C" int h_plain(rt::Frame* f) {
  record(probe::kPlain, f);
  if (f->ah == 0x02) {
    rt::Regs r;
    rt::intr<0x63>(r);
  }
  if (f->ah == 0x03) call_back_in();
  f->eax = ~f->eax;
  f->ebx += 1;
  f->flags ^= rt::flags::CF | rt::flags::ZF;
  return 0;
}

extern "C" int h_chain(rt::Frame* f) {
  if (f->ah != 0x01) return 1;
  record(probe::kChain, f);
  f->edx = 0x600DF00D;
  return 0;
}

extern "C" int h_nested(rt::Frame* f) {
  record(probe::kNested, f);
  return 0;
}

extern "C" int h_irq(rt::Frame* f) {
  record(probe::kIrq, f);
  // Where the interrupt came in: the IRET image's IP and CS.
  uint32_t ret = rt::far_read32(f->caller_frame());
  for (int i = 0; i < 4; ++i) seen[probe::kIrq].args[i] = uint8_t(ret >> (8 * i));
  rt::outb(0x20, 0x20);
  return 0;
}

extern "C" void h_args(rt::Frame* f, const void* args) {
  record(probe::kArgs, f);
  const uint8_t* a = static_cast<const uint8_t*>(args);
  for (int i = 0; i < 6; ++i) seen[probe::kArgs].args[i] = a[i];
  f->eax = uint32_t(a[0]) | uint32_t(a[1]) << 8 | uint32_t(a[2]) << 16 | uint32_t(a[3]) << 24;
  f->dx = uint16_t(a[4] | a[5] << 8);
  f->set_zf(true);
}

extern "C" void h_up(rt::Frame* f, const void*) {
  ++up_depth;
  record(up_depth == 1 ? probe::kUp1 : probe::kUp2, f);
  if (f->ah == 0x03) call_back_in();
  uint32_t c = f->ecx;
  f->ecx = f->edx;
  f->edx = c;
  f->set_cf(false);
  --up_depth;
}

extern "C" void h_strategy(rt::Frame* f, const void*) {
  record(probe::kStrategy, f);
  request = rt::FarPtr(f->es, f->bx);
}

extern "C" void h_interrupt(rt::Frame* f, const void*) {
  record(probe::kInterrupt, f);
  uint8_t cmd = rt::far_read8(request + 2);
  rt::far_write16(request + 3, uint16_t(0x0100 | cmd));
}

RT_INIT static void install() {
  uint16_t cs = rt::code_seg();
  info.code_seg = cs;
  info.magic[0] = 'F';
  info.magic[1] = 'R';
  info.magic[2] = 'M';
  info.magic[3] = 'S';
  void (*entries[probe::kKinds])() = {isr_plain, isr_chain, isr_nested, isr_irq, fe_args,
                                      fe_up,     fe_up,     dev_strategy, dev_interrupt};
  for (int i = 0; i < probe::kKinds; ++i) info.entry[i] = uint16_t(uintptr_t(entries[i]));
  info.seen = uint16_t(uintptr_t(seen));
  info.stack = uint16_t(uintptr_t(&rt_stack));
  info.stack_area = uint16_t(uintptr_t(rt_stack_area));
  info.stack_slice = uint16_t(uintptr_t(rt_stack_slice));
  info.levels = 2;

  old_61 = rt::dos::get_vector(0x61);
  rt::dos::set_vector(0x60, rt::FarPtr(cs, uint16_t(uintptr_t(isr_plain))));
  rt::dos::set_vector(0x61, rt::FarPtr(cs, uint16_t(uintptr_t(isr_chain))));
  rt::dos::set_vector(0x63, rt::FarPtr(cs, uint16_t(uintptr_t(isr_nested))));
  rt::dos::set_vector(0x0D, rt::FarPtr(cs, uint16_t(uintptr_t(isr_irq))));
  rt::dos::set_vector(0x66, rt::far_of(&info));
  rt::outb(0x21, rt::inb(0x21) & ~0x20);  // IRQ 5 on
}

extern "C" RT_INIT int dos_main(char*) {
  install();
#ifdef PROBE_EXE
  // Everything from the PSP to the top of the data segment's stack.
  uint16_t paras = uint16_t(rt::data_seg() - _rt_psp + ((uintptr_t(__stack_top) + 15) >> 4));
#else
  uint16_t paras = uint16_t((uintptr_t(__break) + 15) >> 4);
#endif
  rt::printf("frames resident: %u paragraphs\n", paras);
  rt::dos::keep(0, paras);
}
