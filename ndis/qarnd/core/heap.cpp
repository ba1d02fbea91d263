// The resident heap and the load state every layer reads (see core.h).
#include <core/core.h>

namespace qarnd {

Settings g_settings;
uint8_t g_topology = 0xFF;
char g_instance[16];
uint8_t g_dli_vector;
uint8_t g_other_dli;
uint32_t g_start_ticks;

#if RT_DOS
// The heap's memory: the last of the resident part (section .heap, placed
// by the link after the stack), so that the break address at its top keeps
// everything else.
__attribute__((section(".heap"))) uint8_t g_heap_area[oem::kHeapBytes];
#endif

namespace {
uint8_t* g_heap_next;
uint8_t* g_heap_limit;

// The linear address of a near pointer: our segment x 16 + offset (on the
// host the pointer itself).
uint32_t linear(const uint8_t* p) {
#if RT_DOS
  return (uint32_t(rt::data_seg()) << 4) + uint16_t(uintptr_t(p));
#else
  return uint32_t(uintptr_t(p));
#endif
}
}  // namespace

void heap_reset(void* start, uint16_t size) {
  g_heap_next = static_cast<uint8_t*>(start);
  g_heap_limit = g_heap_next + size;
}

void* ResidentAllocAligned(uint16_t size, uint16_t alignment) {
  if (!g_heap_next) return nullptr;
  uint32_t pad = 0;
  if (alignment > 1) pad = (alignment - (linear(g_heap_next) & (alignment - 1u))) & (alignment - 1u);
  if (pad + size > uint32_t(g_heap_limit - g_heap_next)) return nullptr;
  uint8_t* p = g_heap_next + pad;
  g_heap_next = p + size;
  return p;
}

void* ResidentAlloc(uint16_t size) { return ResidentAllocAligned(size, 1); }

void* ResidentHeapTop() { return g_heap_next; }

uint16_t heap_top_offset() {
#if RT_DOS
  return uint16_t(uintptr_t(g_heap_next));
#else
  return 0;
#endif
}

// ---- block copies ----

void copy_words(rt::FarPtr dst, rt::FarPtr src, uint16_t n) {
#if RT_DOS
  asm volatile(
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "movw %w[ss], %%ds\n\t"
      "movw %w[ds], %%es\n\t"
      "cld\n\t"
      "shrw $1, %%cx\n\t"
      "rep movsw\n\t"
      "adcw %%cx, %%cx\n\t"
      "rep movsb\n\t"
      "popw %%es\n\t"
      "popw %%ds"
      : "+S"(src.off), "+D"(dst.off), "+c"(n)
      : [ss] "r"(src.seg), [ds] "r"(dst.seg)
      : "memory");
#else
  rt::far_copy(dst, src, n);
#endif
}

void copy_dwords(rt::FarPtr dst, rt::FarPtr src, uint16_t n) {
#if RT_DOS
  // Bytes up to a 4-byte boundary of the destination, then dwords, then
  // the rest.
  uint16_t head = uint16_t((4 - (dst.off & 3)) & 3);
  if (head > n) head = n;
  uint16_t rest = uint16_t(n - head);
  asm volatile(
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "movw %[ds], %%es\n\t"
      "movw %%ax, %%ds\n\t"
      "cld\n\t"
      "movw %%dx, %%cx\n\t"
      "rep movsb\n\t"
      "movw %%bx, %%cx\n\t"
      "shrw $2, %%cx\n\t"
      "rep movsl\n\t"
      "movw %%bx, %%cx\n\t"
      "andw $3, %%cx\n\t"
      "rep movsb\n\t"
      "popw %%es\n\t"
      "popw %%ds"
      : "+S"(src.off), "+D"(dst.off)
      : "a"(src.seg), [ds] "rm"(dst.seg), "d"(head), "b"(rest)
      : "memory", "ecx");
#else
  rt::far_copy(dst, src, n);
#endif
}

BlockCopyFn block_copy = copy_words;

}  // namespace qarnd
