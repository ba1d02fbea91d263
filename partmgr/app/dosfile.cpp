// Drive-swap control and the file wrappers around it.
#include <stdarg.h>

#include "kv/bios.h"
#include "kv/dosfile.h"

namespace kv {

// Switches the resident drive swap on around each library file call and then restores the earlier
// state. All of it hangs on this variable: unless it is 1, SetDriveSwap and PushDriveSwap make no
// resident call and the wrappers are plain library calls. SwapOn does the bracketing by its
// lifetime.
int16_t DriveSwapAtStart = -1;

int QueryDriveSwap() {
  uint16_t ax = ResidentCall(0xFE);
  if (ax == 1) return 1;
  if (ax == 0) return 0;
  return -1;
}

uint16_t SetDriveSwap(int state) {
  if (DriveSwapAtStart != 1) return 0xFFFF;
  // The cast keeps the low byte only, so -1 would go out as FFh.
  return ResidentCall(uint8_t(state));
}

int PushDriveSwap(int state) {
  if (DriveSwapAtStart != 1) return 0;
  // The query has to come before the change, or the state returned would be the new one.
  int old = QueryDriveSwap();
  SetDriveSwap(state);
  return old;
}

namespace {

// The swap on for the length of one file call, then back as it was.
class SwapOn {
 public:
  SwapOn() : old_(PushDriveSwap(1)) {}
  // A query that found no hook gives -1: nothing to put back (-1 would be
  // the hook's remove request).
  ~SwapOn() {
    // old_ is also 0 when PushDriveSwap did nothing, hence the first test. If the swap was already
    // on, old_ is 1 and it stays on, so brackets can nest.
    if (DriveSwapAtStart == 1 && old_ >= 0) SetDriveSwap(old_);
  }
  // A copy would restore the state a second time.
  SwapOn(const SwapOn&) = delete;
  SwapOn& operator=(const SwapOn&) = delete;

 private:
  int old_;
};

bool standard(rt::File* f) { return f == rt::std_in || f == rt::std_out || f == rt::std_err; }

}  // namespace

rt::File* d_fopen(const char* name, const char* mode) {
  SwapOn on;
  // The result is formed before on is destroyed, so the whole call runs with the swap on.
  return rt::fopen(name, mode);
}

int d_fclose(rt::File* f) {
  SwapOn on;
  return rt::fclose(f);
}

size_t d_fread(void* buf, size_t size, size_t n, rt::File* f) {
  SwapOn on;
  return rt::fread(buf, size, n, f);
}

size_t d_fwrite(const void* buf, size_t size, size_t n, rt::File* f) {
  SwapOn on;
  return rt::fwrite(buf, size, n, f);
}

int d_fgetc(rt::File* f) {
  SwapOn on;
  return rt::fgetc(f);
}

int d_fputc(int c, rt::File* f) {
  SwapOn on;
  return rt::fputc(c, f);
}

int d_access(const char* name, int mode) {
  SwapOn on;
  return rt::access(name, mode);
}

int d_fseek(rt::File* f, int32_t offset, int whence) {
  SwapOn on;
  return rt::fseek(f, offset, whence);
}

int d_unlink(const char* name) {
  SwapOn on;
  return rt::unlink(name);
}

int d_stat(const char* name, rt::Stat* st) {
  SwapOn on;
  return rt::stat(name, st);
}

int d_feof(rt::File* f) {
  SwapOn on;
  return rt::feof(f);
}

int d_fprintf(rt::File* f, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n;
  if (standard(f)) {
    n = rt::vfprintf(f, format, ap);
  } else {
    // The block ends the bracket right after the output.
    SwapOn on;
    n = rt::vfprintf(f, format, ap);
  }
  va_end(ap);
  return n;
}

int d_fflush(rt::File* f) {
  if (standard(f)) return rt::fflush(f);
  SwapOn on;
  return rt::fflush(f);
}

}  // namespace kv
