// What the network drivers' load tests check of a load that fails: the
// driver answered failure and kept nothing, and DOS's memory blocks and
// every interrupt vector are as a boot without the driver left them. And a
// card for the loads that reach the chip: it answers only its station
// address.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <vpc/dos.h>
#include <vpc/pci.h>

namespace netdrv {

// What a boot without the driver leaves: the vectors and the number of
// memory blocks.
struct Untouched {
  std::array<vpc::Far, 256> vectors;
  size_t blocks;
};
inline Untouched untouched(const vpc::Dos& dos) { return {dos.vectors(), dos.mcbs().size()}; }

// The load l failed (INIT's status 810Ch, no paragraph kept) and left the
// memory blocks and vectors as `before`; text is what the boot printed.
inline void expect_failed_leaving(const vpc::Dos& dos, const vpc::Dos::DriverLoad& l, const Untouched& before,
                                  const std::string& text) {
  EXPECT_EQ(l.status, 0x810C) << text << l.error;
  EXPECT_EQ(l.kept_paras, 0) << text;
  EXPECT_EQ(dos.mcbs().size(), before.blocks);
  const std::array<vpc::Far, 256> after = dos.vectors();
  for (unsigned v = 0; v < 256; ++v)
    EXPECT_TRUE(after[v].seg == before.vectors[v].seg && after[v].off == before.vectors[v].off)
        << "vector " << std::hex << v;
}

// A network card that answers only its station address mac (registers
// 00h-05h); every other register reads as all ones, as on an empty bus, so
// the chip layer finds no PHY and no link, which a load survives.
class AddressOnlyCard : public vpc::PciFunction {
 public:
  AddressOnlyCard(uint16_t vendor, uint16_t device, const std::array<uint8_t, 6>& mac)
      : vpc::PciFunction(vendor, device, 0x020000, 0x10), mac_(mac) {
    set_bar(0, {256, true});
    set_interrupt_pin(1);
  }

 protected:
  uint32_t io_read(int, uint32_t off, unsigned size) override {
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= uint32_t(off + i < 6 ? mac_[off + i] : 0xFF) << (8 * i);
    return v;
  }

 private:
  std::array<uint8_t, 6> mac_;
};

}  // namespace netdrv
