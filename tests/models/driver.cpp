// Device driver proof (.SYS): a character device PROOF$ whose initialisation
// part (code and a 2 KB table) lies after the break address and goes back to
// DOS; the resident part answers IOCTL INPUT afterwards with a text that
// counts the requests it served.
#include <rt/start.h>
#include <stdint.h>

#include "fario.h"

namespace {

const char kAnswer[] = "PROOF$ resident, request ";
uint16_t served;  // resident .bss: survives INIT

}  // namespace

// Initialisation only: a message and a table that is gone after INIT.
RT_INIT_RODATA static const char kBanner[] = "PROOF driver: initialisation part running\r\n$";
RT_INIT_DATA static uint8_t init_table[2048] = {1, 2, 3};

extern "C" RT_INIT uint16_t dev_init(uint32_t) {
  uint16_t ax;
  asm volatile("int $0x21" : "=a"(ax) : "a"(0x0900), "d"(kBanner) : "memory", "cc");
  unsigned sum = 0;
  for (uint8_t b : init_table) sum += b;
  return sum == 6 ? 0 : 0x800c;
}

extern "C" uint16_t dev_request(uint32_t req) {
  switch (proof::peek8(req, 2)) {
    case 3: {  // IOCTL INPUT: text into the caller's buffer
      uint32_t buf = proof::peek32(req, 0x0e);
      uint16_t want = proof::peek16(req, 0x12);
      ++served;
      char text[40];
      unsigned n = 0;
      for (const char* p = kAnswer; *p; ++p) text[n++] = *p;
      char digits[6];
      unsigned d = 0, v = served;
      do digits[d++] = char('0' + v % 10); while ((v /= 10) && d < sizeof digits);
      while (d) text[n++] = digits[--d];
      if (n > want) n = want;
      for (unsigned i = 0; i < n; ++i) proof::poke8(buf, uint16_t(i), uint8_t(text[i]));
      proof::poke16(req, 0x12, uint16_t(n));
      return 0;
    }
    default:
      return 0x8003;  // unknown command
  }
}
