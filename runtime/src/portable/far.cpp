// Far-memory helpers (see rt/far.h): segment registers in the DOS build,
// plain pointers into host memory in host builds.
#include <rt/cstring.h>
#include <rt/far.h>

namespace rt {

#if RT_DOS

// Register use: FS:ESI is a far source, ES:EDI a destination; ES is loaded
// only for a far destination and put back at once. 32-bit addressing, so
// that running past offset FFFFh faults instead of wrapping.

void far_copy_in(void* dst, FarPtr src, size_t n) {
  uint32_t s = src.off;
  size_t words = n >> 2;
  asm volatile(
      "movw %w[seg], %%fs\n\t"
      "rep movsl %%fs:(%%esi), %%es:(%%edi)\n\t"
      "movl %[rest], %%ecx\n\t"
      "rep movsb %%fs:(%%esi), %%es:(%%edi)"
      : "+S"(s), "+D"(dst), "+c"(words)
      : [seg] "r"(src.seg), [rest] "r"(n & 3)
      : "memory");
}

void far_copy_out(FarPtr dst, const void* src, size_t n) {
  uint32_t d = dst.off;
  size_t words = n >> 2;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w[seg], %%es\n\t"
      "rep movsl (%%esi), %%es:(%%edi)\n\t"
      "movl %[rest], %%ecx\n\t"
      "rep movsb (%%esi), %%es:(%%edi)\n\t"
      "popw %%es"
      : "+S"(src), "+D"(d), "+c"(words)
      : [seg] "r"(dst.seg), [rest] "r"(n & 3)
      : "memory");
}

void far_copy(FarPtr dst, FarPtr src, size_t n) {
  uint32_t ld = dst.linear(), ls = src.linear();
  uint32_t s = src.off, d = dst.off;
  if (ld > ls && ld - ls < n) {
    // The destination starts inside the source: copy from the top down.
    s += n - 1;
    d += n - 1;
    asm volatile(
        "pushw %%es\n\t"
        "movw %w[sseg], %%fs\n\t"
        "movw %w[dseg], %%es\n\t"
        "std\n\t"
        "rep movsb %%fs:(%%esi), %%es:(%%edi)\n\t"
        "cld\n\t"
        "popw %%es"
        : "+S"(s), "+D"(d), "+c"(n)
        : [sseg] "r"(src.seg), [dseg] "r"(dst.seg)
        : "memory");
    return;
  }
  size_t words = n >> 2;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w[sseg], %%fs\n\t"
      "movw %w[dseg], %%es\n\t"
      "rep movsl %%fs:(%%esi), %%es:(%%edi)\n\t"
      "movl %[rest], %%ecx\n\t"
      "rep movsb %%fs:(%%esi), %%es:(%%edi)\n\t"
      "popw %%es"
      : "+S"(s), "+D"(d), "+c"(words)
      : [sseg] "r"(src.seg), [dseg] "r"(dst.seg), [rest] "r"(n & 3)
      : "memory");
}

void far_fill(FarPtr dst, uint8_t v, size_t n) {
  uint32_t d = dst.off;
  uint32_t pattern = v * 0x01010101u;
  size_t words = n >> 2;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w[seg], %%es\n\t"
      "rep stosl %%eax, %%es:(%%edi)\n\t"
      "movl %[rest], %%ecx\n\t"
      "rep stosb %%al, %%es:(%%edi)\n\t"
      "popw %%es"
      : "+D"(d), "+c"(words)
      : "a"(pattern), [seg] "r"(dst.seg), [rest] "r"(n & 3)
      : "memory");
}

// REPE CMPSB over FS:ESI (a) and ES:EDI (b); on a difference ESI and EDI
// end one past the differing bytes.
int far_compare(FarPtr a, const void* b, size_t n) {
  if (!n) return 0;
  uint32_t s = a.off;
  const void* d = b;
  bool equal;
  asm volatile(
      "movw %w[seg], %%fs\n\t"
      "repe cmpsb %%es:(%%edi), %%fs:(%%esi)"
      : "+S"(s), "+D"(d), "+c"(n), "=@ccz"(equal)
      : [seg] "r"(a.seg)
      : "memory");
  if (equal) return 0;
  return int(far_read8(FarPtr(a.seg, uint16_t(s - 1)))) - int(static_cast<const uint8_t*>(d)[-1]);
}

int far_compare(FarPtr a, FarPtr b, size_t n) {
  if (!n) return 0;
  uint32_t s = a.off, d = b.off;
  bool equal;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w[sseg], %%fs\n\t"
      "movw %w[dseg], %%es\n\t"
      "repe cmpsb %%es:(%%edi), %%fs:(%%esi)\n\t"
      "popw %%es"
      : "+S"(s), "+D"(d), "+c"(n), "=@ccz"(equal)
      : [sseg] "r"(a.seg), [dseg] "r"(b.seg)
      : "memory");
  if (equal) return 0;
  return int(far_read8(FarPtr(a.seg, uint16_t(s - 1)))) - int(far_read8(FarPtr(b.seg, uint16_t(d - 1))));
}

#else  // host

uint8_t* host_memory() {
  static uint8_t* mem = new uint8_t[kHostMemorySize]();
  return mem;
}

FarPtr::FarPtr(uint16_t s, uint16_t o) : p(host_memory() + (uint32_t(s) << 4) + o) {}

void far_copy_in(void* dst, FarPtr src, size_t n) { rt_memmove(dst, src.p, n); }
void far_copy_out(FarPtr dst, const void* src, size_t n) { rt_memmove(dst.p, src, n); }
void far_copy(FarPtr dst, FarPtr src, size_t n) { rt_memmove(dst.p, src.p, n); }
void far_fill(FarPtr dst, uint8_t v, size_t n) { rt_memset(dst.p, v, n); }
int far_compare(FarPtr a, const void* b, size_t n) { return rt_memcmp(a.p, b, n); }
int far_compare(FarPtr a, FarPtr b, size_t n) { return rt_memcmp(a.p, b.p, n); }

#endif

}  // namespace rt
