// The shipped driver carries no program for the receive processor: an
// older-class controller runs with host rings.
#include "chip/chip.h"

namespace trm {
const uint8_t* const g_firmwareImage = nullptr;
}  // namespace trm
