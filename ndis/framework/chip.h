// What a chip layer gives the framework (one chip layer is linked into each
// driver: velquar.cpp into VQGBND.DOS, ne2000.cpp into PORVD.DOS).
// Registers are reached only through rt/io.h on g.ioBase, so host tests run
// a chip layer against a fake device behind rt::set_port_hooks.
#pragma once
#include <stdint.h>

#include <common/ndis.h>

#include "framework/fw.h"

namespace fw::chip {

extern const Variant kVariant;

// Bind, before the adapter interrupt is hooked: answers 0, or the NDIS
// status that refuses the Bind (the driver stays unbound).
uint16_t BeforeBind();
// Bind, after the interrupt is hooked (the chip may not yet raise it).
void AfterHook();
// Bind, once the protocol's upcalls are kept and MssStatus says bound.
void StartAtBind();

uint16_t SetStationAddress(const uint8_t addr[6]);
// The filter (bits 0-2) is valid; the previous one is t.mss.MssFilter.
void ApplyPacketFilter(uint16_t filter);
void ProgramMulticastHash();
uint16_t UpdateStatistics();
// The Interrupt request (the framework has set g.interruptPending).
void InterruptRequest(uint16_t protId);

uint16_t TransmitChain(const common::TransmitChainArgs& a);
uint16_t TransferData(const common::TransferDataArgs& a);

// The adapter interrupt: answers true to pass it on to the previous
// handler (not ours, or a nested entry), false to return from it.
bool AdapterIsr();
// The INT 1Ch tick (before the previous handler is called).
void TimerTick();

}  // namespace fw::chip
