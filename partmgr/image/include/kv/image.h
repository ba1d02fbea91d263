// The boot kernel's code image and its data layout.
//
// One body of code (the console's drawing layer, the BIOS access routines
// and the kernel's disk routines) runs inside the program and at power-on.
// It is linked once, at code offset 0, into a position-independent image:
// every call and jump inside it is relative, it keeps no code address as
// data, and it reaches memory only through the data segment. Its data lies
// at the same offsets of the data segment in both places:
//
//   DS:0271h  KernelData (written to disk after the loader sector)
//     +0000h    magic "Korvane." and NUL
//     +0009h    boot-menu header (37 bytes) and 15 items of 106 bytes,
//               then one spare byte
//     +0665h    count-down seconds, +0667h its tick counter
//     +0669h    the image's texts, tables and other read-only data
//     +0D12h    boot-mode flag (1 at power-on, 0 in the program), DS:0F83h
//     +0D14h    glyph cache: two near record pointers
//     +0D18h    KernelGlyphs: 79 GlyphRecord slots, sorted by key
//     +1747h    KernelGlyphs' count
//   DS:19BAh  the image's state (console state and shadow screen, the
//             disk geometry cache ...), set by code, never taken from
//             initial data (KernelStateInit)
//   then      MainGlyphCount and MainGlyphs, the program's own table (not
//             part of the disk image; the count is 0 at power-on)
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "common/glyph.h"

namespace kv {

// Data-segment offsets.
constexpr uint16_t kKernelDataAt = 0x0271;
constexpr uint16_t kKernelDataSize = 0x1749;  // 5,961 bytes
constexpr uint16_t kMagicOff = 0x0000, kMenuConfigOff = 0x0009, kMenuItemsOff = 0x002E;
constexpr uint16_t kCountdownOff = 0x0665, kCountdownTicksOff = 0x0667;
constexpr uint16_t kImageRodataOff = 0x0669, kImageRodataEnd = 0x0D12;  // [start, end)
constexpr uint16_t kBootModeOff = 0x0D12, kGlyphCacheOff = 0x0D14;
constexpr uint16_t kKernelGlyphsOff = 0x0D18, kKernelGlyphCountOff = 0x1747;
constexpr uint16_t kKernelGlyphSlots = 79;
constexpr uint16_t kBootMenuHeaderSize = 37, kBootMenuItemSize = 106, kBootMenuItems = 15;
constexpr uint16_t kImageStateAt = kKernelDataAt + kKernelDataSize;  // 19BAh

static_assert(kKernelDataAt + kBootModeOff == 0x0F83, "the loader writes the boot-mode flag at DS:0F83h");
static_assert(kMenuItemsOff == kMenuConfigOff + kBootMenuHeaderSize);
// One spare byte (0664h) between the last item and the count-down.
static_assert(kCountdownOff == kMenuItemsOff + kBootMenuItems * kBootMenuItemSize + 1);
static_assert(kImageRodataOff == kCountdownTicksOff + 2);
static_assert(kGlyphCacheOff == kBootModeOff + 2);
static_assert(kKernelGlyphsOff == kGlyphCacheOff + 4);
static_assert(kKernelGlyphCountOff == kKernelGlyphsOff + kKernelGlyphSlots * sizeof(common::GlyphRecord));
static_assert(kKernelDataSize == kKernelGlyphCountOff + 2);
static_assert(kImageStateAt == 0x19BA);

// Power-on memory: code at 7000:0000, data segment 8000h.
constexpr uint16_t kBootCodeSeg = 0x7000, kBootDataSeg = 0x8000;

extern "C" {

// The boot-mode flag at DS:0F83h: 1 at power-on (the loader writes it), 0
// inside the program.
extern uint16_t BootMode;

// Sets the image's state by code: clears the console state and the shadow
// screen, empties the glyph cache and marks the disk geometry cache not
// valid; at power-on (BootMode 1) also sets MainGlyphCount to 0, since the
// program's table is not there. The program calls it once at start-up,
// before the console and the disks are used.
void KernelStateInit();

// The routine that marks the end of the code image: it returns the offset
// just past itself (the code image's size plus its start) in the running
// code segment. On disk the drive-swap hook follows there.
uint16_t KernelEnd();

}  // extern "C"

}  // namespace kv
