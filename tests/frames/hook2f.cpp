// HOOK2F.COM: another resident program that hooks INT 2Fh after RESIDENT,
// counts the calls and passes every one on to the handler before it.
#include <rt/dos.h>
#include <rt/frame.h>
#include <rt/print.h>
#include <rt/start.h>

extern "C" {
void hook_2f();
rt::FarPtr old_2f;
}

namespace {
uint16_t seen_calls;
}

extern "C" int h_hook_2f(rt::Frame*) {
  ++seen_calls;
  return 1;
}

extern "C" RT_INIT int dos_main(char*) {
  old_2f = rt::dos::get_vector(0x2F);
  rt::dos::set_vector(0x2F, rt::FarPtr(rt::code_seg(), uint16_t(uintptr_t(hook_2f))));
  rt::dos::keep(0, uint16_t((uintptr_t(__break) + 15) >> 4));
}
