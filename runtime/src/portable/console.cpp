// printf, vprintf and puts (see rt/print.h): standard output through DOS
// handle 1, or the host's console sink.
#include <rt/print.h>

#if RT_DOS
#include <rt/dos.h>
#else
#include <stdio.h>
#endif

namespace rt {
namespace {

#if RT_DOS

// Output is gathered in a small buffer on the caller's stack and written
// with AH=40h when it fills and at the end; '\n' goes out as CR LF.
struct Console {
  char buf[128];
  uint16_t n = 0;
  bool failed = false;

  void flush() {
    if (!n) return;
    uint16_t done;
    if (dos::write(dos::kStdout, buf, n, done) != 0 || done != n) failed = true;
    n = 0;
  }
  void add(char c) {
    if (n == sizeof buf) flush();
    buf[n++] = c;
  }
};

bool console_sink(void* ctx, const char* s, size_t len) {
  auto* c = static_cast<Console*>(ctx);
  for (size_t i = 0; i < len; ++i) {
    if (s[i] == '\n') c->add('\r');
    c->add(s[i]);
  }
  return true;
}

int to_console(const char* fmt, va_list ap, const char* tail) {
  Console c;
  int n = vformat(console_sink, &c, fmt, ap);
  if (tail) n += format(console_sink, &c, "%s", tail);
  c.flush();
  return c.failed ? -1 : n;
}

#else

bool stdout_sink(void*, const char* s, size_t n) { return fwrite(s, 1, n, stdout) == n; }

Sink g_sink = stdout_sink;
void* g_ctx = nullptr;

int to_console(const char* fmt, va_list ap, const char* tail) {
  int n = vformat(g_sink, g_ctx, fmt, ap);
  int m = tail ? format(g_sink, g_ctx, "%s", tail) : 0;
  return n < 0 || m < 0 ? -1 : n + m;
}

#endif

int to_console_v(const char* tail, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = to_console(fmt, ap, tail);
  va_end(ap);
  return n;
}

}  // namespace

#if !RT_DOS
void set_console_sink(Sink sink, void* ctx) {
  g_sink = sink ? sink : stdout_sink;
  g_ctx = sink ? ctx : nullptr;
}
#endif

int vprintf(const char* fmt, va_list ap) { return to_console(fmt, ap, nullptr); }

int printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = to_console(fmt, ap, nullptr);
  va_end(ap);
  return n;
}

int puts(const char* s) { return to_console_v("\n", "%s", s); }

}  // namespace rt
