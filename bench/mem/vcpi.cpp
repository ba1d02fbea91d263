// The paging side of a VCPI host (see vpc/memory_hosts.h).
#include "vpc/memory_hosts.h"

namespace vpc {

VcpiHost::VcpiHost(Machine& m, uint32_t directory) : m_(m), directory_(directory & ~0xFFFu) {
  m_.wr32(directory_, page_table() | 0x067);
  for (uint32_t i = 1; i < 1024; ++i) m_.wr32(directory_ + 4 * i, 0);
  for (uint32_t i = 0; i < 1024; ++i) m_.wr32(page_table() + 4 * i, (i << 12) | 0x067);
  // CR3 is loaded by guest code (MOV CR3, EAX is allowed in real mode and
  // changes nothing while paging is off).
  const uint8_t code[] = {0x66, 0xB8, uint8_t(directory_), uint8_t(directory_ >> 8), uint8_t(directory_ >> 16),
                          uint8_t(directory_ >> 24), 0x0F, 0x22, 0xD8, 0xCB};
  m_.call_far(m_.rom_code(code, sizeof code));
}

uint32_t VcpiHost::entry(uint32_t linear) const { return m_.rd32(page_table() + 4 * (linear >> 12)); }

}  // namespace vpc
