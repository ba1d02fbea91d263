// Broken on purpose: a driver with a load-time segment whose resident part
// calls a function of that segment through its gate (gone after INIT), and
// whose load-time code jumps into the resident part without a gate.
#include <rt/start.h>
#include <stdint.h>

uint16_t setup();           // in the load-time segment, gated
uint16_t resident_helper() { return 7; }

extern "C" uint16_t dev_request(uint32_t) { return setup(); }  // resident code -> load-time code
