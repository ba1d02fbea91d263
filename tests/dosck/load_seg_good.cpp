// A driver with a load-time segment, used as it should be: the start-up
// calls dev_init through its gate, the load-time code calls the resident
// part through a gate and takes a resident code address for a vector.
#include <rt/start.h>
#include <stdint.h>

uint16_t resident_helper() { return 7; }
extern "C" uint16_t dev_request(uint32_t) { return resident_helper(); }
