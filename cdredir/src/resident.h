// What VALMORE's installer knows of its resident part.
#pragma once
#include <rt/far.h>

#include <cdredir/cd.h>

extern "C" {
// Resident: copies `n` bytes from `from` down to `to` (the per-drive area,
// which overwrites the installer), points INT 2Fh at cd_int2f and stays
// resident with `paras` paragraphs.
[[noreturn]] void cd_settle(void* to, const void* from, uint16_t n, uint16_t paras);
// Installer: INT 21h with the record's registers (the layout of rt::Regs).
void cd_int21(void* regs);
void cd_int2f();             // the INT 2Fh entry
extern rt::FarPtr cd_old_2f;  // the handler before it
extern uint8_t cd_psp_vars[], cd_psp_vars_end[];  // the resident variables in the PSP
extern uint8_t cd_spare[];      // behind them, up to the end of the start code
extern uint8_t __rtstart_end[];
// The resident stack's room: from the first byte of the data (the start
// code's messages, then its PSP word and command-tail copy, none of them
// read once the program runs) up to the top of cd_stack_area.
extern uint8_t _rt_msg386[], cd_stack_area[];
int cd_presence();
void cd_far_out(uint32_t dst, const void* src, uint16_t n);  // resident, small.S
int cd_uninstall_call(uint16_t psp);
}
