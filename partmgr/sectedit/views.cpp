// The sector editor's two FAT views: a boot sector's fields and a
// directory sector's entries.
#include "kv/codetext.h"
#include "kv/conio.h"
#include "kv/sectedit.h"
#include "kv/tables.h"

namespace kv {

namespace {

// Little-endian, put together from single bytes so that p needs no alignment: 55h, AAh gives
// AA55h.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | uint32_t(Get16(p + 2)) << 16; }

// n bytes with those outside 21h-80h as '.'.
void PutBytes(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i) c_putch(p[i] >= 0x21 && p[i] <= 0x80 ? p[i] : '.');
}

// The label of row i of the boot view.
const char* Label(int i) {
  // The numbers must stay in step with the cases in ShowBootFields, which prints the value beside
  // each label.
  switch (i) {
    case 0: return KV_TEXT("OEM ID");
    case 1: return KV_TEXT("每個磁區的位元組");
    case 2: return KV_TEXT("每個磁簇(Cluster)的磁區數");
    case 3: return KV_TEXT("引導扇區到FAT的距離(保留磁區數)");
    case 4: return KV_TEXT("FAT 份數");
    case 5: return KV_TEXT("根目錄固定扇區數");
    case 6: return KV_TEXT("分區總扇區數(小於32M使用)");
    case 7: return KV_TEXT("媒體描述字元");
    case 8: return KV_TEXT("每份 FAT 的扇區數");
    case 9: return KV_TEXT("每軌的扇區數");
    case 10: return KV_TEXT("每磁柱的面(Sides)總數");
    case 11: return KV_TEXT("引導扇區前的扇區數(隱藏扇區數)");
    case 12: return KV_TEXT("分區總扇區數(大於32M使用)");
    case 13: return KV_TEXT("第一部硬盤的編號");
    case 14: return KV_TEXT("延伸引導扇區特徵碼(29h)");
    case 15: return KV_TEXT("磁盤序號");
    case 16: return KV_TEXT("磁盤標名");
    case 17: return KV_TEXT("檔案系統種類");
    default: return "";
  }
}

// Bit 0 is R and bit 5 is A: 21h prints "R - - - - A".
void Attributes(uint8_t a) {
  static const char kLetters[] = "RHSVDA";
  for (int i = 0; i < 6; ++i) {
    c_putch(a & (1 << i) ? kLetters[i] : '-');
    if (i < 5) c_putch(' ');
  }
}

}  // namespace

void ShowBootFields(const uint8_t* s) {
  // A sector without the 55h AAh signature is shown in the FAT12/16 layout.
  bool f32 = FatKindOf(s) == 32 && s[510] == 0x55 && s[511] == 0xAA;
  // The extended fields start at 40h on FAT32 and at 24h otherwise, but keep the same order, so
  // rows 13 to 17 can use the same offsets from tail for both.
  const uint8_t* tail = s + (f32 ? 0x40 : 0x24);
  for (int i = 0; i < 18; ++i) {
    c_textattr(0x1F);
    c_printfxy(4, int16_t(4 + i), KV_TEXT("%34.34s： "), Label(i));
    c_textattr(0x1E);
    uint32_t v;
    switch (i) {
      case 0: PutBytes(s + 3, 8); break;
      case 1: c_printf("%-5u", Get16(s + 0x0B)); break;
      case 2: c_printf("%-3u", s[0x0D]); break;
      case 3: c_printf("%-5u", Get16(s + 0x0E)); break;
      case 4: c_printf("%-3u", s[0x10]); break;
      // A root entry takes 32 bytes, so 16 fit in a 512-byte sector: 512 entries give 32 sectors.
      // FAT32 has no fixed root directory; its sectors per cluster are shown instead.
      case 5: c_printf("%-5u", f32 ? s[0x0D] : Get16(s + 0x11) / 16); break;
      case 6:
        v = Get16(s + 0x13);
        // Zero here means that the total is in the 32-bit field of row 12.
        if (v) c_printf("%-10u (%04Xh)", unsigned(v), unsigned(v));
        else c_printf("%-13s", KV_TEXT("未使用"));
        break;
      case 7: c_printf("%02Xh", s[0x15]); break;
      case 8:
        // FAT32 keeps this size in 32 bits at 24h, where the other layout already has its extended
        // fields.
        if (f32) c_printf("%-10lu (%08lXh)", (unsigned long)Get32(s + 0x24), (unsigned long)Get32(s + 0x24));
        else c_printf("%-10u (%04Xh)", Get16(s + 0x16), Get16(s + 0x16));
        break;
      case 9: c_printf("%-5u", Get16(s + 0x18)); break;
      case 10: c_printf("%-5u", Get16(s + 0x1A)); break;
      case 11: c_printf("%-10lu (%08lXh)", (unsigned long)Get32(s + 0x1C), (unsigned long)Get32(s + 0x1C)); break;
      case 12:
        v = Get32(s + 0x20);
        if (v) c_printf("%-10lu (%08lXh)", (unsigned long)v, (unsigned long)v);
        else c_printf("%-22s", KV_TEXT("未使用"));
        break;
      case 13: c_printf("%02Xh", tail[0]); break;
      case 14: c_printf("%02Xh", tail[2]); break;
      // The high word comes first: the bytes 78 56 34 12 print as 1234-5678.
      case 15: c_printf("%04X-%04X(hex)", Get16(tail + 5), Get16(tail + 3)); break;
      case 16: PutBytes(tail + 7, 11); break;
      case 17: PutBytes(tail + 18, 8); break;
    }
  }
  c_textattr(0x1F);
}

void DirectoryView(const uint8_t* s) {
  c_textattr(0x1F);
  c_printfxy(4, 4, KV_TEXT("主檔名   附加名 型態       大小    日期     時間    啟始磁簇  R H S V D A"));
  c_gotoxy(3, 5);
  for (int i = 0; i < 76; ++i) c_putch('-');
  int row = 6;
  // A first byte of 0 marks the end of the directory, so nothing after it is listed. Sixteen
  // entries at most fill rows 6 to 21.
  for (int i = 0; i < 16 && s[32 * i]; ++i, ++row) {
    const uint8_t* e = s + 32 * i;
    c_gotoxy(3, int16_t(row));
    // Long-name entries must be caught before the attribute tests below: 0Fh includes the label
    // bit 08h and would otherwise be listed as a label. Deleted long-name entries are shown here
    // too.
    if (e[11] == 0x0F) {
      // Offsets of the low bytes of the 13 two-byte characters in a long-name entry; the high
      // bytes are not looked at.
      static const uint8_t kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      c_textattr(0x1B);
      bool ended = false;
      for (int k = 0; k < 13; ++k) {
        uint8_t c = e[kUnits[k]];
        // Everything after the terminating 0 is filler and printed as blanks.
        ended = ended || c == 0;
        c_putch(ended ? ' ' : c >= 0x20 ? c : '.');
      }
      c_printf(KV_TEXT("   長檔名  序號：%2Xh   加總檢驗：%02Xh %23s"), e[0], e[13], "");
      Attributes(e[11]);
      continue;
    }
    // The deleted mark E5h wins over the attributes, and the directory bit over the label bit; the
    // line below follows the same order.
    uint8_t attr = e[0] == 0xE5 ? 0x17 : e[11] & 0x10 ? 0x1E : e[11] & 0x08 ? 0x1B : 0x1F;
    const char* kind = e[0] == 0xE5 ? KV_TEXT("刪除") : e[11] & 0x10 ? KV_TEXT("目錄") : e[11] & 0x08 ? KV_TEXT("標籤") : KV_TEXT("檔案");
    c_textattr(attr);
    for (int k = 0; k < 11; ++k) {
      if (k == 8) c_printf("  ");
      c_putch(e[k] >= 0x20 && e[k] <= 0xFE ? e[k] : '.');
    }
    // Packed fields: date 5A21h is year 1980 + 45, month 1, day 1, printed as 01/01/2025, and time
    // 6B40h is 13:26, its seconds left out. The start cluster is joined from its high word at 20
    // and its low word at 26.
    uint16_t date = Get16(e + 24), time = Get16(e + 22);
    // The date as month/day/year (ten characters), the time as hours:minutes.
    c_printf("   %-4.4s %10lu  %02d/%02d/%04d %02d:%02d %10lu  ", kind, (unsigned long)Get32(e + 28), (date >> 5) & 15,
             date & 31, 1980 + (date >> 9), time >> 11, (time >> 5) & 63,
             (unsigned long)(uint32_t(Get16(e + 20)) << 16 | Get16(e + 26)));
    Attributes(e[11]);
  }
  c_textattr(0x17);
  // row still stands after the last entry listed, so the remaining rows are marked as unused.
  for (; row <= 21; ++row) c_printfxy(3, int16_t(row), "%-73.73s", KV_TEXT("＜未使用＞"));
  c_textattr(0x1F);
}

}  // namespace kv
