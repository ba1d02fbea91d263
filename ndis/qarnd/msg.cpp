// Numbered messages and the catalogue reader (see qarnd/msg.h).
#include <qarnd/msg.h>
#include "cfgcode.h"

namespace qarnd {

namespace {

struct Entry {
  uint8_t number;
  char severity;
  const char* text;
};

// The texts as arrays of their own, so that they go where the table goes.
#define QARND_MSG(n, sev, text) QARND_CFG_RODATA const char kText##n[] = text;
#include "messages.def"
#undef QARND_MSG

QARND_CFG_RODATA const Entry kTable[] = {
#define QARND_MSG(n, sev, text) {n, sev, kText##n},
#include "messages.def"
#undef QARND_MSG
};

QARND_CFG_RODATA const char kHex[] = "0123456789ABCDEF";

// Appends text with "%s" replaced by arg, keeping room for CR LF.
struct Out {
  char* buf;
  unsigned len;  // text characters so far (after the prefix)
  void put(char c) {
    if (len < kMsgTextMax - 2) buf[kMsgPrefixLen + len++] = c;
  }
  void put_arg(const char* arg) {
    for (; arg && *arg; ++arg) put(*arg);
  }
};

QARND_CFG_CODE(put_text) void put_text(Out& o, const char* t, const char* arg) {
  for (; *t; ++t) {
    if (t[0] == '%' && t[1] == 's') {
      o.put_arg(arg);
      ++t;
    } else {
      o.put(*t);
    }
  }
  o.buf[kMsgPrefixLen + o.len++] = '\r';  // put() kept room for the line end
  o.buf[kMsgPrefixLen + o.len++] = '\n';
}

QARND_CFG_CODE(read_exact) bool read_exact(const MsgFile* f, void* buf, unsigned n) {
  return f->read(f->self, buf, n) == int(n);
}

QARND_CFG_CODE(read_u16) bool read_u16(const MsgFile* f, uint32_t at, uint16_t* v) {
  uint8_t b[2];
  if (!f->seek(f->self, at) || !read_exact(f, b, 2)) return false;
  *v = uint16_t(b[0] | (b[1] << 8));
  return true;
}

// Message n from the open catalogue into o; false when the file cannot
// give it (o is then reset by the caller). Only the count, the offset and
// the entry are read, as the format has them; what protects the driver is
// that everything read lies within the file and the text is cut at
// kMsgTextMax.
QARND_CFG_CODE(from_file) bool from_file(const MsgFile* f, unsigned n, const char* arg, Out& o, char* severity) {
  uint16_t count, at;
  if (!read_u16(f, kMsgCountAt, &count) || n > count) return false;
  if (!read_u16(f, kMsgIndexAt + 2u * (n - 1), &at)) return false;
  if (at == 0) return false;  // no text for that number (the shipped file's 25 and 26)
  char c;
  if (!f->seek(f->self, at) || !read_exact(f, &c, 1) || c == '\0') return false;
  *severity = c;
  // The text runs to its LF; one that reaches the end of the file first is
  // not taken. A CR before the LF is taken as it stands. A NUL byte in the
  // entry (letter or text) would end the printed line there, without its
  // line end: such an entry is not taken either.
  bool pct = false;
  for (;;) {
    if (!read_exact(f, &c, 1) || c == '\0') return false;
    if (pct) {
      pct = false;
      if (c == 's') {
        o.put_arg(arg);
        continue;
      }
      o.put('%');
    }
    if (c == '%') {
      pct = true;
      continue;
    }
    if (c == '\n') {
      // Every line ends in CR LF, also when the text was cut.
      if (o.len && o.buf[kMsgPrefixLen + o.len - 1] == '\r') --o.len;
      o.buf[kMsgPrefixLen + o.len++] = '\r';
      o.buf[kMsgPrefixLen + o.len++] = '\n';
      return true;
    }
    o.put(c);
  }
}

}  // namespace

QARND_CFG_CODE(msg_builtin) BuiltinMsg msg_builtin(unsigned n) {
  for (const Entry& e : kTable)
    if (e.number == n) return {e.severity, e.text};
  return {0, nullptr};
}

QARND_CFG_CODE(msg_path) void msg_path(const char* p, char out[256]) {
  while (*p == ' ' || *p == '\t') ++p;
  unsigned len = 0, dirEnd = 0;
  while (uint8_t(p[len]) > ' ' && len < 248) {
    out[len] = p[len];
    ++len;
    if (out[len - 1] == '\\') dirEnd = len;
  }
  const char name[] = "Rkm.msg";
  for (unsigned i = 0; i < sizeof name; ++i) out[dirEnd + i] = name[i];
}

QARND_CFG_CODE(msg_build) unsigned msg_build(char* out, unsigned n, const char* arg, const MsgFile* file, const char* path) {
  out[0] = out[1] = ' ';
  out[2] = 'R';
  out[3] = 'K';
  out[4] = 'M';
  for (unsigned i = 0; i < 4; ++i) out[5 + i] = kHex[(n >> (12 - 4 * i)) & 15];
  out[10] = ':';
  out[11] = ' ';
  Out o{out, 0};
  char sev = 0;
  bool ok = false;
  if (file && n >= 1 && file->open(file->self, path)) {
    ok = from_file(file, n, arg, o, &sev);
    file->close(file->self);
  }
  if (!ok) {
    o.len = 0;
    BuiltinMsg b = msg_builtin(n);
    sev = b.severity ? b.severity : 'E';
    put_text(o, b.text ? b.text : "", arg);
  }
  out[9] = sev;
  out[kMsgPrefixLen + o.len] = 0;
  return kMsgPrefixLen + o.len;
}

}  // namespace qarnd
