// The image's state set-up and its end mark.
#include "kv/console.h"
#include "kv/disk.h"
#include "kv/image.h"

extern "C" {
// The first and last byte of the image's state (linker script).
extern uint8_t __image_state_start[], __image_state_end[];
}

namespace kv {

#if RT_DOS
static_assert(sizeof(GlyphCache) == 4, "the glyph cache is two near record pointers");
#endif
static_assert(sizeof(common::GlyphRecord) == 33);

extern "C" {

void KernelStateInit() {
  for (uint8_t* p = __image_state_start; p != __image_state_end; ++p) *p = 0;
  GlyphCache[0] = GlyphRef(0);
  GlyphCache[1] = GlyphRef(0);
  KernelDiskCacheReset();
  if (BootMode) MainGlyphCount = 0;
}

}  // extern "C"

}  // namespace kv

// The end mark, placed last by the linker script (section .kvend): it
// returns the offset just past itself in the running code segment, where
// the disk's code sectors carry the drive-swap hook behind the image.
asm(".section .kvend,\"ax\",@progbits\n"
    "        .globl  KernelEnd\n"
    "        .type   KernelEnd, @function\n"
    "KernelEnd:\n"
    "        calll   1f\n"
    "1:      popl    %eax\n"
    "        addw    $(2f - 1b), %ax\n"
    "        retl\n"
    "2:\n"
    "        .size   KernelEnd, . - KernelEnd\n"
    "        .previous\n");
