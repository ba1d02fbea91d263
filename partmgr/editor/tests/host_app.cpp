// What the partition tool takes from the program, for host tests: expert
// mode, Ctrl-Break switching (nothing to switch here) and the file
// wrappers the widgets and the disk utilities use, over the host's files.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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
// The disk utilities' files, as host files.
rt::File* d_fopen(const char* name, const char* mode) { return reinterpret_cast<rt::File*>(fopen(name, mode)); }
int d_fclose(rt::File* f) { return fclose(reinterpret_cast<FILE*>(f)); }
size_t d_fread(void* b, size_t s, size_t n, rt::File* f) { return fread(b, s, n, reinterpret_cast<FILE*>(f)); }
size_t d_fwrite(const void* b, size_t s, size_t n, rt::File* f) { return fwrite(b, s, n, reinterpret_cast<FILE*>(f)); }
int d_fseek(rt::File* f, int32_t offset, int whence) { return fseek(reinterpret_cast<FILE*>(f), offset, whence); }
int d_unlink(const char* name) { return unlink(name); }
int d_stat(const char* name, rt::Stat* st) {
  struct stat s;
  if (stat(name, &s)) return -1;
  st->size = uint32_t(s.st_size);
  return 0;
}

}  // namespace kv
