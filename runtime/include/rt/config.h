// Build-wide definitions of the runtime: which side we are built for, and the
// section attributes that split a resident program or driver into the piece
// that stays and the piece that goes back to DOS after initialisation.
#pragma once

// RT_DOS is 1 in the real-mode build (freestanding, -m16) and 0 in host
// builds, where the same sources run under GoogleTest.
#ifndef RT_DOS
#if defined(__STDC_HOSTED__) && __STDC_HOSTED__ == 0
#define RT_DOS 1
#else
#define RT_DOS 0
#endif
#endif

// Initialisation part. Code and data marked with these go into the
// .rtinit.* sections, which the linker scripts place after the break
// address: they are gone once a driver's INIT returns or a resident
// program keeps its resident part (INT 21h AH=31h). The post-link check
// rejects any reference from resident code or data into them, so resident
// code must never call an RT_INIT function or read RT_INIT_DATA.
//   RT_INIT          on a function
//   RT_INIT_DATA     on writable data
//   RT_INIT_RODATA   on const data (string tables, messages:
//                    static const char msg[] RT_INIT_RODATA = "...";
//                    a plain literal used inside an RT_INIT function stays
//                    in the resident .rodata)
// In .S files: `.section .rtinit.text, "ax"`, `.section .rtinit.data, "aw"`,
// `.section .rtinit.rodata, "a"` (frame.inc has RT_INIT_TEXT etc.).
#if RT_DOS
#define RT_INIT __attribute__((section(".rtinit.text"), noinline))
#define RT_INIT_DATA __attribute__((section(".rtinit.data")))
#define RT_INIT_RODATA __attribute__((section(".rtinit.rodata")))
#else
#define RT_INIT
#define RT_INIT_DATA
#define RT_INIT_RODATA
#endif

#define RT_NOINLINE __attribute__((noinline))
#define RT_ALWAYS_INLINE inline __attribute__((always_inline))
#define RT_PACKED __attribute__((packed))
#define RT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
