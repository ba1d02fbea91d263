// The boot kernel: the graphical boot menu at power-on, with its count-down
// and passwords, and the preparations for the chosen item (un-hiding and
// hiding partitions, the active flag, the last choice, the drive letter of
// an OS/2 HPFS boot sector, the drive swap, the typed-ahead keys) up to the
// chain boot into the partition's boot sector. Inside the program the same
// code is the preview of the menu being edited: it stops after the menu
// and the password prompt.
//
// It is part of the code image: no DOS, the BIOS through CallInt, its data
// in KernelData and the image's state. Every walk of an extended chain is
// bounded and moves forward, so that no table on any disk can hang the
// machine at every power-on; the extended entry of a table is the first one
// (FindExtEntry), as everywhere in the program.
#include <rt/regs.h>

#include "common/disk.h"
#include "kv/bios.h"
#include "kv/bootmgr.h"
#include "kv/console.h"
#include "kv/image.h"
#include "kv/parttype.h"
#include "kv/plat.h"
#include "kv/typename.h"

extern "C" {
extern kv::BootMenuConfig BootMenuConfig;
extern int16_t KernelCountdown, KernelCountdownTicks;
// The count-down's INT 1Ch handler and its address (below).
void TimerTick();
uint16_t TimerTickOffset();
void KernelRun(uint8_t drive);
}

// The entry, the image's first byte: DL = the boot drive at power-on.
// Behind it, the two routines through which the installer reads the code
// image wherever it runs: KernelCodeSize (the image's bytes, up to the end
// of its end mark) and KernelCodeByte(i) (byte i of the image), both from
// the image's own code segment.
asm(".section .kvmain,\"ax\",@progbits\n"
    "        .globl  KernelMain\n"
    "        .type   KernelMain, @function\n"
    "KernelMain:\n"
    "        movzbl  %dl, %eax\n"
    "        jmp     KernelRun\n"
    "        .size   KernelMain, . - KernelMain\n"
    "        .globl  KernelCodeSize\n"
    "        .type   KernelCodeSize, @function\n"
    "KernelCodeSize:\n"
    "        calll   KernelEnd\n"
    "        calll   1f\n"
    "1:      popl    %edx\n"
    "        subw    $(1b - KernelMain), %dx\n"
    "        subw    %dx, %ax\n"
    "        movzwl  %ax, %eax\n"
    "        retl\n"
    "        .size   KernelCodeSize, . - KernelCodeSize\n"
    "        .globl  KernelCodeByte\n"
    "        .type   KernelCodeByte, @function\n"
    "KernelCodeByte:\n"
    "        pushl   %ebx\n"
    "        calll   2f\n"
    "2:      popl    %ebx\n"
    "        subw    $(2b - KernelMain), %bx\n"
    "        addw    %ax, %bx\n"
    "        movzbl  %cs:(%bx), %eax\n"
    "        popl    %ebx\n"
    "        retl\n"
    "        .size   KernelCodeByte, . - KernelCodeByte\n"
    "        .previous\n");

// TimerTick: counts the count-down's seconds (18 ticks each) while they are
// neither 0 nor -1, then calls the saved handler. It loads the kernel's data
// segment from the immediate at TimerTick + 3, which HookTimer writes: the
// one handler serves at power-on and in the program. TimerTickOffset
// returns the handler's offset in the running code segment.
asm(".section .text.kvtimer,\"ax\",@progbits\n"
    "        .globl  TimerTick\n"
    "        .type   TimerTick, @function\n"
    "TimerTick:\n"
    "        pushw   %ds\n"
    "        pushw   %ax\n"
    "        movw    $0, %ax\n"
    "        movw    %ax, %ds\n"
    "        movw    KernelCountdown, %ax\n"
    "        testw   %ax, %ax\n"
    "        jz      1f\n"
    "        incw    %ax\n"
    "        jz      1f\n"
    "        incw    KernelCountdownTicks\n"
    "        cmpw    $18, KernelCountdownTicks\n"
    "        jb      1f\n"
    "        movw    $0, KernelCountdownTicks\n"
    "        decw    KernelCountdown\n"
    "1:      popw    %ax\n"
    "        pushfw\n"
    "        lcallw  *KvOldTimer\n"
    "        popw    %ds\n"
    "        iretw\n"
    "        .size   TimerTick, . - TimerTick\n"
    "        .globl  TimerTickOffset\n"
    "        .type   TimerTickOffset, @function\n"
    "TimerTickOffset:\n"
    "        calll   2f\n"
    "2:      popl    %eax\n"
    "        subw    $(2b - TimerTick), %ax\n"
    "        retl\n"
    "        .size   TimerTickOffset, . - TimerTickOffset\n"
    "        .previous\n");

namespace kv {

extern "C" {
// The saved INT 1Ch vector; 0 while the handler is not installed.
FarAddr KvOldTimer;
}

namespace {

constexpr uint16_t kKeyUp = 0x4800, kKeyDown = 0x5000, kKeyF9 = 0x4300, kKeyEnter = 0x0D, kKeyEsc = 0x1B,
                   kKeyBack = 0x08;

// The kernel's state (image state: set by code before use).
uint8_t g_unhideAll, g_hardDisks;
// g_table and g_sector serve the walks; the chosen item's table sector and
// boot sector have their own, kept until the chain boot.
uint8_t g_table[512], g_sector[512], g_chain[512], g_boot[512];

BootMenuHeader& Header() { return ::BootMenuConfig.header; }
BootMenuItem& Item(int n) { return ::BootMenuConfig.items[n - 1]; }

const char kTitle[] = "激 活 選 單               檔 案 系 統";
const char kHelp[] = ":移動光棒  [\x11\xD9]:確認 \xCD\xCD\xCD";
const char kBootError[] = "！ 欲激活的分區不存在或不是有效的引導扇區 ！\x07";
const char kPrompt[] = "請輸入通行密碼： ";
const char kWrong[] = "!!!!!!   密 碼 錯 誤   !!!!!!";
const char kBottom[] = " Korvane 啟動管理程式                                                   2000-3t ";  // 80 columns
const char kCountBox[] = "[ \xCD\xCD ]";
const char kUpMark[] = "[\x18]", kDownMark[] = "[\x19]", kNoMark[] = "\xCD\xCD\xCD";

uint16_t Rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Rd32(const uint8_t* p) { return uint32_t(Rd16(p)) | uint32_t(Rd16(p + 2)) << 16; }
void Wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

int SectorIo(uint8_t function, uint8_t drive, uint32_t lba, void* buffer) {
  KernelDiskRequest q;
  q.lba = lba;
  q.drive = drive;
  q.count = 1;
  return KernelDiskIo(function, &q, buffer);
}
int ReadSector(uint8_t drive, uint32_t lba, void* b) { return SectorIo(BIOS_DISK_READ, drive, lba, b); }
int WriteSector(uint8_t drive, uint32_t lba, void* b) { return SectorIo(BIOS_DISK_WRITE, drive, lba, b); }

void Int(uint8_t n, IntRegs& r) { CallInt(n, &r, nullptr); }

// The next EBR of a chain whose first EBR is at first, from the EBR in
// sector (at lba): its second entry must be an extended link that moves
// forward. 0 ends the walk.
uint32_t NextEbr(const uint8_t* sector, uint32_t first, uint32_t lba) {
  const uint8_t* link = sector + 0x1CE;
  if (!IsExtendedType(link[4])) return 0;
  uint32_t next;
  if (!common::NextEbrLba(first, *reinterpret_cast<const common::PARTITION_ENTRY*>(link), next)) return 0;
  return next > lba ? next : 0;
}

// The first EBR of the disk's extended partition from its MBR, or 0.
uint32_t FirstEbr(const uint8_t* mbr) {
  int ext = FindExtEntry(mbr, 0x1BE);
  return ext ? Rd32(mbr + ext + 8) : 0;
}

}  // namespace

extern "C" {

// --- keys and sound ---

uint16_t KernelGetKey() {
  IntRegs r{};
  Int(0x16, r);
  return r.al ? r.al : uint16_t(r.ah << 8);
}

uint16_t KeyWaiting() {
  IntRegs r{};
  r.ah = 0x01;
  Int(0x16, r);
  return (r.flags & 0x40) ? 0 : 1;
}

void KernelBeep() { ScrPutCh(0x07); }

// --- the count-down's handler ---

void HookTimer() {
  if (KvOldTimer) return;
  uint16_t cs = rt::code_seg(), off = TimerTickOffset();
  plat::far_write16(cs, uint16_t(off + 3), rt::data_seg());
  KvOldTimer = GetVector(0x1C);
  SetVector(0x1C, FarAddr(cs) << 16 | off);
}

void UnhookTimer() {
  if (!KvOldTimer) return;
  SetVector(0x1C, KvOldTimer);
  KvOldTimer = 0;
}

// --- start ---

uint8_t CountHardDisks() {
  IntRegs r{};
  if (BootMode) {
    r.ax = 0x0305;  // fastest key repeat
    Int(0x16, r);
    ResidentCall(0xFF);  // a hook left from an earlier start
    BiosDiskReset(0x80);
  }
  r = IntRegs{};
  r.ah = BIOS_DISK_PARAMS;
  r.dl = 0x80;
  Int(0x13, r);
  return r.carry ? 0 : r.dl > 0x80 ? 0x80 : r.dl;  // drives 80h-FFh at most
}

void KernelInit(int def) {
  g_unhideAll = 1;
  KernelDiskCacheReset();
  g_hardDisks = CountHardDisks();
  KvOldTimer = 0;
  BootMenuHeader& h = Header();
  for (int n = 1; n <= h.item_count; ++n) {
    BootMenuItem& it = Item(n);
    uint16_t type = kTypeNotBootable;
    uint32_t lba;
    int at;
    if (it.drive < 0x80) {
      type = kTypeFloppy;
    } else if ((at = LocatePartEntry(it.drive, it.partition, &lba, g_table)) >= 0 && g_table[at + 4] &&
               ReadSector(it.drive, lba + Rd32(g_table + at + 8), g_sector) == 0 && Rd32(g_sector) &&
               common::HasBootSignature(g_sector)) {
      type = EffectiveSlotType(g_table, (at - 0x1BE) / 16);
      if (type == HIDDEN_MARKER) type = kTypeHiddenIdLost;
    }
    it.current_type = type;
  }
  int d = def ? def : 1;
  KernelCountdown = (d <= h.item_count && Item(d).current_type == kTypeNotBootable) ? -1 : h.countdown;
  KernelCountdownTicks = 0;
}

// --- the menu ---

namespace {

void DrawMenuRow(int n, int row, bool lit) {
  BootMenuItem& it = Item(n);
  uint8_t attr = it.current_type == kTypeNotBootable ? 0x17 : 0x1F;
  if (lit) attr = uint8_t((attr & 0x0F) | 0x30);
  ScrSetAttr(attr);
  ScrClearRect(14, row, 67, row);
  ScrGotoXY(19, row);
  ScrPutStr(it.name);
  ScrGotoXY(45, row);
  ScrPutStr(PartTypeName(it.current_type));
}

void DrawRows(int top, int current) {
  int count = Header().item_count;
  for (int k = 0; k < 5 && top + k <= count; ++k) DrawMenuRow(top + k, 7 + 2 * k, top + k == current);
}

void DrawMenuScreen() {
  ScrSetAttr(0x4F);
  ScrGotoXY(0, 24);
  ScrPutStr(kBottom);
  ScrSetAttr(0x36);
  ScrGotoXY(0, 0);
  ScrPutChN(0xB0, 80 * 24);
  ScrSetAttr(0x83);
  for (int y = 4; y <= 18; ++y) {
    ScrGotoXY(14, y);
    ScrPutChN(0xB0, 58);
  }
  ScrSetAttr(0x1F);
  ScrClearRect(12, 3, 69, 17);
  static const int16_t separator[] = {6, 0};
  ScrBox(13, 4, 70, 18, separator);
  ScrGotoXY(21, 4);
  ScrPutStr(kTitle);
}

void PutAt(int x, int y, const char* s) {
  ScrGotoXY(int16_t(x), int16_t(y));
  ScrPutStr(s);
}

}  // namespace

int BootMenuLoop(int start) {
  int count = Header().item_count;
  if (start < 1 || start > count) start = 1;
  int top = 1;
  if (start > 5) {
    top = start - 1 < count - 4 ? start - 1 : count - 4;
    if (top < 1) top = 1;
  }
  int cur = start;
  DrawMenuScreen();
  DrawRows(top, cur);
  if (KernelCountdown != -1 && KernelCountdown != 0) HookTimer();
  int16_t shown = -2;
  for (;;) {
    ScrSetAttr(0x1F);
    PutAt(14, 17, cur > 1 ? kUpMark : kNoMark);
    ScrPutStr(cur < count ? kDownMark : kNoMark);
    ScrPutStr(kHelp);
    while (!KeyWaiting()) {
      int16_t s = KernelCountdown;
      if (s == 0) {
        UnhookTimer();
        KernelCountdown = -1;
        return cur;
      }
      if (s != -1 && s != shown) {
        shown = s;
        PutAt(62, 17, kCountBox);
        ScrGotoXY(64, 17);
        ScrPutCh(uint8_t('0' + s / 10 % 10));
        ScrPutCh(uint8_t('0' + s % 10));
      }
    }
    UnhookTimer();
    if (KernelCountdown != -1) {
      KernelCountdown = -1;
      PutAt(62, 17, "\xCD\xCD\xCD\xCD\xCD\xCD");
    }
    uint16_t key = KernelGetKey();
    int was = cur;
    if (key == kKeyUp && cur > 1) {
      --cur;
    } else if (key == kKeyDown && cur < count) {
      ++cur;
    } else if (key == kKeyEnter || (!BootMode && key == kKeyEsc)) {
      if (!BootMode || Item(cur).current_type != kTypeNotBootable) return cur;
    } else if (BootMode && key == kKeyF9) {
      g_unhideAll ^= 1;
      KernelBeep();
      if (g_unhideAll) KernelBeep();
    }
    if (cur == was) continue;
    if (cur < top || cur > top + 4) {
      top = cur < top ? cur : cur - 4;
      DrawRows(top, cur);
    } else {
      DrawMenuRow(was, 7 + 2 * (was - top), false);
      DrawMenuRow(cur, 7 + 2 * (cur - top), true);
    }
  }
}

int AskPassword(const uint8_t* sysPass, uint8_t sysKey, const uint8_t* itemPass, uint8_t itemKey) {
  uint8_t typed[kPasswordLength];
  for (;;) {
    ScrSetAttr(0x4F);
    ScrClearRect(22, 11, 57, 13);
    ScrBox(24, 12, 57, 14, nullptr);
    PutAt(25, 12, kPrompt);
    int n = 0;
    for (;;) {
      uint16_t key = KernelGetKey();
      if (key == kKeyEnter) break;
      if (key == kKeyEsc) {
        WipeBytes(typed, sizeof typed);
        ScrSetAttr(0x1F);
        return 1;
      }
      if (key == kKeyBack) {
        if (n > 0) {
          --n;
          ScrPutStr("\x08 \x08");
        }
      } else if (n < kPasswordLength) {
        typed[n++] = uint8_t(key);
        ScrPutCh(0x03);
      }
    }
    for (int i = n; i < kPasswordLength; ++i) typed[i] = 0;
    int ok = PasswordMatches(typed, sysPass, sysKey) || PasswordMatches(typed, itemPass, itemKey);
    WipeBytes(typed, sizeof typed);
    if (ok) {
      ScrSetAttr(0x1F);
      return 0;
    }
    PutAt(25, 12, kWrong);
    KernelGetKey();
  }
}

// --- the preparations ---

int HideSameClass(int partition, uint8_t* table) {
  if (partition < 1 || partition > 4) return 0;
  uint8_t t = table[0x1BE + 16 * (partition - 1) + 4];
  if (t == 0 || IsExtendedType(t)) return 0;
  constexpr uint16_t kinds = TYPE_FAT16 | TYPE_FAT32 | TYPE_NTFS;
  bool tKind = PartTypeClass(t, kinds) != 0;
  int changed = 0;
  for (int j = 0; j < 4; ++j) {
    if (j == partition - 1) continue;
    uint8_t e = table[0x1BE + 16 * j + 4];
    if (e == 0 || IsExtendedType(e)) continue;
    if (e == t || (tKind && PartTypeClass(e, kinds))) changed |= HideMbrEntry(table, j) != 0;
  }
  return changed;
}

int SetOnlyActive(int partition, uint8_t* table) {
  int changed = 0;
  for (int j = 1; j <= 4; ++j) {
    uint8_t& flag = table[0x1BE + 16 * (j - 1)];
    uint8_t want = j == partition ? 0x80 : 0;
    if (flag != want) {
      flag = want;
      changed = 1;
    }
  }
  return changed;
}

void FloppySetup() {
  IntRegs r{};
  r.ah = BIOS_DISK_PARAMS;
  Int(0x13, r);
  if (!r.carry) {
    FarAddr dpt = GetVector(0x1E);
    uint16_t f = plat::irq_save();
    plat::far_write8(uint16_t(dpt >> 16), uint16_t(dpt + 4), uint8_t(r.cl & 0x3F));
    plat::far_write8(uint16_t(dpt >> 16), uint16_t(dpt + 9), 15);
    plat::irq_restore(f);
  }
  BiosDiskReset(0);
}

// Copies n bytes from DS:src to seg:off.
static void FarCopy(uint16_t seg, uint16_t off, const uint8_t* src, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) plat::far_write8(seg, uint16_t(off + i), src[i]);
}

int PrepareBoot(int n, uint8_t* drive, uint32_t* start, uint16_t* entry, uint8_t* table) {
  BootMenuItem& it = Item(n);
  *drive = it.drive;
  uint32_t lba = 0;
  *entry = 0;
  if (it.drive < 0x80) {
    FloppySetup();
  } else {
    uint32_t tableLba;
    int at = LocatePartEntry(it.drive, it.partition, &tableLba, table);
    if (at < 0 || table[at + 4] == 0) return -1;  // an empty entry would start at the table's own sector
    if (it.partition <= 4) {
      int changed = 0;
      if (it.hide_same_kind) changed |= HideSameClass(it.partition, table);
      BootMenuHeader& h = Header();
      if (!it.keep_active && !(h.boot_drive == 0x80 && h.place != kPlaceMbrTrack))
        changed |= SetOnlyActive(it.partition, table);
      if (changed && WriteSector(it.drive, 0, table) != 0) return -1;
    }
    lba = tableLba + Rd32(table + at + 8);
    *entry = uint16_t(at);
  }
  int tries = 0;
  while (ReadSector(it.drive, lba, g_boot) != 0) {
    if (++tries == 3) return -1;
    BiosDiskReset(it.drive);
  }
  uint32_t first = Rd32(g_boot);
  if (first == 0 || first == 0xF6F6F6F6u || !common::HasBootSignature(g_boot)) return -1;
  *start = lba;
  return 0;
}

void SaveLastChoice(int n) {
  BootMenuHeader& h = Header();
  if (h.boot_drive < 0x80) return;
  if (ReadSector(h.boot_drive, h.data_lba, g_sector) != 0) return;
  g_sector[kMenuConfigOff + 5] = uint8_t(n);
  WriteSector(h.boot_drive, h.data_lba, g_sector);
}

void ApplyHiddenList(HiddenPair* list) {
  list[kMaxHiddenPairs].drive = 0;
  int k = 0;
  uint8_t last = uint8_t(0x80 + g_hardDisks - 1);
  for (uint8_t d = list[0].drive; list[k].drive && d >= 0x80 && d <= last; ++d) {
    while (list[k].drive && list[k].drive < d) ++k;
    if (list[k].drive != d) continue;
    if (ReadSector(d, 0, g_table) != 0) continue;
    int ext = FindExtEntry(g_table, 0x1BE);
    int changed = 0;
    for (; list[k].drive == d && list[k].partition <= 4; ++k) {
      int slot = list[k].partition - 1;
      if (0x1BE + 16 * slot == ext) ext = 0;  // hidden and not walked
      changed |= HideMbrEntry(g_table, slot) != 0;
    }
    uint32_t first = ext ? Rd32(g_table + ext + 8) : 0;
    if (changed) WriteSector(d, 0, g_table);
    if (list[k].drive != d || !first) continue;
    uint32_t at = first;
    for (int number = 4, steps = 0; at && steps < kMaxEbrChain && list[k].drive == d; ++steps) {
      if (ReadSector(d, at, g_sector) != 0) break;
      if (EbrHoldsDrive(g_sector) && list[k].partition == ++number) {
        ++k;
        if (HideMbrEntry(g_sector, 0)) WriteSector(d, at, g_sector);
      }
      at = NextEbr(g_sector, first, at);
    }
  }
}

void UnhideAllAtBoot() {
  for (int d = 0x80 + g_hardDisks - 1; d >= 0x80; --d) {
    if (ReadSector(uint8_t(d), 0, g_table) != 0) continue;
    int changed = 0;
    for (int j = 0; j < 4; ++j) changed |= UnhideMbrEntry(g_table, j) != 0;
    if (changed) WriteSector(uint8_t(d), 0, g_table);
    uint32_t first = FirstEbr(g_table);
    for (uint32_t at = first, steps = 0; at && steps < kMaxEbrChain; ++steps) {
      if (ReadSector(uint8_t(d), at, g_sector) != 0) break;
      if (UnhideMbrEntry(g_sector, 0)) WriteSector(uint8_t(d), at, g_sector);
      at = NextEbr(g_sector, first, at);
    }
  }
}

uint8_t OS2DriveLetter(uint8_t drive, int partition) {
  uint8_t letter = 0x7F;
  for (int d = 0x80 + g_hardDisks - 1; d >= 0x80; --d) {
    if (ReadSector(uint8_t(d), 0, g_table) != 0 || !common::HasBootSignature(g_table)) continue;
    for (int j = 0; j < 4; ++j)
      if (PartTypeClass(EffectiveSlotType(g_table, j), TYPE_FAT16)) {
        ++letter;
        break;
      }
    uint32_t first = FirstEbr(g_table);
    if (d > drive || !first) continue;
    int number = 4;
    for (uint32_t at = first, steps = 0; at && steps < kMaxEbrChain; ++steps) {
      if (ReadSector(uint8_t(d), at, g_sector) != 0 || !common::HasBootSignature(g_sector)) break;
      if (PartTypeClass(EffectiveSlotType(g_sector, 0), TYPE_FAT16)) ++letter;
      if (EbrHoldsDrive(g_sector) && ++number == partition && d == drive) break;
      at = NextEbr(g_sector, first, at);
    }
  }
  return letter;
}

void InstallDriveSwap(const BootMenuItem* it) {
  uint16_t kb = plat::far_read16(0x40, 0x13);
  plat::far_write16(0x40, 0x13, uint16_t(kb - 1));
  IntRegs r{};
  Int(0x12, r);
  uint16_t seg = uint16_t(r.ax * 64);
  uint16_t cs = rt::code_seg(), from = KernelEnd();
  for (uint16_t i = 0; i < kHookSize; ++i) plat::far_write8(seg, i, plat::far_read8(cs, uint16_t(from + i)));
  plat::far_write8(seg, kHookSwapDrive, it->drive);
  FarAddr old = GetVector(0x13);
  plat::far_write16(seg, kHookOldVector, uint16_t(old));
  plat::far_write16(seg, kHookOldVector + 2, uint16_t(old >> 16));
  SetVector(0x13, FarAddr(seg) << 16);
  BiosDiskReset(it->drive);
}

[[noreturn]] void ChainBoot(uint8_t drive, uint16_t entry, const uint8_t* table) {
  FarCopy(0, 0x600, table, 512);
  uint16_t si = uint16_t(0x600 + entry);
  asm volatile(
      "cli\n\t"
      "xorw %%ax, %%ax\n\t"
      "movw %%ax, %%ds\n\t"
      "movw %%ax, %%es\n\t"
      "movw %%ax, %%ss\n\t"
      "movw $0x7C00, %%sp\n\t"
      "movw %%sp, %%bx\n\t"
      "movw %%si, %%bp\n\t"
      "sti\n\t"
      "pushw %%ax\n\t"
      "pushw %%bx\n\t"
      "lretw"
      :
      : "S"(si), "d"(uint16_t(drive))
      : "memory");
  __builtin_unreachable();
}

// --- the whole start ---

void KernelRun(uint8_t bootDrive) {
  BootMenuHeader& h = Header();
  uint16_t mainGlyphs = 0, farGlyphs = 0;
  if (BootMode) {
    KernelStateInit();
    ClampBootMenu(&::BootMenuConfig);
    h.boot_drive = bootDrive;
    ScrGraphicsOn();
  } else {
    mainGlyphs = MainGlyphCount;
    farGlyphs = FarGlyphCount;
    MainGlyphCount = 0;
    FarGlyphCount = 0;
  }
  int def = h.default_item;
  KernelInit(def);
  for (;;) {
    if (h.item_count == 0) {  // nothing to boot
      if (!BootMode) break;
      PutAt(19, 21, kBootError);
      KernelGetKey();
      continue;
    }
    int n = h.item_count > 1 ? BootMenuLoop(def) : 1;
    BootMenuItem& it = Item(n);
    if ((h.password_key || it.password_key) &&
        AskPassword(h.password, h.password_key, it.password, it.password_key) && BootMode) {
      def = n;
      continue;
    }
    if (!BootMode) break;
    if (g_unhideAll) UnhideAllAtBoot();
    uint8_t drive;
    uint32_t start;
    uint16_t entry;
    if (PrepareBoot(n, &drive, &start, &entry, g_chain) != 0) {
      ScrSetAttr(0xFC);
      ScrClearRect(17, 20, 64, 22);
      PutAt(19, 21, kBootError);
      KernelGetKey();
      KernelCountdown = -1;
      def = n;
      continue;
    }
    if (h.item_count > 1 && h.remember_last && n != h.default_item) SaveLastChoice(n);
    if (it.hidden[0].drive) ApplyHiddenList(it.hidden);
    uint16_t type = it.current_type;
    if (drive >= 0x80 && type == 0x07 && g_boot[3] == 'O' && g_boot[4] == 'S' && g_boot[5] == '2') {
      g_boot[0x24] = drive;
      if (it.partition <= 4) {
        g_boot[0x25] = drive;
      } else {
        Wr32(g_boot + 0x1C, start);
        g_boot[0x25] = OS2DriveLetter(drive, it.partition);
      }
    } else if (drive > 0x80 && type < 0x100 && PartTypeClass(type, TYPE_FAT16 | TYPE_FAT32 | TYPE_NTFS) &&
               !it.never_swap) {
      InstallDriveSwap(&it);
      ResidentCall(1);
      drive = 0x80;  // the booted system's own disk answers as the first
    }
    while (KeyWaiting()) KernelGetKey();
    for (int k = 0; k < it.key_count; ++k) PushKey(it.keys[k]);
    FarCopy(0, 0x7C00, g_boot, 512);
    ScrGraphicsOff();
    ChainBoot(drive, entry, g_chain);
  }
  MainGlyphCount = mainGlyphs;
  FarGlyphCount = farGlyphs;
}

}  // extern "C"

}  // namespace kv
