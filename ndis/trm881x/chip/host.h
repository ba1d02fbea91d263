// TRM881X chip layer in host builds: what stands in for the processor's
// time-stamp counter and the delay loop, set by the tests.
#pragma once
#include <stdint.h>

#include <rt/config.h>

#if !RT_DOS
namespace trm::host {
inline bool g_hasTsc = true;
inline uint32_t g_tsc = 0;
inline void (*g_delay)(uint32_t loops) = nullptr;
}  // namespace trm::host
#endif
