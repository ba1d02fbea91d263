// The tables an 802.3 MAC driver keeps for the protocol manager and its
// protocol, in one resident block: common characteristics, the MAC's
// specific characteristics, its upper dispatch, its specific statistics,
// the 802.3 media statistics and the multicast list of N addresses.
#pragma once

#include <stdint.h>

#include <common/ndis.h>

namespace ndis {

template <uint16_t N>
struct MacTables {
  common::CommChar cc;
  common::MACSpecChar msc;
  common::MACUprDisp mud;
  common::MACSpecStat mss;
  common::MediaStat8023 m8;
  common::MCastBuf<N> mcb;
};

}  // namespace ndis
