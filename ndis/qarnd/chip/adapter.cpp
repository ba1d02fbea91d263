// The adapter's resident side: the interrupt hook record, the frame
// buffers the load road carved (adapter_load.cpp), the interrupt handler's
// far address and the DLI's uninstall of the adapter.
#include <ndis/irq.h>
#include <ndis/pci.h>
#include <ndis/stack.h>
#include <rt/config.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <core/core.h>
#include <rt/regs.h>

#include "chip/ctx.h"
#include "core/core.h"

extern "C" {
ndis::irq::Hook qarnd_adapter_hook;
void qarnd_adapter_isr();
bool qarnd_adapter_irq_fast();  // frame_path.cpp
extern char qarnd_irq_stack_area[];
}

namespace qarnd::chip {

FrameDesc* g_frames;
uint16_t g_frameCount;
common::FarAddr isr_address() { return hw::code_far(&qarnd_adapter_isr); }

FrameDesc* frames() { return g_frames; }
uint16_t frame_count() { return g_frameCount; }

uint16_t UninstallAdapter() {
  if (!ndis::irq::unhook(qarnd_adapter_hook, isr_address(), &StopAdapter)) return 0x4AFF;
  hw::unmap_dma();
  return 0;
}

}  // namespace qarnd::chip

// The same for a caller with a register frame (none is needed).
extern "C" int qarnd_adapter_irq(rt::Frame*) { return qarnd_adapter_irq_fast(); }
