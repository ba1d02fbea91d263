// The load-time segment of the fixture in load_seg_good.cpp.
#include <rt/start.h>
#include <stdint.h>

uint16_t resident_helper();
extern "C" uint16_t dev_request(uint32_t);
extern "C" uint16_t dev_init(uint32_t) {
  volatile uintptr_t vector = uintptr_t(&dev_request);  // a resident code address: allowed
  return uint16_t(resident_helper() + vector * 0);
}
