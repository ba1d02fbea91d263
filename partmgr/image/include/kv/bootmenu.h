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

// Stored passwords. A password is typed as up to 11 characters and padded
// with NUL bytes to 11; what the menu keeps is a salted one-way function of
// those 11 bytes, 11 bytes long, beside its salt (the key byte, 1-255; 0
// means no password). The same routine serves the editor when a password is
// set and the kernel when one is typed at power-on, so the stored form can
// be checked but never turned back into the password.
constexpr int kPasswordLength = 11;

// Menu checks (CheckBootMenu): the first rule a menu breaks.
enum BootMenuFault : int {
  kMenuOk = 0,
  kMenuBadCount,      // more than 15 items
  kMenuBadCountdown,  // count-down outside -1..99
  kMenuBadDefault,    // default item beyond the item count
  kMenuBadName,       // an item's name without its NUL in 16 bytes
  kMenuBadKeys,       // more than 10 virtual keys
  kMenuBadHidden,     // a hidden list unsorted, with a floppy drive, or not ended by pair 21
};

extern "C" {

// The one-way form of typed (11 bytes, NUL-padded) with the salt key (1-255)
// into out (11 bytes; it may not overlap typed).
void ScramblePassword(const uint8_t* typed, uint8_t key, uint8_t* out);
// 1 when typed (11 bytes) is the password whose one-way form is stored
// under key; 0 when not or when key is 0 (no password set).
int PasswordMatches(const uint8_t* typed, const uint8_t* stored, uint8_t key);
// Overwrites n bytes with zeros in a way the compiler keeps (typed
// passwords and their copies, once checked or stored).
void WipeBytes(void* p, uint16_t n);

// The first rule that a menu read from a file or a disk breaks (the items
// beyond the count are not looked at), or kMenuOk.
int CheckBootMenu(const BootMenuConfig* menu);
// Brings a menu within those rules in place, as the kernel does with the
// menu it was loaded with: the count cut to 15, the count-down to -1..99, a
// default beyond the count to 0, names ended at byte 15, key counts cut to
// 10, and each hidden list ended at its first pair that is out of order or
// names a floppy, pair 21 always the end.
void ClampBootMenu(BootMenuConfig* menu);

}  // extern "C"

}  // namespace kv
