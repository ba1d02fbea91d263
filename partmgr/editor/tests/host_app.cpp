// What the partition tool takes from the program, for host tests: expert
// mode, Ctrl-Break switching (nothing to switch here) and the two file
// wrappers the widgets use, over the host's files.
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

}  // namespace kv
