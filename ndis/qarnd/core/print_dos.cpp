// Load-time output through DOS: banner, numbered messages from RKM.MSG or
// the built-in table, raw texts and formatted texts (see core.h).
#include <stdarg.h>

#include <core/core.h>
#include <qarnd/msg.h>
#include <rt/dos.h>
#include <rt/io.h>

namespace qarnd {

// The load-time buffers lie in the adapter interrupt's stack area: during
// INIT every interrupt runs on INIT's own stack (SS is ours then), so that
// area is not in use, and the buffers are not needed afterwards.
extern "C" char qarnd_irq_stack_area[];
extern char* const g_msg_path = qarnd_irq_stack_area;  // 256 bytes
char* const g_text = qarnd_irq_stack_area + 256;  // kMsgBufSize bytes

namespace {

bool g_banner_done RT_INIT_DATA;

struct DosFile {
  uint16_t handle;
};

RT_INIT bool f_open(void* self, const char* path) {
  return rt::dos::open(path, rt::dos::kRead, static_cast<DosFile*>(self)->handle) == 0;
}
RT_INIT bool f_seek(void* self, uint32_t at) {
  uint32_t pos;
  return rt::dos::seek(static_cast<DosFile*>(self)->handle, int32_t(at), rt::dos::kSeekSet, pos) == 0 && pos == at;
}
RT_INIT int f_read(void* self, void* buf, unsigned n) {
  uint16_t got;
  if (rt::dos::read(static_cast<DosFile*>(self)->handle, buf, uint16_t(n), got) != 0) return -1;
  return got;
}
RT_INIT void f_close(void* self) { rt::dos::close(static_cast<DosFile*>(self)->handle); }

}  // namespace

RT_INIT void PrintRaw(const char* text) {
  while (*text) rt::dos::put_char(*text++);
}

RT_INIT void PrintBanner() {
  if (g_banner_done) return;
  g_banner_done = true;
  PrintRaw(oem::kAdapterName);
  char line[sizeof oem::kModuleLine];
  for (unsigned i = 0; i < sizeof line; ++i) line[i] = oem::kModuleLine[i];
  if (g_settings.ndis_minor == 2) {
    // " NDIS 2.0.1 ...": the revision's last digit.
    for (unsigned i = 0; i + 5 < sizeof line; ++i)
      if (line[i] == '2' && line[i + 1] == '.' && line[i + 2] == '0' && line[i + 3] == '.') {
        line[i + 4] = '2';
        break;
      }
  }
  PrintRaw(line);
  PrintRaw("\r\n");
  PrintRaw(oem::kNotice);
  PrintRaw("\r\n");
}

// g_text: the one text buffer of the load-time output (PrintMessage and
// FormatPrint never run inside each other).

RT_INIT void PrintMessage(unsigned n, const char* arg) {
  PrintBanner();
  char* buf = g_text;
  DosFile df{0};
  MsgFile f{&df, f_open, f_seek, f_read, f_close};
  msg_build(buf, n, arg, &f, g_msg_path);
  PrintRaw(buf);
}

namespace {

// The formatter's output: into the 150-byte buffer, LF as CR LF in the
// printed text; too long a result only counts on.
struct Fmt {
  char* buf;
  unsigned len, cap;
  void put(char c) {
    if (len < cap) buf[len] = c;
    ++len;
  }
};

RT_INIT unsigned to_text(char* out, uint32_t v, unsigned base, bool upper) {
  char tmp[12];
  unsigned n = 0;
  do {
    unsigned d = v % base;
    tmp[n++] = char(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
    v /= base;
  } while (v);
  for (unsigned i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

}  // namespace

// Conversions c s d u x X and %%, flags '-' and '0', a width, the l
// modifier (ints are 32 bits here anyway).
RT_INIT int FormatPrint(const char* fmt, ...) {
  const uint16_t flags = rt::save_flags();
  rt::cli();
  va_list ap;
  va_start(ap, fmt);
  Fmt o;
  o.buf = g_text;
  o.len = 0;
  o.cap = 150;
  for (const char* p = fmt; *p; ++p) {
    char c = *p;
    if (c != '%' || !p[1]) {
      o.put(c);
      continue;
    }
    c = *++p;
    bool left = false;
    char pad = ' ';
    for (; c == '-' || c == '0'; c = *++p) {
      if (c == '-') left = true;
      else pad = '0';
    }
    unsigned width = 0;
    for (; c >= '0' && c <= '9'; c = *++p) width = width * 10 + unsigned(c - '0');
    if (c == 'l') c = *++p;
    if (left) pad = ' ';
    char num[12];
    const char* text = num;
    unsigned n = 0;
    // (if-else rather than a switch: a jump table would lie in the
    // resident data)
    if (c == 'c') {
      num[n++] = char(va_arg(ap, int));
    } else if (c == 's') {
      text = va_arg(ap, const char*);
      if (!text) text = "";
      while (text[n]) ++n;
    } else if (c == 'd' || c == 'u' || c == 'x' || c == 'X') {
      uint32_t v = va_arg(ap, uint32_t);
      if (c == 'd' && int32_t(v) < 0) {
        o.put('-');
        v = 0u - v;
        if (width) --width;
      }
      n = to_text(num, v, (c == 'd' || c == 'u') ? 10 : 16, c == 'X');
    } else {
      num[n++] = c;  // "%%" and anything unknown
    }
    if (!left)
      for (unsigned i = n; i < width; ++i) o.put(pad);
    for (unsigned i = 0; i < n; ++i) o.put(text[i]);
    if (left)
      for (unsigned i = n; i < width; ++i) o.put(' ');
  }
  va_end(ap);
  int result = -1;
  if (o.len >= 150) {
    PrintRaw(">> Internal error: String too long. <<");
  } else {
    for (unsigned i = 0; i < o.len; ++i) {
      if (g_text[i] == '\n') rt::dos::put_char('\r');
      rt::dos::put_char(g_text[i]);
    }
    result = int(o.len);
  }
  rt::restore_flags(flags);
  return result;
}

}  // namespace qarnd
