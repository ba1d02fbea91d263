// What VALMORE's installer knows of its resident part.
#pragma once
#include <rt/far.h>

extern "C" {
void cd_int2f();             // the INT 2Fh entry
extern rt::FarPtr cd_old_2f;  // the handler before it
int cd_presence();
int cd_uninstall_call(uint16_t psp);
}
