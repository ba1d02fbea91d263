// The 802.3 media-specific statistics table (common::MediaStat8023, which
// MssM8Sp of MACSpecStat points to) and the counter helpers a driver uses
// to keep it. Every counter is a 32-bit count that wraps at 2^32.
//
//   common::MediaStat8023 m8;                  // resident, static
//   ndis::stat8023::init(m8);                  // size 64, version 1, all 0
//   ndis::stat8023::add(m8, common::M8023::LateCollisions, chipCount);
//   ndis::stat8023::clear(m8);                 // ClearStatistics
//
// A driver of the short form (60 bytes, the last counter absent) passes
// common::MEDIASTAT8023_SHORT_SIZE to init; clear and add then leave the
// absent counter alone.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/ndis.h>

namespace ndis::stat8023 {

constexpr uint16_t kVersion = 1;
constexpr uint16_t kSize = sizeof(common::MediaStat8023);  // 64

// Counters the table holds for its size word (15, or 14 in the short form).
inline unsigned counters(const common::MediaStat8023& m) {
  unsigned n = m.Size >= 4 ? (m.Size - 4u) / 4u : 0u;
  return n > common::M8023::Count ? common::M8023::Count : n;
}

inline void clear(common::MediaStat8023& m) {
  for (unsigned i = 0, n = counters(m); i < n; ++i) m.Counter[i] = 0;
}

inline void init(common::MediaStat8023& m, uint16_t size = kSize) {
  m.Size = size;
  m.Version = kVersion;
  for (unsigned i = 0; i < common::M8023::Count; ++i) m.Counter[i] = 0;
}

// Adds v to counter `index` (wrapping); an index the table does not hold
// is ignored.
inline void add(common::MediaStat8023& m, unsigned index, uint32_t v) {
  if (index < counters(m)) m.Counter[index] += v;
}

// Zeroes the 20 counters of MACSpecStat (MssFR .. MssSFHW).
inline void clear_counters(common::MACSpecStat& s) {
  uint8_t* c = reinterpret_cast<uint8_t*>(&s) + offsetof(common::MACSpecStat, MssFR);
  for (unsigned i = 0; i < 20 * 4; ++i) c[i] = 0;
}

}  // namespace ndis::stat8023
