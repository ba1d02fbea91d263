// KERNEL_CONFIG: the fields of the resident kernel image that the loader
// writes after placing the image and before hooking its vectors (kernel
// offset k = byte offset from the start of the kernel segment). The kernel
// only reads them, except where it keeps run-time state in them.
//
// The front of the image, up to kFrontEnd, has fixed offsets: the
// identification, the hook table, the driver kinds, XMS, the 386
// text-window mapping block, the directories, the memory blocks to free,
// the driver entries, the Windows device fields. The settings that only
// our loader and our kernel read lie together in KernelSettings at
// kSettings, right behind the fixed front; the kernel's code follows it.
// Everything the loader may drop at load (message translation, the
// patterns for DOS before 5) lies at the end of the image.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace jq {

namespace kcfg {
// Identification: "MOLA V3.1 SYSTEM" and 64 bytes of author text.
constexpr uint16_t kIdent = 0x0000;
constexpr uint16_t kIdentLen = 16;
// HOOK_TABLE.
constexpr uint16_t kHookCount = 0x011C;     // u8: 9
constexpr uint16_t kHookVectors = 0x011E;   // 9 x u8
constexpr uint16_t kHookSaved = 0x0127;     // 9 x far pointer
constexpr uint16_t kHookHandlers = 0x014B;  // 9 x u16
constexpr uint8_t kHooks = 9;
constexpr uint8_t kHookVectorList[kHooks] = {0x08, 0x09, 0x10, 0x16, 0x21, 0x2F, 0x33, 0x18, 0x7F};
// Written by SetupKernelBlock.
constexpr uint16_t kTimerRefresh = 0x015D;  // u8
constexpr uint16_t kFont16Kind = 0x0160;    // u8
constexpr uint16_t kDisplayKind = 0x0161;   // u8
constexpr uint16_t kZero162 = 0x0162;       // u8
constexpr uint16_t kXmsPresent = 0x0163;    // u8
constexpr uint16_t kInWindows = 0x0164;     // u8: 18h when enhanced mode ran at install
constexpr uint16_t kXmsEntry = 0x0165;      // far pointer
constexpr uint16_t kXmsHandle = 0x0169;     // u16: the 386 text-window block
constexpr uint16_t kMapBlock = 0x016B;      // 185 bytes (MapBlock)
constexpr uint16_t kProgDirEnd = 0x0224;    // u16: offset of the NUL of the program directory
constexpr uint16_t kProgDir = 0x0226;       // text
constexpr uint16_t kProgDirMax = 37;        // characters before kWorkDirEnd
constexpr uint16_t kDirsDiffer = 0x075F;    // u8
constexpr uint16_t kVxdKind = 0x0650;       // u8
constexpr uint16_t kVxdAnswer = 0x0651;     // u8
constexpr uint16_t kVxdEntry = 0x0652;      // far pointer
constexpr uint16_t kVxdCallback = 0x0657;   // code: the routine handed to the Windows device
constexpr uint16_t kMapTextWindow = 0x04C7; // code: the far routine handed to display drivers
// Written by StartKernel.
constexpr uint16_t kWorkDirEnd = 0x024D;    // u16
constexpr uint16_t kWorkDir = 0x024F;       // text
constexpr uint16_t kWorkDirMax = 53;        // characters before kStorePath
constexpr uint16_t kStorePath = 0x0285;     // 39 bytes
constexpr uint16_t kStorePathLen = 39;
constexpr uint16_t kUmbSeg = 0x02AC;        // u16: the loader's upper memory block, 0 none
constexpr uint16_t kLowPsp = 0x02AE;        // u16: the loader's PSP (the low block)
constexpr uint16_t kMousePresent = 0x02B1;  // u8
constexpr uint16_t kCcMouse = 0x02B2;       // u8
constexpr uint16_t kTranslateOff = 0x02B3;  // u8: 18h off, 0 on
constexpr uint16_t kUmbProvider = 0x0584;   // u8: 0 none, 1 DOS, 2 XMS
constexpr uint16_t kVmId = 0x040E;          // u16
// Written by the driver initialisers.
constexpr uint16_t kFontDrivers = 0x0402;   // u8: incremented per font driver
constexpr uint16_t kFont16Present = 0x0403; // u8: 18h
constexpr uint16_t kFont24Present = 0x0404; // u8: 18h
constexpr uint16_t kFont16Entry = 0x0406;   // far pointer
constexpr uint16_t kFont24Entry = 0x040A;   // far pointer
// End of the fixed front; KernelSettings follows.
constexpr uint16_t kFrontEnd = 0x0760;
constexpr uint16_t kSettings = 0x0760;
constexpr uint8_t kSet = 0x18;  // the kernel's "set" marker of state bytes
}  // namespace kcfg

// The 386 text-window mapping block (k 016Bh, 185 bytes).
struct __attribute__((packed)) MapBlock {
  uint8_t ready;             // 18h when the replacement pages are ready
  uint32_t pte_b000;         // linear address of the page-table entry of B0000h
  uint32_t pte_b800;         // ... of B8000h (pte_b000 + 20h)
  uint32_t found[16];        // the entries found for B0000h-BFFFFh
  uint32_t replacement[16];  // the pages of the XMS block with the found entries' flags
  uint8_t gdt[48];           // six descriptors for INT 15h AH=87h
};
static_assert(sizeof(MapBlock) == 185);
static_assert(offsetof(MapBlock, found) == 0x0174 - 0x016B);
static_assert(offsetof(MapBlock, replacement) == 0x01B4 - 0x016B);
static_assert(offsetof(MapBlock, gdt) == 0x01F4 - 0x016B);
static_assert(kcfg::kMapBlock + sizeof(MapBlock) == kcfg::kProgDirEnd);

// Settings of the loader that only the kernel reads (k kSettings).
struct __attribute__((packed)) KernelSettings {
  // [PROMPT]
  uint8_t prompt_style, back_color, symb_color, hanzi_color, name_color, norm_color;
  uint8_t scroll;           // SCROLL 0-3
  uint8_t ascii_tab;        // ASCIITAB
  uint8_t cursor;           // CURSOR 0-18
  uint8_t clock;            // CLOCK
  uint8_t char_blink;       // CHARBLINK
  uint8_t graph_cursor;     // GRAPHCURSOR
  uint8_t spdos_kind;       // 2, 3 or 6
  uint8_t spdos_major;      // the version characters
  uint8_t spdos_minor;
  uint8_t direct_video;     // DIRECTVIDEO
  uint8_t ex_direct_video;  // EXDIRECTVIDEO
  uint8_t auto_chinese;     // AUTOCHINESE
  uint8_t prompt_at_mode_set;
  // [KEYBOARD]
  uint8_t syskey_make, syskey_break;
  uint16_t syskey_shift;    // low byte BIOS shift flags, high byte extended flags
  uint16_t syskey_word;     // scan code and character, 0 for shift-type keys
  char syskey_label[10];
  uint8_t syskey_label_len1;
  uint8_t inputkey_shift;
  uint16_t inputkey_first;  // first key word of the ten
  uint16_t inputkey_after;  // the key word after the range
  char inputkey_label[15];
  uint8_t inputkey_label_len1;
  uint8_t asciikey[2];      // function-key number minus 1, twice
  // [INPUT]
  uint8_t digit, biaodian, numpad;
  // Message translation (only when on).
  uint8_t msg_language;     // 1 Chinese, 0 English
  uint16_t shell_seg;       // segment of the INT 22h vector
  uint16_t shell_scan;      // the command-interpreter scan word
  uint8_t dos_below5;
  // Driver results.
  uint8_t highest_user_row;   // DL of the 16-dot FONT_INIT minus 9
  uint16_t display_entry[2];  // offset, segment of the display driver's kernel entry
  uint16_t shadow_seg;        // SI of DISPLAY_INIT
  uint16_t shadow_end;        // shadow_seg + shadow_cells / 16
  uint16_t shadow_cells;      // DX of DISPLAY_INIT
  char status_title[39];
};
// chinese/kernel/layout.inc names these offsets for the kernel's code.
static_assert(offsetof(KernelSettings, spdos_major) == 13);
static_assert(offsetof(KernelSettings, spdos_minor) == 14);
static_assert(offsetof(KernelSettings, display_entry) == 69);
static_assert(offsetof(KernelSettings, shadow_seg) == 73);

// The kernel's code starts at kCodeStart, behind the settings.
namespace kcfg {
constexpr uint16_t kCodeStart = 0x0800;
}
static_assert(kcfg::kSettings + sizeof(KernelSettings) <= kcfg::kCodeStart);

}  // namespace jq
