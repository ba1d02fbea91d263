// The boot menu's contents as data (kv/menucfg.h).
#include "kv/menucfg.h"

#include <rt/cstring.h>

namespace kv {

const uint8_t MenuFileMagic[kMenuFileMagicSize] = {'K', 'V', 'N', ' ', 'B', 'o', 'o', 't', ' ', 'M', 'a',
                                                   'n', 'a', 'g', 'e', 'r', 0x1A, 0x07, 0x44, 0x55, 0xAA};

namespace {

// Offsets in the file head: the magic fills 0-20, the version word 21-22 and the 01h byte 23. The
// header has the 37 bytes from 24 to 60, and the blanks run from 61 to 90.
constexpr size_t kVersionAt = 21, kHeaderAt = 24, kBlanksAt = 61;
// Exactly eight characters without a closing NUL, so that sizeof gives the length to compare.
// kDataMagic does include its NUL, which is part of the magic on the disk.
const char kLoaderMark[8] = {'K', 'V', 'N', '_', 'B', 'o', 'o', 't'};
const char kDataMagic[9] = {'K', 'o', 'r', 'v', 'a', 'n', 'e', '.', 0};

}  // namespace

void ClearConfig(BootMenuConfig* c) {
  memset(c, 0, sizeof *c);
  // Needed after the zeroing, because a count-down of 0 means starting without a wait.
  c->header.countdown = -1;
}

void MenuFileHead(const BootMenuConfig* c, uint8_t head[kMenuFileHeadSize]) {
  memcpy(head, MenuFileMagic, kMenuFileMagicSize);
  // The version word 2000h is stored with its low byte first.
  head[kVersionAt] = 0x00;
  head[kVersionAt + 1] = 0x20;
  head[kVersionAt + 2] = 0x01;
  memcpy(head + kHeaderAt, &c->header, sizeof c->header);
  memset(head + kBlanksAt, ' ', kMenuFileHeadSize - kBlanksAt);
}

size_t MenuFileSize(const BootMenuConfig* c) {
  // Three items, for example, make 91 + 3 x 106 = 409 bytes.
  return kMenuFileHeadSize + size_t(c->header.item_count) * sizeof(BootMenuItem);
}

int ParseMenuFile(const uint8_t* file, size_t size, BootMenuConfig* c) {
  // Emptied first, so that a refusal on the next line already leaves an empty menu. That line
  // tests the size before the magic, which keeps the comparison inside the buffer.
  ClearConfig(c);
  if (size < kMenuFileHeadSize || memcmp(file, MenuFileMagic, kMenuFileMagicSize) != 0) return -3;
  memcpy(&c->header, file + kHeaderAt, sizeof c->header);
  size_t n = c->header.item_count;
  // The count comes from the file and must be checked before it sizes the copy below. The length
  // has to fit exactly: 2 items need 303 bytes, and one more or less is refused.
  if (n > size_t(kMaxBootItems) || size != kMenuFileHeadSize + n * sizeof(BootMenuItem)) {
    ClearConfig(c);
    return -3;
  }
  memcpy(c->items, file + kMenuFileHeadSize, n * sizeof(BootMenuItem));
  // The rules concern the header and items together, so they can be checked only when both are in
  // place; a failure takes everything out again.
  if (CheckBootMenu(c) != 0) {
    ClearConfig(c);
    return -3;
  }
  return 0;
}

int ReadInstalledMenu(DiskObject* d, uint32_t lba, BootMenuConfig* c, uint8_t* scratch) {
  // The loader sector, then the data sectors that hold the magic and the
  // menu, one at a time.
  constexpr uint32_t kMenuSectors = kInstalledScratch / 512;
  static_assert(sizeof kDataMagic + sizeof(BootMenuConfig) <= kInstalledScratch);
  if (d->ops->ReadLba(d, lba, 1, scratch) != 0) return -1;
  // The word is put together from its low and high byte. A version of exactly A000h is still
  // refused.
  uint16_t version = uint16_t(scratch[0x0D] | scratch[0x0E] << 8);
  if (memcmp(scratch + 3, kLoaderMark, sizeof kLoaderMark) != 0 || scratch[0x0B] != 0x55 ||
      scratch[0x0C] != 0xAA || version <= kLoaderMinVersion)
    return -2;
  // The first data sector overwrites the loader sector in scratch, whose fields have been checked
  // by then. The magic is tested as soon as that sector is in, so a wrong disk costs no further
  // reads.
  for (uint32_t i = 0; i < kMenuSectors; ++i) {
    if (d->ops->ReadLba(d, lba + 1 + i, 1, scratch + i * 512) != 0) return -1;
    if (i == 0 && memcmp(scratch, kDataMagic, sizeof kDataMagic) != 0) return -2;
  }
  // The menu lies directly behind the 9-byte magic and is checked in scratch, so the caller's menu
  // is replaced only once it has passed.
  const BootMenuConfig* read = reinterpret_cast<const BootMenuConfig*>(scratch + sizeof kDataMagic);
  if (CheckBootMenu(read) != 0) return -2;
  memcpy(c, read, sizeof *c);
  return 0;
}

void RemoveItem(BootMenuConfig* c, int i) {
  BootMenuHeader& h = c->header;
  int n = h.item_count;
  if (i < 1 || i > n) return;
  // With 5 items and i = 2, the 3 items behind it move up. For the last item the size is 0 and
  // nothing moves.
  memmove(&c->items[i - 1], &c->items[i], size_t(n - i) * sizeof(BootMenuItem));
  memset(&c->items[n - 1], 0, sizeof(BootMenuItem));
  h.item_count = uint8_t(n - 1);
  if (h.remember_last) {
    // The placeholder default of 1 needs an item to point to, so it becomes 0 when the list is
    // empty.
    h.default_item = h.item_count ? 1 : 0;
  } else if (i < h.default_item) {
    // With default 4, removing item 2 gives default 3, which is still the same item.
    --h.default_item;
  } else if (i == h.default_item) {
    h.default_item = 0;
    h.countdown = 0;
  }
}

bool OpenItemSlot(BootMenuConfig* c, int i) {
  BootMenuHeader& h = c->header;
  int n = h.item_count;
  // Position n + 1 is allowed and appends. The limit on n guarantees room for the last item to
  // move down by one.
  if (n >= kMaxBootItems || i < 1 || i > n + 1) return false;
  memmove(&c->items[i], &c->items[i - 1], size_t(n - i + 1) * sizeof(BootMenuItem));
  memset(&c->items[i - 1], 0, sizeof(BootMenuItem));
  h.item_count = uint8_t(n + 1);
  // An item at or behind the new slot has moved, so a default of 2 becomes 3 when slot 2 is
  // opened. A default of 0, meaning none, stays 0.
  if (h.remember_last) h.default_item = 1;
  else if (h.default_item >= i) ++h.default_item;
  return true;
}

bool MoveItemTo(BootMenuConfig* c, int from, int to) {
  BootMenuHeader& h = c->header;
  int n = h.item_count;
  // An unchanged position is refused too, which lets MoveItem report that nothing changed.
  if (from < 1 || from > n || to < 1 || to > n || from == to) return false;
  // The default's new number is worked out from the old positions. Moving 5 to 2 pushes items 2-4
  // down, so default 3 becomes 4; moving 2 to 5 pulls items 3-5 up, so default 4 becomes 3. A
  // default of 0 matches none of the cases.
  int def = h.default_item;
  if (h.remember_last) def = 1;
  else if (def == from) def = to;
  else if (from > to && def >= to && def < from) ++def;
  else if (from < to && def > from && def <= to) --def;
  h.default_item = uint8_t(def);
  // The shift overwrites the moved item's old place, so it is held here. For 5 to 2, three items
  // shift before it is put down at 2.
  BootMenuItem moving;
  memcpy(&moving, &c->items[from - 1], sizeof moving);
  if (from > to)
    memmove(&c->items[to], &c->items[to - 1], size_t(from - to) * sizeof(BootMenuItem));
  else
    memmove(&c->items[from - 1], &c->items[from], size_t(to - from) * sizeof(BootMenuItem));
  memcpy(&c->items[to - 1], &moving, sizeof moving);
  return true;
}

int HiddenCount(const BootMenuItem* item) {
  // The list ends at the first drive of 0 or after 20 pairs, which is why a pair with drive 0
  // cannot be stored.
  int n = 0;
  while (n < kMaxHiddenPairs && item->hidden[n].drive != 0) ++n;
  return n;
}

int FindHiddenPair(const BootMenuItem* item, uint8_t drive, uint8_t partition) {
  int n = HiddenCount(item);
  for (int i = 0; i < n; ++i)
    if (item->hidden[i].drive == drive && item->hidden[i].partition == partition) return i;
  return -1;
}

bool AddHiddenPair(BootMenuItem* item, uint8_t drive, uint8_t partition) {
  int n = HiddenCount(item);
  if (drive == 0 || n >= kMaxHiddenPairs || FindHiddenPair(item, drive, partition) >= 0) return false;
  // Drive and partition form one number with the drive on top: 0x81 and 3 give 0x8103. The list is
  // thus ordered by disk first, then by partition.
  int key = drive << 8 | partition, at = 0;
  while (at < n && (item->hidden[at].drive << 8 | item->hidden[at].partition) < key) ++at;
  memmove(&item->hidden[at + 1], &item->hidden[at], size_t(n - at) * sizeof(HiddenPair));
  item->hidden[at].drive = drive;
  item->hidden[at].partition = partition;
  // The end mark behind the last pair. With 19 pairs listed before, it lands at index 20, the last
  // of the 21 places in the 42 bytes.
  item->hidden[n + 1].drive = 0;
  item->hidden[n + 1].partition = 0;
  return true;
}

bool RemoveHiddenPair(BootMenuItem* item, uint8_t drive, uint8_t partition) {
  int at = FindHiddenPair(item, drive, partition);
  if (at < 0) return false;
  int n = HiddenCount(item);
  memmove(&item->hidden[at], &item->hidden[at + 1], size_t(n - at - 1) * sizeof(HiddenPair));
  // The freed last place becomes the new end mark; without this the last pair would be listed
  // twice.
  memset(&item->hidden[n - 1], 0, sizeof(HiddenPair));
  return true;
}

int CleanHiddenList(BootMenuItem* item, bool (*keep)(uint8_t drive, uint8_t partition)) {
  int n = HiddenCount(item), kept = 0;
  // kept does not run ahead of i, so a pair is overwritten only after it has been tested. The
  // order stays sorted, and keep sees the pairs disk by disk, which PairExists relies on to save
  // reads.
  for (int i = 0; i < n; ++i)
    if (keep(item->hidden[i].drive, item->hidden[i].partition)) item->hidden[kept++] = item->hidden[i];
  memset(&item->hidden[kept], 0, sizeof item->hidden - size_t(kept) * sizeof(HiddenPair));
  return kept;
}

}  // namespace kv
