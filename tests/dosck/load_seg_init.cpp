// The load-time segment of the fixture in load_seg_main.cpp.
#include <rt/start.h>
#include <stdint.h>

uint16_t resident_helper();  // resident, deliberately not gated

uint16_t setup() { return 1; }
extern "C" uint16_t dev_init(uint32_t) { return uint16_t(setup() + resident_helper()); }  // no gate
