// The PROTOCOL.INI image walk and the DRIVERNAME rule over hand-made images
// in the host's stand-in for the first megabyte; the owner test of a shared
// interrupt line over a hand-made memory-block chain; pattern-filled stacks.
#include <gtest/gtest.h>
#include <ndis/ini.h>
#include <ndis/irq.h>
#include <ndis/stack.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using common::FarAddr;

// Lays out an image at seg:0 the way a protocol manager does.
class Image {
 public:
  explicit Image(uint16_t seg) : seg_(seg) { std::memset(mem(0), 0, 0x10000); }
  uint8_t* mem(uint16_t off) { return rt::host_memory() + (uint32_t(seg_) << 4) + off; }
  FarAddr at(uint16_t off) const { return FarAddr::of(seg_, off); }

  void module(const char* name) {
    align();
    uint16_t m = top_;
    if (lastMod_) put_far(*lastMod_, at(m));
    if (lastMod_) put_far(uint16_t(m + 4), at(*lastMod_));
    std::strncpy(reinterpret_cast<char*>(mem(uint16_t(m + 8))), name, 15);
    lastMod_ = m;
    lastKw_.reset();
    top_ = uint16_t(m + 24);
  }
  void keyword(const char* name) {
    uint16_t k = top_;
    if (lastKw_) {
      put_far(*lastKw_, at(k));
      put_far(uint16_t(k + 4), at(*lastKw_));
    }
    std::strncpy(reinterpret_cast<char*>(mem(uint16_t(k + 8))), name, 16);
    lastKw_ = k;
    top_ = uint16_t(k + 26);
  }
  void empty_section_marker() { top_ = uint16_t(top_ + 26); }  // a nameless first keyword
  void number(uint32_t v) {
    put16(top_, 0);
    put16(uint16_t(top_ + 2), 4);
    std::memcpy(mem(uint16_t(top_ + 4)), &v, 4);
    bump(8);
  }
  void string(const char* s, int lenOverride = -1) {
    uint16_t len = uint16_t(lenOverride >= 0 ? lenOverride : int(std::strlen(s) + 1));
    put16(top_, 1);
    put16(uint16_t(top_ + 2), len);
    std::memcpy(mem(uint16_t(top_ + 4)), s, std::strlen(s) + 1);
    bump(uint16_t(4 + len));
  }
  void put_far(uint16_t off, FarAddr a) {
    put16(off, a.off);
    put16(uint16_t(off + 2), a.seg);
  }

 private:
  void put16(uint16_t off, uint16_t v) { std::memcpy(mem(off), &v, 2); }
  void bump(uint16_t n) {
    uint16_t* np = reinterpret_cast<uint16_t*>(mem(uint16_t(*lastKw_ + 24)));
    ++*np;
    top_ = uint16_t(top_ + n);
  }
  void align() { top_ = uint16_t((top_ + 1) & ~1); }
  uint16_t seg_;
  uint16_t top_ = 0;
  std::optional<uint16_t> lastMod_, lastKw_;
};

std::string dump(FarAddr first) {
  std::string s;
  for (FarAddr m = first; !m.is_null(); m = ndis::ini_next_module(m)) {
    char name[16];
    ndis::ini_module_name(m, name);
    s += "[" + std::string(name) + "]";
    for (FarAddr k = ndis::ini_first_keyword(m); !k.is_null(); k = ndis::ini_next_keyword(k)) {
      ndis::ini_keyword_name(k, name);
      s += " " + std::string(name) + "=";
      for (uint16_t i = 0; i < ndis::ini_num_params(k); ++i) {
        FarAddr p = ndis::ini_param(k, i);
        if (i) s += ",";
        if (ndis::ini_param_type(p) == common::PARAM_NUMBER) {
          s += std::to_string(ndis::ini_param_number(p));
        } else {
          char v[64];
          ndis::ini_param_string(p, v, sizeof v);
          s += "'" + std::string(v) + "'";
        }
      }
    }
  }
  return s;
}

TEST(IniWalk, SectionsKeywordsAndParameters) {
  Image im(0x2000);
  im.module("PROTMAN");
  im.keyword("DRIVERNAME");
  im.string("PROTMAN$");
  im.module("qarnd_nif");
  im.keyword("DRIVERNAME");
  im.string("QArnd$");
  im.keyword("IOBASE");
  im.number(0x300);
  im.keyword("LIST");
  im.number(1);
  im.string("two");
  im.number(3);
  im.module("EMPTY");
  im.empty_section_marker();
  im.module("LAST");
  im.keyword("X");
  EXPECT_EQ(dump(im.at(0)),
            "[PROTMAN] DRIVERNAME='PROTMAN$'"
            "[qarnd_nif] DRIVERNAME='QArnd$' IOBASE=768 LIST=1,'two',3"
            "[EMPTY]"
            "[LAST] X=");
  FarAddr nif = ndis::ini_next_module(im.at(0));
  EXPECT_FALSE(ndis::ini_find_keyword(nif, "IOBASE").is_null());
  EXPECT_FALSE(ndis::ini_find_keyword(nif, "iobase").is_null()) << "keywords compare without case";
  EXPECT_TRUE(ndis::ini_find_keyword(nif, "IOBAS").is_null()) << "whole names only";
  EXPECT_TRUE(ndis::ini_find_keyword(nif, "IOBASEX").is_null());
  FarAddr list = ndis::ini_find_keyword(nif, "LIST");
  EXPECT_TRUE(ndis::ini_param(list, 3).is_null());
  char buf[4];
  EXPECT_EQ(ndis::ini_param_string(ndis::ini_param(list, 1), buf, sizeof buf), 3u);
  EXPECT_EQ(ndis::ini_param_string(ndis::ini_param(list, 0), buf, sizeof buf), 0u) << "a number is no string";
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ndis::ini_param_string(ndis::ini_param(ndis::ini_find_keyword(nif, "DRIVERNAME"), 0),
                                   buf, sizeof buf),
            3u)
      << "truncated to the buffer, with a NUL";
  EXPECT_STREQ(buf, "QAr");
}

TEST(IniWalk, DriverNameRule) {
  Image im(0x3000);
  im.module("A");
  im.keyword("DRIVERNAME");
  im.string("qarnd$x");  // only begins with the name
  im.module("B");
  im.keyword("IOBASE");
  im.number(1);
  im.keyword("DRIVERNAME");
  im.string("QARND$");
  im.module("C");
  im.keyword("DRIVERNAME");
  im.number(5);  // a number is no name
  im.module("D");
  im.keyword("DRIVERNAME");
  im.string("qArNd2$");
  im.module("E");
  im.keyword("DRIVERNAME");
  im.string("qarnd$");
  im.module("F");
  im.keyword("DRIVERNAME");
  im.string("qarnd", 5);  // no NUL within its length: "qarnd" only

  struct Case {
    const char* instance;
    const char* section;
    unsigned matches;
  } cases[] = {{"qarnd$", "B", 2}, {"QARND2$", "D", 1}, {"qarnd3$", nullptr, 0}, {"qarnd", "F", 1}, {"QARND$X", "A", 1}};
  for (const Case& c : cases) {
    unsigned n = 99;
    FarAddr m = ndis::ini_find_driver_section(im.at(0), c.instance, &n);
    EXPECT_EQ(n, c.matches) << c.instance;
    if (!c.section) {
      EXPECT_TRUE(m.is_null()) << c.instance;
      continue;
    }
    ASSERT_FALSE(m.is_null()) << c.instance;
    char name[16];
    ndis::ini_module_name(m, name);
    EXPECT_STREQ(name, c.section) << c.instance;
  }
}

TEST(IniWalk, CyclicListEndsTheWalk) {
  Image im(0x4000);
  im.module("LOOP");
  im.keyword("K");
  im.put_far(0, im.at(0));  // the module points to itself
  unsigned n = 0;
  EXPECT_TRUE(ndis::ini_find_driver_section(im.at(0), "x$", &n).is_null());
  EXPECT_EQ(n, 0u);
  im.put_far(24, im.at(24));  // and its keyword to itself
  EXPECT_TRUE(ndis::ini_find_keyword(im.at(0), "NONE").is_null());
  unsigned seen = 0;  // a driver's own walk of its section ends too
  for (ndis::KeywordWalk w(im.at(0)); w; w.next()) ++seen;
  EXPECT_EQ(seen, ndis::kMaxRecords);
}

// A memory-block chain at 0x0100: blocks of various owners, then the last.
TEST(SharedIrqOwner, ResidentMemoryTable) {
  uint8_t* m = rt::host_memory();
  auto mcb = [&](uint16_t seg, char sig, uint16_t owner, uint16_t size) {
    uint8_t* p = m + (uint32_t(seg) << 4);
    p[0] = uint8_t(sig);
    std::memcpy(p + 1, &owner, 2);
    std::memcpy(p + 3, &size, 2);
  };
  mcb(0x0100, 'M', 8, 0x00FF);       // DOS (drivers): 0100-01FF
  mcb(0x0200, 'M', 0x0201, 0x00FF);  // a resident program's main block: 0200-02FF
  mcb(0x0300, 'M', 0, 0x00FF);       // free: 0300-03FF
  mcb(0x0400, 'M', 0x0201, 0x00FF);  // the program's environment: 0400-04FF
  mcb(0x0500, 'Z', 0x0501, 0x9AFF);  // the last block
  struct Case {
    FarAddr v;
    bool resident;
  } cases[] = {
      {FarAddr::of(0x0150, 0x0010), true},   // driver memory (owner 8)
      {FarAddr::of(0x0210, 0x0100), true},   // program memory
      {FarAddr::of(0x0200, 0x0F00), true},   // segment + offset / 16 lands in the program block
      {FarAddr::of(0x0200, 0x2F00), false},  // ... and here in the environment block
      {FarAddr::of(0x01F0, 0x0200), true},   // 01F0 + 20 = 0210: the program block
      {FarAddr::of(0x0310, 0x0000), false},  // free block
      {FarAddr::of(0x0410, 0x0000), false},  // not the owner's main block
      {FarAddr::of(0x0600, 0x0000), false},  // the last block
      {FarAddr::of(0xF000, 0xFF53), false},  // the BIOS, outside every block
      {FarAddr::of(0xFFFF, 0xFFF0), false},  // would wrap in 16 bits
      {FarAddr::of(0x0050, 0x0000), false},  // below the chain
  };
  for (const Case& c : cases)
    EXPECT_EQ(ndis::irq::vector_in_resident_memory(0x0100, c.v), c.resident) << std::hex << c.v.seg << ":" << c.v.off;
  mcb(0x0300, 'X', 0, 0x00FF);  // a broken chain ends the walk
  EXPECT_FALSE(ndis::irq::vector_in_resident_memory(0x0100, FarAddr::of(0x0410, 0)));
}

TEST(SharedIrqOwner, Geometry) {
  struct Case {
    uint8_t irq, taken;
    uint16_t port;
    uint8_t bit, vector;
  } cases[] = {{2, 9, 0xA1, 0x02, 0x71}, {3, 3, 0x21, 0x08, 0x0B}, {7, 7, 0x21, 0x80, 0x0F},
               {8, 8, 0xA1, 0x01, 0x70}, {11, 11, 0xA1, 0x08, 0x73}, {15, 15, 0xA1, 0x80, 0x77}};
  for (const Case& c : cases) {
    ndis::irq::Hook h;
    ndis::irq::set_geometry(h, c.irq);
    EXPECT_EQ(h.irq, c.taken);
    EXPECT_EQ(h.maskPort, c.port);
    EXPECT_EQ(h.maskBit, c.bit);
    EXPECT_EQ(h.vector, c.vector);
  }
}

TEST(PrivateStack, PatternShowsUse) {
  std::vector<char> area(64);
  ndis::stack::fill(area.data(), area.size(), "RXSTACK ");
  EXPECT_EQ(std::string(area.data(), 16), "RXSTACK RXSTACK ");
  EXPECT_EQ(ndis::stack::untouched(area.data(), area.size(), "RXSTACK "), 64u);
  area[40] = 0;
  EXPECT_EQ(ndis::stack::untouched(area.data(), area.size(), "RXSTACK "), 40u);
}

}  // namespace
