// Broken on purpose: the resident part of a driver calls an initialisation
// function and keeps a pointer to initialisation data, both gone after INIT.
#include <rt/start.h>
#include <stdint.h>

RT_INIT_DATA static char init_buffer[16] = "setup";
extern "C" RT_INIT uint16_t dev_init(uint32_t) { return 0; }
RT_INIT uint16_t setup_again() { return uint16_t(init_buffer[0]); }

char* keep = init_buffer;  // resident data -> initialisation data

extern "C" uint16_t dev_request(uint32_t) { return uint16_t(setup_again() + *keep); }  // resident code -> initialisation code
