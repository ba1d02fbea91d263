// The widgets' file output: bytes to a file or the console with the
// unprintable ones shown as '.', and the overwrite question. The widgets lie
// below the program and reach files only through the access the program
// hands them (its DOS file wrappers, which keep the drive swap right around
// every DOS call).
#pragma once
#include <stdint.h>

#include <rt/stdio.h>

namespace kv {

// One byte to an open file (the byte, or -1 on failure).
using WidgetFilePutc = int (*)(int c, rt::File* f);
// 0 when the named file exists (mode 0).
using WidgetFileAccess = int (*)(const char* name, int mode);

// Sets the file access of PutFiltered and CanWriteFile; the program does it
// once at start-up. Until then a byte for a file is dropped and every name
// counts as an existing file (CanWriteFile asks).
void SetWidgetFileAccess(WidgetFilePutc putc, WidgetFileAccess access);

// n bytes, each below low or above high written as '.', to the file
// (through the program's putc) or, without a file, to the console (c_putch).
void PutFiltered(uint8_t low, uint8_t high, const void* buffer, int n, rt::File* file);

}  // namespace kv
