// What the partition tool takes from the program, for host tests: expert
// mode, Ctrl-Break switching (nothing to switch here), the two file
// wrappers the widgets use and those of the utilities' reports, over the
// host's files.
#include <stdio.h>
#include <unistd.h>

#include "kv/app.h"
#include "kv/dosfile.h"

namespace kv {

extern "C" {
int16_t ExpertMode;
void CtrlBreakOn() {}
void CtrlBreakOff() {}
}

int d_access(const char* name, int) { return access(name, F_OK) == 0 ? 0 : -1; }
int d_fputc(int c, rt::File*) { return c; }
rt::File* d_fopen(const char* name, const char* mode) { return reinterpret_cast<rt::File*>(fopen(name, mode)); }
size_t d_fwrite(const void* b, size_t size, size_t n, rt::File* f) { return fwrite(b, size, n, reinterpret_cast<FILE*>(f)); }
int d_fclose(rt::File* f) { return fclose(reinterpret_cast<FILE*>(f)); }
int d_fseek(rt::File* f, int32_t offset, int whence) { return fseek(reinterpret_cast<FILE*>(f), offset, whence); }

}  // namespace kv
