// Adapter discovery over a fake configuration space: the BIOS road, the
// two port mechanisms behind their presence tests, what counts as an
// adapter and what the scan writes into it.
#include <gtest/gtest.h>
#include <ndis/pcicfg.h>
#include <rt/io.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

using ndis::pcicfg::FoundAdapterTable;
using ndis::pcicfg::Road;

// One function's configuration registers as raw bytes, plus a log of the writes aimed at it, so a
// test can show that a device was left alone.
struct Dev {
  uint8_t cfg[256] = {};
  std::vector<std::pair<uint8_t, unsigned>> writes;  // register, size
  // Assembles the value low byte first: cfg[0] = F0h and cfg[1] = 13h read as 13F0h for two bytes.
  // Nothing checks the range, so r + n must not exceed 256.
  uint32_t get(unsigned r, unsigned n) const {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint32_t(cfg[r + i]) << (8 * i);
    return v;
  }
  void put(unsigned r, unsigned n, uint32_t v) {
    // Logged before the read-only filter, so even a write that changes nothing shows up in the
    // log.
    writes.push_back({uint8_t(r), n});
    for (unsigned i = 0; i < n; ++i) {
      unsigned a = r + i;
      // The IDs, the revision and the first BAR keep their values, so writing all ones to that BAR
      // reads back the address and not a size mask.
      if (a < 4 || a == 8 || (a >= 0x10 && a < 0x14)) continue;  // read-only here
      cfg[a] = uint8_t(v >> (8 * i));
    }
  }
};

// One set of devices reached by three roads, each switched on by its flag. Port accesses come
// through rd and wr to in and out, which pick the device from the latched cf8 or from cse and fwd;
// BIOS calls go to the device directly. Reads that nothing claims give all ones, as on an empty
// bus.
struct Space {
  bool mech1 = false, mech2 = false, bios = false;
  bool biosBlind = false;  // a BIOS that sees no device
  std::map<uint32_t, Dev> devs;  // bus << 16 | device << 8 | function
  uint32_t cf8 = 0;
  uint8_t cse = 0, fwd = 0;
  unsigned biosCalls = 0;

  // The returned reference survives later calls, since a map does not move its elements, but not
  // the assignment of a new Space. Bus 2, device 15 gets the key 20F00h.
  Dev& add(uint8_t bus, uint8_t dev, uint16_t ven, uint16_t id, uint32_t bar0, uint8_t irq, uint8_t fn = 0) {
    Dev& d = devs[uint32_t(bus) << 16 | dev << 8 | fn];
    d.cfg[0] = uint8_t(ven), d.cfg[1] = uint8_t(ven >> 8), d.cfg[2] = uint8_t(id), d.cfg[3] = uint8_t(id >> 8);
    std::memcpy(d.cfg + 0x10, &bar0, 4);
    d.cfg[0x3C] = irq;
    // With the next byte the command register starts at 0303h. Setting bits 2 and 3 and clearing
    // bit 9 gives the 010Fh expected after a scan; clearing bit 8 too gives 000Fh for mechanism
    // #2.
    d.cfg[0x04] = 0x03;
    d.cfg[0x05] = 0x03;  // SERR and fast back-to-back set
    d.cfg[0x08] = 0x11;
    d.cfg[0x0C] = 0x08;
    d.cfg[0x0D] = 0x20;
    return d;
  }
  Dev* at(uint8_t bus, uint8_t dev, uint8_t fn) {
    auto it = devs.find(uint32_t(bus) << 16 | dev << 8 | fn);
    return it == devs.end() ? nullptr : &it->second;
  }
  static uint32_t rd(void* c, uint16_t p, unsigned n) { return static_cast<Space*>(c)->in(p, n); }
  static void wr(void* c, uint16_t p, unsigned n, uint32_t v) { static_cast<Space*>(c)->out(p, n, v); }
  // Four bytes are a case of their own because shifting a 32-bit value by 32 is undefined.
  uint32_t ones(unsigned n) { return n == 4 ? 0xFFFFFFFFu : (1u << (8 * n)) - 1; }
  uint32_t in(uint16_t p, unsigned n) {
    if (mech1 && p == 0xCF8 && n == 4) return cf8;
    if (mech1 && p >= 0xCFC && p < 0xD00 && (cf8 & 0x80000000u)) {
      Dev* d = at(uint8_t(cf8 >> 16), uint8_t(cf8 >> 11 & 31), uint8_t(cf8 >> 8 & 7));
      // The port's offset from CFCh supplies the low two register bits: with register 0 latched, a
      // read at CFEh starts at register 2, the device ID.
      return d ? d->get((cf8 & 0xFC) + (p - 0xCFC), n) : ones(n);
    }
    // Byte accesses only: with mechanism #2 alone, a 32-bit read of CF8h falls through to all
    // ones.
    if (mech2 && n == 1 && p == 0xCF8) return cse;
    if (mech2 && n == 1 && p == 0xCFA) return fwd;
    if (mech2 && p >= 0xC000 && p < 0xD000 && (cse & 0xF0)) {
      // Port CF04h with fwd = 2 means bus 2, device 15, register 4. Four device bits leave no way
      // to name devices 16-31.
      Dev* d = at(fwd, uint8_t(p >> 8 & 15), uint8_t(cse >> 1 & 7));
      return d ? d->get(p & 0xFF, n) : ones(n);
    }
    return ones(n);
  }
  void out(uint16_t p, unsigned n, uint32_t v) {
    if (mech1 && p == 0xCF8 && n == 4) {
      // Keeps the enable bit, bus, device, function and dword register; the reserved bits and the
      // low two read back as zeros.
      cf8 = v & 0x80FFFFFCu;
      return;
    }
    if (mech1 && p >= 0xCFC && p < 0xD00 && (cf8 & 0x80000000u)) {
      if (Dev* d = at(uint8_t(cf8 >> 16), uint8_t(cf8 >> 11 & 31), uint8_t(cf8 >> 8 & 7)))
        d->put((cf8 & 0xFC) + (p - 0xCFC), n, v);
      return;
    }
    if (mech2 && n == 1 && p == 0xCF8) cse = uint8_t(v);
    if (mech2 && n == 1 && p == 0xCFA) fwd = uint8_t(v);
    if (mech2 && p >= 0xC000 && p < 0xD000 && (cse & 0xF0))
      if (Dev* d = at(fwd, uint8_t(p >> 8 & 15), uint8_t(cse >> 1 & 7))) d->put(p & 0xFF, n, v);
  }
  // The BIOS road: device numbers only as the BIOS takes them (bus, device, function 0).
  static bool bpresent(void* c) { return static_cast<Space*>(c)->bios; }
  // An absent device still reports success, with all ones as the value, so the caller has to judge
  // by the data.
  static bool bread(void* c, uint8_t bus, uint8_t dev, uint8_t reg, unsigned n, uint32_t& v) {
    Space* s = static_cast<Space*>(c);
    ++s->biosCalls;
    Dev* d = s->biosBlind ? nullptr : s->at(bus, dev, 0);
    v = d ? d->get(reg, n) : s->ones(n);
    return true;
  }
  static bool bwrite(void* c, uint8_t bus, uint8_t dev, uint8_t reg, unsigned n, uint32_t v) {
    Space* s = static_cast<Space*>(c);
    ++s->biosCalls;
    if (Dev* d = s->at(bus, dev, 0)) d->put(reg, n, v);
    return true;
  }
};

// The hooks are global and hold the address of s. Tests may assign a fresh Space to s because its
// address stays the same; TearDown must unhook before the fixture goes away.
class PciScan : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::set_port_hooks(&Space::rd, &Space::wr, &s);
    bios = {&Space::bpresent, &Space::bread, &Space::bwrite, &s};
    ndis::pcicfg::set_host_bios(&bios);
  }
  void TearDown() override {
    rt::set_port_hooks(nullptr, nullptr, nullptr);
    ndis::pcicfg::set_host_bios(nullptr);
  }
  // The table t is not cleared here, yet tests scan repeatedly and expect a fresh count each time.
  uint8_t find(Road* road = nullptr) { return ndis::pcicfg::find_adapters(ids, 2, t, road); }
  static constexpr ndis::pcicfg::Id ids[2] = {{0x13F0, 0x1021}, {0x1186, 0x4000}};
  Space s;
  ndis::pcicfg::HostBios bios{};
  FoundAdapterTable t{};
};

TEST_F(PciScan, PresenceTests) {
  EXPECT_FALSE(ndis::pcicfg::mech1_present());
  EXPECT_FALSE(ndis::pcicfg::mech2_present());
  s.mech1 = true;
  // A nonzero address is latched beforehand so that the check below can tell restoring it from
  // leaving zero behind.
  s.cf8 = 0x80001234 & 0x80FFFFFCu;
  EXPECT_TRUE(ndis::pcicfg::mech1_present());
  EXPECT_EQ(s.cf8, 0x80001234u & 0x80FFFFFCu);  // put back
  EXPECT_FALSE(ndis::pcicfg::mech2_present());
  s.mech1 = false;
  s.mech2 = true;
  EXPECT_FALSE(ndis::pcicfg::mech1_present());
  EXPECT_TRUE(ndis::pcicfg::mech2_present());
}

TEST_F(PciScan, EachRoadFindsTheAdaptersAndProgramsThem) {
  for (Road road : {Road::Bios, Road::Mech1, Road::Mech2}) {
    SCOPED_TRACE(int(road));
    s = Space{};
    s.bios = road == Road::Bios;
    s.mech1 = road == Road::Mech1;
    s.mech2 = road == Road::Mech2;
    s.add(0, 3, 0x13F0, 0x1021, 0xE001, 11);
    // Device 15 is the last one mechanism #2 can address. No bridge to bus 2 is set up, so the
    // scan has to find it without one.
    Dev& second = s.add(2, 15, 0x1186, 0x4000, 0xE101, 5);
    // Differs from the 11h that add() gives, so the returned revision tells which adapter it came
    // from.
    second.cfg[0x08] = 0x42;
    s.add(2, 4, 0x8086, 0x1229, 0xE201, 9);  // not in the list
    Road used;
    uint8_t rev = find(&used);
    EXPECT_EQ(used, road);
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.ioBase[0], 0xE000);
    EXPECT_EQ(t.irq[0], 11);
    EXPECT_EQ(t.ioBase[1], 0xE100);
    EXPECT_EQ(t.irq[1], 5);
    EXPECT_EQ(rev, 0x42);  // the last one scanned
    // I/O, memory, bus master and special cycles on; parity response kept;
    // SERR kept except on mechanism #2; fast back-to-back cleared.
    EXPECT_EQ(second.get(0x04, 2), road == Road::Mech2 ? 0x000Fu : 0x010Fu);
    // The BIOS road raises the latency timer to 80h.
    EXPECT_EQ(second.get(0x0D, 1), road == Road::Bios ? 0x80u : 0x20u);
    EXPECT_EQ(t.cacheLine[1], 0x08);
    EXPECT_EQ(s.at(2, 4, 0)->writes.size(), 0u);
  }
}

TEST_F(PciScan, WhatIsNeverLookedAt) {
  s.mech1 = true;
  s.add(0, 31, 0x13F0, 0x1021, 0xE001, 11);            // device 31
  s.add(0, 4, 0x13F0, 0x1021, 0xE101, 11, 1);          // function 1
  s.add(0, 5, 0x13F0, 0x1021, 0xFEB00000u, 11);        // memory BAR
  s.add(0, 6, 0x13F0, 0x1021, 0xE305, 11);             // I/O with bit 2 set: not 0001b
  find();
  EXPECT_EQ(t.count, 0);
  // On mechanism #2 devices 16-31 are not reached.
  s = Space{};
  s.mech2 = true;
  // Device 16 would need port D000h, just past the C000h-CFFFh window.
  s.add(1, 16, 0x13F0, 0x1021, 0xE001, 11);
  find();
  EXPECT_EQ(t.count, 0);
}

TEST_F(PciScan, AnAliasIsCountedOnceAndANinthNeverLookedAt) {
  s.mech1 = true;
  s.add(0, 1, 0x13F0, 0x1021, 0xE001, 11);
  s.add(0, 2, 0x13F0, 0x1021, 0xE001, 11);  // the same I/O base
  // Devices 3 to 10 get bases E300h to EA00h. Device 1 and devices 3 to 9 fill the eight entries;
  // the alias, device 2, takes none, so entry 1 is E300h and device 10 is left over.
  for (uint8_t d = 3; d < 11; ++d) s.add(0, d, 0x13F0, 0x1021, uint32_t(0xE001 + d * 0x100), 10);
  find();
  EXPECT_EQ(t.count, 8);
  EXPECT_EQ(t.ioBase[1], 0xE300);
  EXPECT_EQ(t.ioBase[7], 0xE900);
  EXPECT_EQ(s.at(0, 10, 0)->writes.size(), 0u);  // the ninth
}

TEST_F(PciScan, ABiosWithoutTheAdapterStillLeadsToThePortMechanisms) {
  s.bios = true;
  s.biosBlind = true;
  s.mech2 = true;
  s.add(0, 3, 0x13F0, 0x1021, 0xE001, 11);
  Road used;
  find(&used);
  // Shows that the BIOS was really asked before the scan moved on to the ports.
  EXPECT_GT(s.biosCalls, 0u);
  EXPECT_EQ(used, Road::Mech2);
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(s.cse, 0);  // the space is disabled again at the end
}

}  // namespace
