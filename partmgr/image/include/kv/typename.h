// The name of a partition type as the boot menu shows it (kernel code
// image): the system IDs 00h-FFh and the pseudo IDs 101h (floppy), 102h
// (saved ID lost) and 103h (cannot be booted now); any other value gets the
// unknown-ID text.
#pragma once
#include <stdint.h>

namespace kv {

extern "C" const char* PartTypeName(uint16_t id);

}  // namespace kv
