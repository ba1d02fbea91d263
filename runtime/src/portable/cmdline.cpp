// Command-line tail parsing (see rt/cmdline.h).
#include <rt/cmdline.h>

namespace rt {

int split_args(char* tail, char** argv, int max) {
  int argc = 0;
  char* p = tail;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    // The argument is rebuilt in place: quotes are dropped, so the write
    // position w never runs ahead of the read position p.
    char* start = p;
    char* w = p;
    bool quoted = false;
    for (; *p; ++p) {
      if (*p == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (*p == ' ' || *p == '\t')) break;
      *w++ = *p;
    }
    bool more = *p != 0;
    if (more) ++p;
    *w = 0;
    if (argc < max) argv[argc] = start;
    ++argc;
    if (!more) break;
  }
  return argc;
}

}  // namespace rt
