// Virtual DMA Services (INT 4Bh, AX = 81xxh): making a region of our memory
// visible to bus-master DMA and learning its physical address, which under
// a memory manager need not be segment x 16 + offset.
#pragma once
#include <stdint.h>

namespace ndis::vds {

// DMA descriptor (DDS), 16 bytes.
struct __attribute__((packed)) Dds {
  uint32_t RegionSize;
  uint32_t Offset;
  uint16_t Segment;
  uint16_t BufferId;  // written by VDS
  uint32_t Physical;  // written by VDS
};
static_assert(sizeof(Dds) == 16);

constexpr uint16_t kNoAutoBuffer = 4;  // Lock flag: no automatic buffer allocation

// VDS is there when the INT 4Bh vector is not null, bit 5 of the BIOS data
// byte at 0040:007Bh is set, and Get Version (8102h) answers carry clear.
bool present();

// Lock DMA Region (8103h) of size bytes at seg:off; on success fills the
// descriptor's Physical and BufferId and answers 0, else answers VDS's
// error code in AL (never 0: 0FFh when VDS gave none).
uint16_t lock(Dds& d, uint16_t seg, uint16_t off, uint32_t size, uint16_t flags = kNoAutoBuffer);
// Unlock DMA Region (8104h, DX = 0): 0 on success.
uint16_t unlock(Dds& d);

// The physical address of seg:off without VDS.
constexpr uint32_t physical(uint16_t seg, uint16_t off) { return (uint32_t(seg) << 4) + off; }

}  // namespace ndis::vds
