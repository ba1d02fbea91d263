// The DOS and BIOS keyboard calls under the key reader. In the DOS build
// they are INT 21h and INT 16h; a host build leaves them to the test, which
// feeds keys from a script.
#pragma once
#include <stdint.h>

namespace kv::uiplat {

// INT 21h AH=0Bh: 1 when a key is waiting. DOS acts on Ctrl-C and
// Ctrl-Break here.
int dos_key_status();
// INT 21h AH=07h: one byte of the next key, without DOS's Ctrl-C check.
uint8_t dos_read_byte();
// INT 16h AH=00h: scan code high, ASCII low.
uint16_t bios_read_key();

}  // namespace kv::uiplat
