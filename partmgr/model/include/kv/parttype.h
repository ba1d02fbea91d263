// Partition type rules: the type classes and the two hidden forms of a type.
//
// A FAT12/16, FAT32-class or NTFS/HPFS type is hidden by adding 10h; every
// other type is hidden by writing the marker 26h and keeping the real type in
// the table sector's spare byte 1ACh + slot (the single entry of an extended
// boot record uses 1ACh). Readers take the saved type from 1ACh + slot and,
// when that byte is 0, from 1A0h + slot, an older place read but never
// written. These routines also run at power-on inside the boot kernel: they
// use nothing but the sector buffer the caller passes.
#pragma once
#include <stdint.h>

namespace kv {

// Class bits (the mask argument of PartTypeClass and its result).
constexpr uint16_t TYPE_EXTENDED = 0x01;  // 05h, 0Fh, 85h
constexpr uint16_t TYPE_FAT16 = 0x02;     // 01h, 04h, 06h
constexpr uint16_t TYPE_FAT32 = 0x04;     // 0Bh, 0Ch, 0Eh
constexpr uint16_t TYPE_NTFS = 0x08;      // 07h
constexpr uint16_t TYPE_HIDDEN = 0x80;    // with the bits above: their 10h forms;
                                          // alone: the marker 26h
constexpr uint8_t HIDDEN_MARKER = 0x26;

// The one class bit of the mask that the type (low byte of id) falls in, or
// 0. Without bit 80h the plain classes are tried in the order 01h, 02h, 08h,
// 04h; with it the marker (mask exactly 80h), then 82h, 84h, 88h.
uint16_t PartTypeClass(uint16_t id, uint16_t mask);
bool IsExtendedType(uint16_t id);
bool IsHiddenType(uint16_t id);     // a type hidden by adding 10h
bool IsAnyHiddenType(uint16_t id);  // 10h form or the marker

// The type of slot i (0-3) of a table sector with its hidden form resolved:
// 0 for an empty slot, 26h for a marker without a saved type.
uint8_t EffectiveSlotType(const uint8_t* sector, int i);

// Hides slot i of a table sector in memory: the old type, or 0 when the
// slot is already hidden in either form.
uint8_t HideMbrEntry(uint8_t* sector, int i);
// Shows slot i again: the type written, or 0 when the slot was not hidden or
// no saved type exists.
uint8_t UnhideMbrEntry(uint8_t* sector, int i);

}  // namespace kv
