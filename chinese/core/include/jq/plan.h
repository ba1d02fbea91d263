// The memory plan: the kernel's size, where the kernel and each driver go,
// and how much stays resident.
#pragma once
#include <stdint.h>

namespace jq {

// Paragraphs of the font at the start of the program image (261,696 bytes).
constexpr uint16_t kFontParas = 0x3FE4;
constexpr uint32_t kFontBytes = 261696;
static_assert((kFontBytes + 15) / 16 == kFontParas);

// Sizes of the kernel image in paragraphs: all of it, without the patterns
// for DOS before 5 at its end, and without message translation either.
struct KernelSizes {
  uint16_t full, no_old_dos, no_translation;
};
uint16_t KernelSize(const KernelSizes& k, bool translate, uint8_t dos_major);

enum class DriverSlot : uint8_t { kFont16, kFont24, kDisplay };

struct Plan {
  uint16_t psp = 0;             // the loader's program segment prefix
  uint16_t image_kernel = 0;    // the kernel image inside the loader (psp + 16 + font)
  uint16_t kernel_paras = 0;
  uint16_t kernel_seg = 0;      // where the kernel runs
  uint16_t resident_psp = 0;    // the PSP that owns the resident block
  uint16_t umb_seg = 0, umb_size = 0, umb_free = 0, umb_used = 0;
  uint16_t low_start = 0;       // 0 while nothing is placed low
  uint16_t low_size = 0;        // paragraphs from low_start
  bool font_kept = false;       // the built-in FRAM16 keeps the font where it lies
  uint16_t low_limit = 0;       // low drivers end below this segment (0: no limit)
};

// Starts the plan: the kernel goes into the upper block when kernel + 16
// (its PSP copy) is smaller than the block; otherwise it stays where the
// loader's image holds it. Returns true when it went high.
bool PlaceKernel(Plan& p, uint16_t kernel_paras, uint16_t umb_seg, uint16_t umb_size);

// Where a driver of `load_paras` would go; `excluded` is a driver that must
// not go high (FHDD16, FHDD24). seg 0: no room (low, it would reach the
// loader's own image at low_limit). The plan is changed only by CommitDriver,
// so a failed load leaves it as it was.
struct Spot {
  uint16_t seg = 0;
  bool high = false;
  bool first_low = false;  // the first low placement: it starts the low block at the PSP
  bool ok() const { return seg != 0; }
};
Spot PlaceDriver(const Plan& p, DriverSlot slot, uint16_t load_paras, bool excluded);
// Counts a driver's resident paragraphs where it went. false (nothing
// counted) when they do not fit: more than the upper block has free, or,
// low, past the memory the loader's image gives it.
bool CommitDriver(Plan& p, const Spot& s, uint16_t resident_paras, uint16_t load_paras);

// The 16-dot driver was moved down over the font (kernel and driver low, or
// the driver low alone while the kernel is high): the segment shift.
struct Move {
  bool needed = false;
  uint16_t from = 0, to = 0;  // segments
  uint32_t bytes = 0;
  uint16_t new_kernel = 0, new_driver = 0;
};
Move PlanFont16Move(const Plan& p, uint16_t driver_seg, uint16_t resident_bytes);
void ApplyFont16Move(Plan& p, const Move& m);

// Paragraphs the keep-process call keeps from the PSP (0: everything went
// into the upper block).
uint16_t LowResidentParas(const Plan& p);

}  // namespace jq
