// The partition manager's file access, drive-swap control and DOS shell.
//
// When the machine was started through the boot manager with the drive
// swap on, the resident hook makes another hard disk answer as BIOS drive
// 80h, and the running DOS depends on that order. The program needs the
// true order for its own disk work, so it switches a resident swap off at
// start-up and keeps it off, but switches it on again around every DOS file
// call (the d_ wrappers below), around the DOS shell and when it ends. Only
// a swap that was on at start is ever touched.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <rt/stdio.h>

namespace kv {

// Drive-swap state at start: 1 hook with the swap on, 0 hook with the swap
// off, -1 no hook. Set by SystemInit.
extern int16_t DriveSwapAtStart;

// ResidentCall(FEh): 1 (AX = 1), 0 (AX = 0) or -1 (anything else: no hook).
int QueryDriveSwap();
// ResidentCall(state)'s AX when the swap was on at start, else FFFFh and
// nothing is done. 0 switches the swap off, 1 on.
uint16_t SetDriveSwap(int state);
// The swap state before: QueryDriveSwap then SetDriveSwap(state) when the
// swap was on at start; else 0 and nothing is done.
int PushDriveSwap(int state);

// The stdio calls (rt/stdio.h), each between PushDriveSwap(1) and
// SetDriveSwap(old); d_fprintf and d_fflush leave the bracket out for the
// standard streams. Results are the library's, unchanged.
rt::File* d_fopen(const char* name, const char* mode);
int d_fclose(rt::File* f);
size_t d_fread(void* buf, size_t size, size_t n, rt::File* f);
size_t d_fwrite(const void* buf, size_t size, size_t n, rt::File* f);
int d_fgetc(rt::File* f);
int d_fputc(int c, rt::File* f);
int d_access(const char* name, int mode);
int d_fseek(rt::File* f, int32_t offset, int whence);
int d_unlink(const char* name);
int d_stat(const char* name, rt::Stat* st);
int d_feof(rt::File* f);
int d_fprintf(rt::File* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
int d_fflush(rt::File* f);

// The F5 hot key: asks, leaves the screen to a command interpreter (the
// program named by COMSPEC) and comes back to the same screen. Returns the
// interpreter's start result (0 when it ran; the DOS error when it could
// not start), 0 when declined or already running.
int DosShell();

}  // namespace kv
