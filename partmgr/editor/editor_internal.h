// Helpers the partition tool's files share.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace kv {

// rt::vsnprintf into buf.
void Fmt(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Blanks over the 1-based rectangle.
void ClearArea(int x1, int y1, int x2, int y2);
// A sector count as "%*.2f%.2s" (the value right-aligned in width).
void SizeColumns(uint64_t sectors, int width, char* out, size_t size);
// Saves the rectangle, draws a window over it and starts a menu of
// letter-chosen items in it (normal 4Fh, bar 1Eh); false when no region is
// left to save (nothing drawn). The caller pops the rectangle.
bool OpenMenuWindow(int x1, int y1, int x2, int y2);
// The message of a restore's result (RestoreUndoFile) in an error box.
void RestoreMessage(int result);
// part / whole in percent with one decimal, at most 100.0.
void Tenths(uint64_t part, uint64_t whole, char* out, size_t size);

}  // namespace kv
