// Writes the message catalogue RKM.MSG from messages.def, the list the
// built-in table is compiled from, so the two always carry the same texts.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <qarnd/msg.h>

namespace {
struct Entry {
  unsigned number;
  char severity;
  const char* text;
};
const Entry kTable[] = {
#define QARND_MSG(n, sev, text) {n, sev, text},
#include "../messages.def"
#undef QARND_MSG
};
// Low byte first: 0x1234 is stored as 34 12. It overwrites in place, so both bytes must already
// exist.
void put16(std::vector<uint8_t>& f, size_t at, unsigned v) {
  f[at] = uint8_t(v);
  f[at + 1] = uint8_t(v >> 8);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkmsg OUT\n");
    return 2;
  }
  const unsigned count = qarnd::kMsgLast;
  // Index slots start at zero, so a number without an entry keeps offset 0.
  std::vector<uint8_t> f(qarnd::kMsgIndexAt + 2 * count, 0);
  std::memcpy(f.data(), qarnd::kMsgMagic, sizeof qarnd::kMsgMagic);
  put16(f, qarnd::kMsgCountAt, count);
  for (const Entry& e : kTable) {
    // Numbers count from 1: message 3 uses the slot at kMsgIndexAt + 4. The size is taken before
    // the pushes, so it is the offset of the severity byte.
    put16(f, qarnd::kMsgIndexAt + 2 * (e.number - 1), unsigned(f.size()));
    f.push_back(uint8_t(e.severity));
    for (const char* t = e.text; *t; ++t) f.push_back(uint8_t(*t));
    f.push_back('\r');
    f.push_back('\n');
  }
  std::FILE* o = std::fopen(argv[1], "wb");
  // Buffered bytes may fail only at fclose, so its result counts too.
  if (!o || std::fwrite(f.data(), 1, f.size(), o) != f.size() || std::fclose(o) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
