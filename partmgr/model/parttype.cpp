// Partition type rules (kv/parttype.h).
#include "kv/parttype.h"

namespace kv {

namespace {

// One byte per table slot: slot i keeps its saved type at 1ACh + i, so slot 1 uses 1ADh.
constexpr int SAVED_TYPE = 0x1AC;
constexpr int SAVED_TYPE_OLD = 0x1A0;
constexpr int FIRST_ENTRY = 0x1BE;

// Expects a single class bit in cls; a combined mask matches no case and gives false.
bool IsPlainOf(uint8_t t, uint16_t cls) {
  switch (cls) {
    case TYPE_EXTENDED: return t == 0x05 || t == 0x0F || t == 0x85;
    case TYPE_FAT16: return t == 0x01 || t == 0x04 || t == 0x06;
    case TYPE_FAT32: return t == 0x0B || t == 0x0C || t == 0x0E;
    case TYPE_NTFS: return t == 0x07;
  }
  return false;
}

}  // namespace

// Returns the one class among those in mask that id belongs to, with TYPE_HIDDEN added for a 10h
// form, or 0. Only the low byte of id counts.
uint16_t PartTypeClass(uint16_t id, uint16_t mask) {
  // No tables: this code also runs inside the boot kernel's image, whose
  // data lies at fixed places.
  uint8_t t = uint8_t(id);
  if (mask & TYPE_HIDDEN) {
    // The marker is matched only when TYPE_HIDDEN is asked for alone: 26h with mask 8Eh fails the
    // high nibble test below and gives 0.
    if (mask == TYPE_HIDDEN) return t == HIDDEN_MARKER ? TYPE_HIDDEN : 0;
    // The 10h forms; an extended type is never hidden that way.
    if ((t & 0xF0) != 0x10) return 0;
    // 1Ch becomes 0Ch here and is then classed as FAT32.
    uint8_t plain = uint8_t(t & 0x0F);
    if ((mask & TYPE_FAT16) && IsPlainOf(plain, TYPE_FAT16)) return TYPE_HIDDEN | TYPE_FAT16;
    if ((mask & TYPE_FAT32) && IsPlainOf(plain, TYPE_FAT32)) return TYPE_HIDDEN | TYPE_FAT32;
    if ((mask & TYPE_NTFS) && IsPlainOf(plain, TYPE_NTFS)) return TYPE_HIDDEN | TYPE_NTFS;
    return 0;
  }
  if ((mask & TYPE_EXTENDED) && IsPlainOf(t, TYPE_EXTENDED)) return TYPE_EXTENDED;
  if ((mask & TYPE_FAT16) && IsPlainOf(t, TYPE_FAT16)) return TYPE_FAT16;
  if ((mask & TYPE_NTFS) && IsPlainOf(t, TYPE_NTFS)) return TYPE_NTFS;
  if ((mask & TYPE_FAT32) && IsPlainOf(t, TYPE_FAT32)) return TYPE_FAT32;
  return 0;
}

bool IsExtendedType(uint16_t id) { return PartTypeClass(id, TYPE_EXTENDED) != 0; }
bool IsHiddenType(uint16_t id) { return PartTypeClass(id, TYPE_HIDDEN | TYPE_FAT16 | TYPE_FAT32 | TYPE_NTFS) != 0; }
bool IsAnyHiddenType(uint16_t id) { return PartTypeClass(id, TYPE_HIDDEN) != 0 || IsHiddenType(id); }

uint8_t EffectiveSlotType(const uint8_t* sector, int i) {
  uint8_t t = sector[FIRST_ENTRY + 16 * i + 4];
  if (t == 0) return 0;
  if (IsHiddenType(t)) return uint8_t(t & 0x0F);
  if (t == HIDDEN_MARKER) {
    // The older place is read only when this byte is zero.
    uint8_t saved = sector[SAVED_TYPE + i];
    if (!saved) saved = sector[SAVED_TYPE_OLD + i];
    return saved ? saved : HIDDEN_MARKER;
  }
  return t;
}

// Returns the type replaced, or 0 if the slot is empty or already hidden and the sector is left
// unchanged.
uint8_t HideMbrEntry(uint8_t* sector, int i) {
  uint8_t* id = &sector[FIRST_ENTRY + 16 * i + 4];
  uint8_t old = *id;
  if (old == 0 || IsAnyHiddenType(old)) return 0;
  // These types all lie below 10h, so setting that bit loses nothing: 0Ch becomes 1Ch, and masking
  // with 0Fh restores it.
  if (PartTypeClass(old, TYPE_FAT16 | TYPE_FAT32 | TYPE_NTFS)) {
    *id = uint8_t(old | 0x10);
  } else {
    // The marker itself says nothing of the old type, so unhiding depends on this byte.
    sector[SAVED_TYPE + i] = old;
    *id = HIDDEN_MARKER;
  }
  return old;
}

uint8_t UnhideMbrEntry(uint8_t* sector, int i) {
  uint8_t* id = &sector[FIRST_ENTRY + 16 * i + 4];
  uint8_t t = *id;
  if (!IsAnyHiddenType(t)) return 0;
  if (t != HIDDEN_MARKER) {
    *id = uint8_t(t & 0x0F);
    return *id;
  }
  uint8_t saved = sector[SAVED_TYPE + i];
  if (!saved) saved = sector[SAVED_TYPE_OLD + i];
  // With no saved type the marker stays in the slot.
  if (!saved) return 0;
  // Otherwise a saved 16h would leave the entry still hidden; it is written back as 06h.
  if (IsHiddenType(saved)) saved = uint8_t(saved & 0x0F);
  *id = saved;
  return saved;
}

}  // namespace kv
