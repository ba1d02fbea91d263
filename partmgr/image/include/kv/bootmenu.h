// The boot menu as the kernel, the editor, the menu files and the preview
// share it: the 37-byte header and fifteen 106-byte items that follow the
// magic in KernelData. Menus written by one build are read by every other,
// so the layout is fixed byte for byte.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kv/image.h"

namespace kv {

constexpr int kMaxBootItems = 15;
constexpr int kMaxVirtualKeys = 10;
constexpr int kMaxHiddenPairs = 20;
constexpr int kMaxCountdown = 99;

// Installation place (BootMenuHeader::place).
constexpr uint8_t kPlaceFloppy = 0x00, kPlaceMbrTrack = 0xFF;  // 1-4: primary partition (type 20h)

// BootMenuItem::current_type beyond a partition ID.
constexpr uint16_t kTypeFloppy = 0x101, kTypeHiddenIdLost = 0x102, kTypeNotBootable = 0x103;

#pragma pack(push, 1)

struct BootMenuHeader {
  uint8_t boot_drive;       // BIOS drive the kernel was loaded from (DL at entry)
  uint8_t place;            // FFh MBR track, 1-4 primary partition, 0 floppy
  uint8_t data_sectors;
  uint8_t code_sectors;
  uint8_t remember_last;    // 0 off, 1 on
  uint8_t default_item;     // 1-based, 0 = none
  uint8_t item_count;       // 0-15
  int16_t countdown;        // -1 none, 0 at once, 1-99
  uint32_t code_lba;        // first code sector
  uint32_t data_lba;        // first data sector
  uint8_t password[11];     // system password, one-way form
  uint8_t password_key;     // 0 = no system password
  uint8_t reserved[8];
};

struct HiddenPair {
  uint8_t drive;            // 0 ends the list
  uint8_t partition;
};

struct BootMenuItem {
  char name[16];            // up to 15 characters and NUL
  uint8_t drive;            // 00h floppy, 80h and up hard disk
  uint8_t partition;        // 1-4 primary, 5 and up logical, 0 floppy
  uint16_t key_count;       // 0-10
  uint16_t keys[kMaxVirtualKeys];  // scan code high, ASCII low
  uint8_t password[11];     // item password, one-way form
  uint8_t password_key;     // 0 = no item password
  HiddenPair hidden[kMaxHiddenPairs + 1];  // sorted, ended by drive 0
  uint8_t keep_active;      // 1 keep the previous active flags
  uint8_t hide_same_kind;   // 1 hide the other primaries of the same kind
  uint16_t current_type;    // recomputed at every start
  uint8_t never_swap;       // 1 = never swap drives
  uint8_t reserved[7];
};

struct BootMenuConfig {
  BootMenuHeader header;
  BootMenuItem items[kMaxBootItems];
};

#pragma pack(pop)

static_assert(sizeof(BootMenuHeader) == kBootMenuHeaderSize);
static_assert(sizeof(BootMenuItem) == kBootMenuItemSize);
static_assert(sizeof(BootMenuConfig) == 1627);
static_assert(offsetof(BootMenuHeader, countdown) == 7 && offsetof(BootMenuHeader, code_lba) == 9);
static_assert(offsetof(BootMenuHeader, password) == 17 && offsetof(BootMenuHeader, password_key) == 28);
static_assert(offsetof(BootMenuItem, key_count) == 18 && offsetof(BootMenuItem, password) == 40);
static_assert(offsetof(BootMenuItem, hidden) == 52 && offsetof(BootMenuItem, keep_active) == 94);
static_assert(offsetof(BootMenuItem, current_type) == 96 && offsetof(BootMenuItem, never_swap) == 98);

}  // namespace kv
