// The qarnd driver's load road and what every layer of the driver shares:
// the build's OEM settings, the PROTOCOL.INI settings, the resident heap,
// the block-copy routine, and the load-time output (banner, numbered
// messages, raw texts, formatted texts).
//
// The image is one segment: device header and resident data, resident code
// (upper edge, DLI, chip layer), their resident data, the resident heap
// (section .heap, at the end of the resident part), then the
// initialisation part, which DOS takes back. INIT answers the break
// address load segment + (heap top + 15) / 16 : 0000.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/faraddr.h>
#include <qarnd/keywords.h>
#include <rt/config.h>
#include <rt/far.h>

namespace qarnd {

// ---- the build: qarnd, or nrx880 (compiled with QARND_OEM=1) ----
#ifndef QARND_OEM
#define QARND_OEM 0
#endif
namespace oem {
// The heap holds the frame buffers (at most 4 x (1528 + 24)), their
// descriptor rings, the list areas of the second chip generation and the
// DLI's records, with their alignment: 6951 bytes at the most.
#if QARND_OEM
constexpr char kBaseName[] = "nrx880$";
constexpr char kAdapterName[] = "Norbel NRX-880G Gigabit Ethernet Adapter";
constexpr char kModuleLine[] = " NDIS 2.0.1 MAC Module v8.11 (20050223)";
constexpr uint16_t kHeapSize = 6960;
#else
constexpr char kBaseName[] = "qarnd$";
constexpr char kAdapterName[] = "Teskor(R) Quarn(R) Ethernet Controller";
constexpr char kModuleLine[] = " NDIS 2.0.1 MAC Module v8.14 (20050816)";
constexpr uint16_t kHeapSize = 6960;
#endif
constexpr char kNotice[] = "Copyright (C) the qarnd driver's authors. All rights reserved.";
// A test build may make the heap smaller (QARND_HEAP_SIZE=bytes).
#ifdef QARND_HEAP_SIZE
constexpr uint16_t kHeapBytes = QARND_HEAP_SIZE;
#else
constexpr uint16_t kHeapBytes = kHeapSize;
#endif
}  // namespace oem

// ---- state of the load (resident: the upper edge and chip read it) ----
extern Settings g_settings;     // PROTOCOL.INI, after ProcessProtocolIni
extern uint8_t g_topology;      // FFh at load; DLI function 0's CL
extern char g_instance[16];     // instance device name ("qarnd$", "qarnd2$", ...)
extern uint8_t g_dli_vector;    // 7Ch, or 0 when another copy's DLI serves it
extern uint8_t g_other_dli;     // the vector of another copy's DLI, 0 when none
extern uint32_t g_start_ticks;  // BiosTickCount when the adapter started

// ---- resident heap: a bump allocator, nothing is freed ----
// The DOS build's heap is g_heap_area (section .heap, the last of the
// resident part, oem::kHeapBytes long); host tests hand it an area with
// heap_reset.
void heap_reset(void* start, uint16_t size);
void* ResidentAlloc(uint16_t size);  // nullptr when exhausted
// A block whose linear address (segment x 16 + offset) is a multiple of
// alignment (a power of two); nullptr when exhausted.
void* ResidentAllocAligned(uint16_t size, uint16_t alignment);
void* ResidentHeapTop();             // the next free byte
uint16_t heap_top_offset();          // the same as an offset in our segment

// ---- frame copies of the upper edge ----
// Starts as a word copy; DetectCpu386 switches it to the 32-bit copy on a
// 386 or later.
using BlockCopyFn = void (*)(rt::FarPtr dst, rt::FarPtr src, uint16_t n);
extern BlockCopyFn block_copy;
void copy_words(rt::FarPtr dst, rt::FarPtr src, uint16_t n);
void copy_dwords(rt::FarPtr dst, rt::FarPtr src, uint16_t n);

// ---- load-time output (initialisation code only) ----
// PrintBanner: the adapter name, the module line (its last revision digit 2
// with NDISREVISION 2.0.2), CR LF, the notice, CR LF; once per load.
void PrintBanner();
// A numbered message ("  RKMnnnnS: text"), from RKM.MSG beside the driver
// or the built-in table; the banner first if it has not been printed.
void PrintMessage(unsigned n, const char* arg = nullptr);
// A text as it stands (DOS function 02h per character).
void PrintRaw(const char* text);
// printf-style into a 150-byte buffer (c s d u x X, flags '-' '0', a
// width, l), then out through DOS with each LF as CR LF; interrupts off
// meanwhile. Answers the characters printed, or -1 (">> Internal error:
// String too long. <<" is printed instead).
int FormatPrint(const char* fmt, ...);

}  // namespace qarnd
