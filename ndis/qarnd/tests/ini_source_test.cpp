// The keyword settings read from a protocol manager's PROTOCOL.INI image
// through ndis/lib's walker (the image laid out in the host's stand-in for
// the first megabyte, the way the protocol manager lays it out).
#include <gtest/gtest.h>
#include <qarnd/ini_source.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kSeg = 0x5000;

uint8_t* mem(uint16_t off) { return rt::host_memory() + (uint32_t(kSeg) << 4) + off; }
void put16(uint16_t off, uint16_t v) { std::memcpy(mem(off), &v, 2); }
void put_far(uint16_t off, uint16_t target) {
  put16(off, target);
  put16(uint16_t(off + 2), kSeg);
}

// One section at kSeg:0 with its keyword lines (each with at most one value).
struct Line {
  const char* name;
  int type;  // -1 none, 0 number, 1 string
  uint32_t number;
  const char* str;
};

ndis::FarAddr lay_out(const char* section, const std::vector<Line>& lines) {
  std::memset(mem(0), 0, 0x4000);
  std::strncpy(reinterpret_cast<char*>(mem(8)), section, 15);
  uint16_t top = 24, last = 0;
  for (const Line& l : lines) {
    uint16_t k = top;
    if (last) {
      put_far(last, k);
      put_far(uint16_t(k + 4), last);
    }
    std::strncpy(reinterpret_cast<char*>(mem(uint16_t(k + 8))), l.name, 16);
    top = uint16_t(k + 26);
    if (l.type == 0) {
      put16(uint16_t(k + 24), 1);
      put16(top, 0);
      put16(uint16_t(top + 2), 4);
      std::memcpy(mem(uint16_t(top + 4)), &l.number, 4);
      top = uint16_t(top + 8);
    } else if (l.type == 1) {
      uint16_t len = uint16_t(std::strlen(l.str) + 1);
      put16(uint16_t(k + 24), 1);
      put16(top, 1);
      put16(uint16_t(top + 2), len);
      std::memcpy(mem(uint16_t(top + 4)), l.str, len);
      top = uint16_t(top + 4 + len);
    }
    last = k;
  }
  return ndis::FarAddr::of(kSeg, 0);
}

TEST(QarndIniSource, SettingsFromImage) {
  ndis::FarAddr mod = lay_out("QARND_NIF", {
                                               {"DRIVERNAME", 1, 0, "qarnd$"},
                                               {"NETADDRESS", 1, 0, "0000C0123456"},
                                               {"FIX", 0, 3, nullptr},
                                               {"RECEIVE BUFFERS", 0, 3, nullptr},
                                               {"CONTYPE", 1, 0, "auto"},
                                               {"CHECK_LINK", -1, 0, nullptr},
                                               {"TOPOLOGY", 1, 0, "ETHERNET"},
                                               {"CONTYPE", 1, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ"},
                                           });
  ASSERT_FALSE(ndis::ini_find_driver_section(mod, "QARND$").is_null());
  qarnd::Config c;
  std::vector<std::string> msgs;
  c.say = [](void* ctx, unsigned n, const char* arg) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(std::to_string(n) + ":" + arg);
  };
  c.ctx = &msgs;
  qarnd::cfg_process(c, qarnd::ini_keyword_source(&mod));
  EXPECT_EQ(msgs, std::vector<std::string>{"4:TOPOLOGY"});
  EXPECT_TRUE(c.s.have_netaddr);
  EXPECT_EQ(c.s.netaddr[2], 0xC0);
  EXPECT_EQ(c.s.fix, 3);
  EXPECT_EQ(c.s.rx_bufs, 3);
  EXPECT_STREQ(c.s.contype, "");  // the second CONTYPE's 52-character value is left out
  EXPECT_TRUE(c.s.link_search);
}

}  // namespace
