// What VALMORE's installer knows of its resident part.
#pragma once
#include <rt/far.h>

#include <cdredir/cd.h>

namespace cd {
// Moves the staged drive records to the start of the per-drive area, links
// the caches, hooks INT 2Fh and stays resident with `paras` paragraphs.
[[noreturn]] void CdSettle(const Drive* staged, uint8_t* area, uint16_t paras);
}

extern "C" {
void cd_device_call(uint32_t strategy, uint32_t interrupt, uint32_t req);
void cd_int2f();             // the INT 2Fh entry
extern rt::FarPtr cd_old_2f;  // the handler before it
int cd_presence();
int cd_uninstall_call(uint16_t psp);
}
