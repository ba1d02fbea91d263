// The boot kernel.
#include "kv/bootmgr.h"
#include "kv/image.h"

namespace kv {

extern "C" {

__attribute__((section(".kvmain"))) void KernelMain() {}

}  // extern "C"

}  // namespace kv
