// The directory of JQ.EXE's image: where the font, the kernel image and the
// built-in drivers lie. The image builder (chinese/loader/jqimage.cpp)
// finds it in the loader's data by its magic and fills it in; paragraphs
// count from the start of the program image (the PSP + 16), where the
// font lies. Between the kernel image and the built-in copies lies room
// for the drivers that go low (kLowRoom paragraphs), so that neither a
// driver nor its work area reaches a copy or the loader.
#pragma once
#include <stdint.h>

namespace jq {

constexpr char kImageMagic[8] = {'J', 'Q', 'I', 'M', 'A', 'G', 'E', '1'};
constexpr uint8_t kImageDrivers = 12;
constexpr uint16_t kLowRoom = 0x0800;  // 32 KB: the built-in drivers with their work areas

struct __attribute__((packed)) ImageDriver {
  char name[13];   // "FRAM16.FDV"
  uint8_t pad;
  uint16_t para;   // where the copy lies
  uint16_t bytes;  // the copy's length
};
static_assert(sizeof(ImageDriver) == 18);

struct __attribute__((packed)) ImageDir {
  char magic[8];
  uint16_t font_para;          // 0: the font starts the image
  uint16_t kernel_para;        // the kernel image (right behind the font)
  uint16_t kernel_full;        // kernel sizes in paragraphs (jq/plan.h KernelSizes)
  uint16_t kernel_no_old_dos;
  uint16_t kernel_no_translation;
  uint16_t kernel_ime_entry;   // the built-in input method's entry, 0 when none
  uint16_t kernel_ime_name;    // its 8-byte name
  uint16_t copies_para;        // the built-in copies: low drivers end before them
  uint8_t count;
  uint8_t pad;
  ImageDriver drivers[kImageDrivers];
};

}  // namespace jq
