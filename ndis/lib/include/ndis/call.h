// Calling an NDIS entry or upcall in another module: the arguments are
// pushed in their declared order, the target is far-called, and it removes
// them itself (RETF n); the status comes back in AX.
//
// `args` is the argument block as the callee finds it above its return
// address, lowest address first: the common::*Args records of
// common/ndis.h (and common::ProtmanCallArgs) are in that form, so a
// caller fills one and passes it with its sizeof().
//
// The callee is to keep BP, SI, DI and DS and the interrupt flag; the call
// gives back EBX, ESI, EDI, EBP in full, DS, ES and DF clear whatever it
// does (BP excepted: it finds our stack through it), and puts our stack
// back where it was. FS and GS are not kept: our code loads FS before each
// far access and holds neither across a call. What the callee broke is
// counted, and we go on: a different number of bytes removed than
// argbytes in ndis_call_stack_faults, SI, DI or DS changed in
// ndis_call_register_faults, the interrupt flag changed in
// ndis_call_interrupt_faults. The interrupt flag stays as the callee left
// it.
#pragma once
#include <stdint.h>

#include <common/faraddr.h>

extern "C" {
uint16_t ndis_call(uint32_t target, const void* args, uint16_t argbytes);
extern uint16_t ndis_call_stack_faults;
extern uint16_t ndis_call_register_faults;
extern uint16_t ndis_call_interrupt_faults;
}

namespace ndis {
inline uint16_t call(common::FarAddr target, const void* args, uint16_t argbytes) {
  return ndis_call(target.to_u32(), args, argbytes);
}
template <class Args>
inline uint16_t call(common::FarAddr target, const Args& args) {
  return ndis_call(target.to_u32(), &args, uint16_t(sizeof(Args)));
}
}  // namespace ndis
