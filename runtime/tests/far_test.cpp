// Far-memory helpers and port hooks in the host build.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include <rt/far.h>
#include <rt/io.h>

namespace {

// Checks the host build's model of real-mode far memory and its port I/O. Far pointers resolve
// into one block returned by `host_memory()`, so a value written through one segment:offset pair
// can be read back through another or as raw bytes. Port calls go to a pair of hook functions that
// carry a context pointer, here a `FakeBus` that stores values and logs accesses. Hooks are global
// state, so the port test reads the empty bus before installing them and clears them at the end.
TEST(Far, SegmentOffsetAddressesTheHostMegabyte) {
  rt::FarPtr a(0x1234, 0x0010), b(0x1235, 0x0000);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.p, rt::host_memory() + 0x12350);
  rt::far_write32(rt::FarPtr(0x0040, 0x006C), 0x11223344);
  EXPECT_EQ(rt::host_memory()[0x46C], 0x44);  // little-endian
  EXPECT_EQ(rt::host_memory()[0x46F], 0x11);
  // 0046:000D is linear 46Dh, one byte into the value at 46Ch, so the middle bytes 33h and 22h
  // read back as 2233h.
  EXPECT_EQ(rt::far_read16(rt::FarPtr(0x0046, 0x000D)), 0x2233);
  EXPECT_EQ(rt::far_read8(rt::FarPtr(0x0000, 0x046F)), 0x11);
  rt::far_write16(rt::FarPtr(0xFFFF, 0xFFFE), 0xBEEF);  // the top of what FFFF:xxxx reaches
  EXPECT_EQ(rt::far_read16(rt::FarPtr(0xFFFF, 0xFFFE)), 0xBEEF);
}

TEST(Far, CopyFillCompare) {
  uint8_t near_buf[32];
  for (int i = 0; i < 32; ++i) near_buf[i] = uint8_t(i);
  rt::FarPtr f(0x2000, 0x0003);
  rt::far_copy_out(f, near_buf, 32);
  uint8_t back[32] = {};
  rt::far_copy_in(back, f, 32);
  EXPECT_EQ(std::memcmp(back, near_buf, 32), 0);
  EXPECT_EQ(rt::far_compare(f, near_buf, 32), 0);
  back[20] = 0xFF;
  EXPECT_LT(rt::far_compare(f, back, 32), 0);  // 20 < FFh, unsigned
  EXPECT_EQ(rt::far_compare(f, back, 20), 0);

  // Overlapping far-to-far copies in both directions.
  rt::far_copy(f + 4, f, 16);
  // The destination starts inside the source, so a plain ascending copy would repeat the first
  // four bytes.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rt::far_read8(f + uint16_t(4 + i)), i);
  rt::far_copy_out(f, near_buf, 32);
  rt::far_copy(f, f + 4, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rt::far_read8(f + uint16_t(i)), 4 + i);

  rt::far_fill(f, 0x5A, 7);
  EXPECT_EQ(rt::far_read8(f + 6), 0x5A);
  EXPECT_EQ(rt::far_read8(f + 7), 4 + 7);
  EXPECT_GT(rt::far_compare(f, f + 7, 1), 0);
  // Bytes 0 to 5 meet bytes 1 to 6, all 5Ah; a seventh would meet the 0Bh at offset 7.
  EXPECT_EQ(rt::far_compare(f, f + 1, 6), 0);

  // A near buffer seen as far.
  rt::FarPtr n = rt::far_of(near_buf);
  EXPECT_EQ(rt::far_read8(n + 5), 5);
  // 2FFF0h + 20h is 30010h; adding to the 16-bit offset alone would wrap to 0010h.
  EXPECT_EQ(rt::FarPtr(0x2000, 0xFFF0).add_linear(0x20), rt::FarPtr(0x3001, 0x0000));
}

struct FakeBus {
  std::map<uint16_t, uint32_t> regs;
  std::vector<std::pair<uint16_t, unsigned>> log;
  static uint32_t rd(void* c, uint16_t port, unsigned size) {
    auto* b = static_cast<FakeBus*>(c);
    b->log.emplace_back(port, size);
    return b->regs[port];
  }
  static void wr(void* c, uint16_t port, unsigned size, uint32_t v) {
    auto* b = static_cast<FakeBus*>(c);
    b->log.emplace_back(port, size);
    b->regs[port] = v;
  }
};

TEST(Ports, GoToTheHookOrAnEmptyBus) {
  EXPECT_EQ(rt::inb(0x300), 0xFF);
  EXPECT_EQ(rt::inw(0x300), 0xFFFF);
  EXPECT_EQ(rt::inl(0x300), 0xFFFFFFFFu);
  FakeBus bus;
  rt::set_port_hooks(FakeBus::rd, FakeBus::wr, &bus);
  rt::outw(0x310, 0x1234);
  rt::outl(0xCF8, 0x80000000u);
  rt::outb(0x61, 3);
  EXPECT_EQ(rt::inw(0x310), 0x1234);
  EXPECT_EQ(rt::inl(0xCF8), 0x80000000u);
  EXPECT_EQ(rt::inb(0x61), 3);
  ASSERT_EQ(bus.log.size(), 6u);
  EXPECT_EQ(bus.log[0], std::make_pair(uint16_t(0x310), 2u));
  EXPECT_EQ(bus.log[1], std::make_pair(uint16_t(0xCF8), 4u));
  EXPECT_EQ(bus.log[2], std::make_pair(uint16_t(0x61), 1u));
  rt::set_port_hooks(nullptr, nullptr, nullptr);
}

}  // namespace
