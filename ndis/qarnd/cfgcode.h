// Section markers of the load-time configuration code (keywords, messages):
// the driver builds it into its initialisation part (QARND_CFG_INIT);
// elsewhere it is ordinary code.
#pragma once
#if QARND_CFG_INIT
#include <rt/config.h>
// One section a function, so that the link drops the unused ones.
#define QARND_CFG_CODE(name) __attribute__((section(".rtinit.text." #name)))
#define QARND_CFG_RODATA RT_INIT_RODATA
#else
#define QARND_CFG_CODE(name)
#define QARND_CFG_RODATA
#endif
