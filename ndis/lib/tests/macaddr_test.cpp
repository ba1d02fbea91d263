// The destination address classes a driver's receive filter and loop-back
// decision rely on.
#include <gtest/gtest.h>
#include <ndis/macaddr.h>

namespace {

struct Case {
  uint8_t addr[6];
  bool broadcast, group;
};

TEST(MacAddr, Classes) {
  const Case cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, true},    // broadcast
      {{0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, true, false},   // token-ring broadcast
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, false, true},   // one bit short of broadcast
      {{0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0xFE}, false, false},
      {{0xC0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, false, false},
      {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, true},   // group bit, not broadcast
      {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, false, true},   // IPv4 multicast
      {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, false, true},   // IPv6 multicast
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, false, false},  // a station
      {{0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, false, false},  // locally administered station
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.addr[0]) << ":" << int(c.addr[1]) << ":.."
                                      << int(c.addr[5]));
    EXPECT_EQ(ndis::macaddr::is_broadcast(c.addr), c.broadcast);
    EXPECT_EQ(ndis::macaddr::is_group(c.addr), c.group);
  }
}

}  // namespace
