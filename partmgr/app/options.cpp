// The command-line scan (portable: the host tests run it too).
#include <rt/cstring.h>

#include "kv/app.h"

namespace kv {

OptionScan ScanOptions(int argc, char** argv) {
  OptionScan s{0, nullptr};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (rt::str_icmp(a, "/mbr") == 0) {
      s.flags |= OPT_MBR;
    } else if (rt::str_icmp(a, "/undo") == 0) {
      // A second /undo, or one with no word after it, ends the scan as invalid. Otherwise the next
      // word is the name whatever it looks like: "/undo /mbr" sets undoName to "/mbr".
      if ((s.flags & OPT_UNDO) || i + 1 >= argc) {
        s.flags |= OPT_INVALID;
        break;
      }
      s.undoName = argv[++i];
      s.flags |= OPT_UNDO;
    } else if (rt::str_icmp(a, "/?") == 0) {
      s.flags |= OPT_HELP;
    } else {
      s.flags |= OPT_INVALID;
    }
  }
  return s;
}

}  // namespace kv
