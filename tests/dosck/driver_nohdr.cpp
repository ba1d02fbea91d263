// Broken on purpose: a driver without a device header.
#include <stdint.h>
extern "C" uint16_t dev_init(uint32_t) { return 0; }
extern "C" uint16_t dev_request(uint32_t) { return 0; }
