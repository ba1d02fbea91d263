// The directory of JQ.EXE's image: where the font, the kernel image and the
// built-in drivers lie. The image builder (chinese/loader/jqimage.cpp)
// finds it in the loader's data by its magic and fills it in.
//
// The load module holds the kernel image, the built-in copies and the
// loader, and DOS loads it at the top of the program's memory (minimum and
// maximum allocation 0). The font lies in the file behind the load module:
// only an installation reads it, to the start of the program's memory (the
// PSP + 16), and copies the kernel image right behind it; the drivers that
// go low follow the kernel there. So a run beside a resident copy (quit,
// the utilities) needs memory for the load module alone. Paragraphs count
// from the start of the load module.
#pragma once
#include <stdint.h>

namespace jq {

constexpr char kImageMagic[8] = {'J', 'Q', 'I', 'M', 'A', 'G', 'E', '1'};
constexpr uint8_t kImageDrivers = 12;
// Free memory an installation needs behind the kernel: the drivers that go
// low, with their work areas.
constexpr uint16_t kLowRoom = 0x0800;

struct __attribute__((packed)) ImageDriver {
  char name[13];   // "FRAM16.FDV"
  uint8_t pad;
  uint16_t para;   // where the copy lies
  uint16_t bytes;  // the copy's length
};
static_assert(sizeof(ImageDriver) == 18);

struct __attribute__((packed)) ImageDir {
  char magic[8];
  uint32_t font_offset;        // the font's offset in the file (behind the load module)
  uint16_t data_para;          // the loader's data segment
  uint16_t kernel_para;        // the kernel image
  uint16_t kernel_full;        // kernel sizes in paragraphs (jq/plan.h KernelSizes)
  uint16_t kernel_no_old_dos;
  uint16_t kernel_no_translation;
  uint16_t kernel_ime_entry;   // the built-in input method's entry, 0 when none
  uint16_t kernel_ime_name;    // its 8-byte name
  uint16_t copies_para;        // the built-in copies
  uint8_t count;
  uint8_t pad;
  ImageDriver drivers[kImageDrivers];
};

}  // namespace jq
