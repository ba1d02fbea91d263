// The frame buffers of the qarnd driver, as its layers hand them to one
// another: the DLI's frame descriptor with its frame area, and the receive
// flags that come with a received frame. The DLI owns the pool, the chip
// layer moves the frames on its rings, the upper edge copies them to and
// from the protocol; no other driver uses these records.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/faraddr.h>

// The frame path's small steps, taken into their callers where the frame
// path is compiled as one unit (frame_path.cpp beside this folder); their
// other callers call them as functions.
#if RT_DOS
#define QARND_HOT __attribute__((always_inline))
#else
#define QARND_HOT
#endif

namespace qarnd {

// A frame buffer's descriptor, shared by the DLI, the chip layer and the
// upper edge (24 bytes); its frame area (1528 bytes) is elsewhere in the heap.
struct __attribute__((packed)) FrameDesc {
  uint16_t next;          // +00h link in the DLI's lists (the DLI's own)
  uint16_t link2;         // +02h free for the DLI
  uint16_t dataOffset;    // +04h where the frame starts in the area
  uint16_t reserved6;     // +06h
  uint16_t length;        // +08h frame length
  uint16_t reservedA;     // +0Ah
  common::FarAddr data;   // +0Ch the frame area
  uint16_t owner;         // +10h owning client
  uint8_t giveBack;       // +12h
  uint8_t flags;          // +13h receive flags (below)
  uint32_t phys;          // +14h physical address of the frame area
};
static_assert(sizeof(FrameDesc) == 24);
static_assert(offsetof(FrameDesc, data) == 0x0C);
static_assert(offsetof(FrameDesc, phys) == 0x14);

constexpr uint16_t kFrameArea = 1528;   // bytes of a frame area
constexpr uint16_t kMaxFrame = 1514;

// Receive flags handed to the DLI with a frame.
enum : uint8_t {
  RXF_CRC = 0x08,      // CRC error
  RXF_ERROR = 0x10,    // length or other receive error
  RXF_OVERRUN = 0x20,  // frame too long or FIFO overflow class
  RXF_SPECIAL = 0x80,  // special class
};

}  // namespace qarnd
