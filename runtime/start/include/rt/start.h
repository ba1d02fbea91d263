// What the start-up code of each memory model (runtime/start) gives a program,
// and what it expects of it. See cmake/Dos.cmake for building.
//
// Programs (tiny .COM, small and medium .EXE):
//   The program defines
//       extern "C" int dos_main(char* tail);
//   `tail` is the command tail (what follows the program name, leading blank
//   included, without the closing CR), NUL-terminated, at most 126 characters,
//   in a 128-byte buffer of the data segment that the program may change
//   (rt::split_args cuts it up in place). The start-up has already checked for an 80386, given
//   the spare memory back to DOS (AH=4Ah: the block ends at the top of the
//   stack), set DS = ES = SS, cleared .bss, cleared the high half of ESP and
//   run the static constructors. The return value is the exit code (AH=4Ch);
//   static destructors do not run.
//
// Device drivers (sys):
//   The program defines
//       extern "C" uint16_t dev_init(uint32_t req);     // the INIT request
//       extern "C" uint16_t dev_request(uint32_t req);  // every other request
//   `req` is the request header's far address (segment in the high half). The
//   return value is the status word without the done bit (the start-up adds
//   0100h): 0 for success, 8000h | code for an error. Before dev_init the
//   start-up sets the break address in the request to CS:__break (the
//   resident part ends there) and keeps what DOS passed in that field (the end
//   of the memory the driver may use) in _rt_dev_memend; dev_init may move the
//   break address. An error status makes the start-up keep nothing: break
//   address CS:0000, no units. On a CPU below the 80386 the start-up answers
//   INIT itself (a message, status 810Ch, nothing kept) and no C++ code runs.
//   DS = ES = SS = CS, our own stack (STACK bytes), every register saved.
#pragma once
#include <stdint.h>

#include <rt/config.h>

extern "C" {
// Defined by the program (see above).
int dos_main(char* tail);
uint16_t dev_init(uint32_t req);
uint16_t dev_request(uint32_t req);

extern uint16_t _rt_psp;         // the PSP's segment (programs)
extern char _rt_cmdtail[128];    // the command tail that dos_main gets
extern uint32_t _rt_dev_req;     // sys: the current request (segment:offset)
extern uint32_t _rt_dev_memend;  // sys: what DOS passed as end of memory at INIT

// Linker-script symbols: use their addresses (offsets in the data segment;
// in tiny and sys programs the one segment).
extern char __break[];        // tiny, sys: the first byte after the resident part
extern char __stack_bottom[]; // the start-up stack
extern char __stack_top[];
extern char __bss_start[], __bss_end[];
}

// The initialisation part (tiny and sys programs) is marked with RT_INIT,
// RT_INIT_DATA and RT_INIT_RODATA from <rt/config.h>; the linker scripts put
// it after __break, and the build refuses any reference from the resident
// part into it (the start-up code itself may call into it).
