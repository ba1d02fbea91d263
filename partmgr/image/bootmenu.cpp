// The boot menu's shared rules: the one-way password form and the checks
// of a menu read from a file or a disk. They belong to the kernel code
// image (the editor and the kernel at power-on run the same code), so they
// use nothing but their arguments.
#include "kv/bootmenu.h"

namespace kv {

namespace {

// The password form: a 128-bit state made of the 11 typed bytes, the salt
// and four fixed bytes, each 32-bit word offset by a constant, is stirred by
// an add-rotate-xor round repeated kRounds times (a round counter breaks
// the rounds' symmetry) and then added to its starting value, so that the
// result cannot be stepped back to the state; 11 bytes of it are kept. The
// many rounds make each guess at a password cost as much as a boot's check.
constexpr uint16_t kRounds = 1024;
constexpr uint32_t kStart[4] = {0x6B76504Bu, 0x3A9D1F27u, 0xC4E5B803u, 0x5F19A2D6u};

inline uint32_t Rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

bool NameEnded(const char* name) {
  for (int i = 0; i < 16; ++i)
    if (name[i] == 0) return true;
  return false;
}

// Pair k of a hidden list (not its end) may stand where it is: a hard-disk
// drive, a partition number, above the pair before it.
bool PairFits(const HiddenPair* list, int k) {
  const HiddenPair& b = list[k];
  if (b.drive < 0x80 || b.partition == 0) return false;
  if (k == 0) return true;
  const HiddenPair& a = list[k - 1];
  return b.drive > a.drive || (b.drive == a.drive && b.partition > a.partition);
}

// A list is sound when every pair fits and its end comes within 21 pairs.
bool HiddenListSound(const HiddenPair* list) {
  for (int k = 0; k <= kMaxHiddenPairs; ++k) {
    if (list[k].drive == 0) return true;
    if (k == kMaxHiddenPairs || !PairFits(list, k)) return false;
  }
  return false;
}

}  // namespace

extern "C" {

void ScramblePassword(const uint8_t* typed, uint8_t key, uint8_t* out) {
  uint8_t block[16];
  for (int i = 0; i < kPasswordLength; ++i) block[i] = typed[i];
  block[11] = key;
  block[12] = 'K';
  block[13] = 'v';
  block[14] = 'p';
  block[15] = key;
  uint32_t s[4], first[4];
  for (int w = 0; w < 4; ++w) {
    const uint8_t* b = block + 4 * w;
    s[w] = (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24) ^ kStart[w];
    first[w] = s[w];
  }
  for (uint16_t r = 0; r < kRounds; ++r) {
    s[0] += s[1] + r;
    s[3] = Rotl(s[3] ^ s[0], 16);
    s[2] += s[3];
    s[1] = Rotl(s[1] ^ s[2], 12);
    s[0] += s[1];
    s[3] = Rotl(s[3] ^ s[0], 8);
    s[2] += s[3];
    s[1] = Rotl(s[1] ^ s[2], 7);
  }
  for (int w = 0; w < 4; ++w) {
    uint32_t v = s[w] + first[w];
    for (int k = 0; k < 4 && 4 * w + k < kPasswordLength; ++k) out[4 * w + k] = uint8_t(v >> (8 * k));
  }
  WipeBytes(block, sizeof block);
  WipeBytes(s, sizeof s);
  WipeBytes(first, sizeof first);
}

int PasswordMatches(const uint8_t* typed, const uint8_t* stored, uint8_t key) {
  if (key == 0) return 0;
  uint8_t form[kPasswordLength];
  ScramblePassword(typed, key, form);
  uint8_t diff = 0;
  for (int i = 0; i < kPasswordLength; ++i) diff |= uint8_t(form[i] ^ stored[i]);
  WipeBytes(form, sizeof form);
  return diff == 0;
}

void WipeBytes(void* p, uint16_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n--) *b++ = 0;
}

int CheckBootMenu(const BootMenuConfig* menu) {
  const BootMenuHeader& h = menu->header;
  if (h.item_count > kMaxBootItems) return kMenuBadCount;
  if (h.countdown < -1 || h.countdown > kMaxCountdown) return kMenuBadCountdown;
  if (h.default_item > h.item_count) return kMenuBadDefault;
  for (int i = 0; i < h.item_count; ++i) {
    const BootMenuItem& it = menu->items[i];
    if (!NameEnded(it.name)) return kMenuBadName;
    if (it.key_count > kMaxVirtualKeys) return kMenuBadKeys;
    if (!HiddenListSound(it.hidden)) return kMenuBadHidden;
  }
  return kMenuOk;
}

void ClampBootMenu(BootMenuConfig* menu) {
  BootMenuHeader& h = menu->header;
  if (h.item_count > kMaxBootItems) h.item_count = kMaxBootItems;
  if (h.countdown < -1) h.countdown = -1;
  if (h.countdown > kMaxCountdown) h.countdown = kMaxCountdown;
  if (h.default_item > h.item_count) h.default_item = 0;
  for (int i = 0; i < h.item_count; ++i) {
    BootMenuItem& it = menu->items[i];
    it.name[15] = 0;
    if (it.key_count > kMaxVirtualKeys) it.key_count = kMaxVirtualKeys;
    HiddenPair* list = it.hidden;
    list[kMaxHiddenPairs].drive = 0;
    for (int k = 0; list[k].drive; ++k)
      if (!PairFits(list, k)) {
        list[k].drive = 0;
        break;
      }
  }
}

}  // extern "C"

}  // namespace kv
