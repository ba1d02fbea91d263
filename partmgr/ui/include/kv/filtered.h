// Bytes to a file or the console with the unprintable ones shown as '.'.
#pragma once
#include <stdint.h>

#include <rt/stdio.h>

namespace kv {

// n bytes, each below low or above high written as '.', to the file
// (d_fputc) or, without a file, to the console (c_putch).
void PutFiltered(uint8_t low, uint8_t high, const void* buffer, int n, rt::File* file);

}  // namespace kv
