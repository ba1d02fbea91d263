// Buffered file streams over DOS handles (see rt/stdio.h).
//
// A stream's buffer is in one of two states: holding bytes read ahead
// (len bytes read, pos of them taken; the handle's position is after
// them) or holding bytes to write (pos bytes, len = 0). Every change of
// direction, seek and close first brings the handle's position back to the
// stream's logical one.
#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/print.h>
#include <rt/regs.h>
#include <rt/stdio.h>

namespace rt {

namespace {

constexpr uint16_t kBufSize = 512;

enum : uint8_t {
  kOpen = 0x01,
  kCanRead = 0x02,
  kCanWrite = 0x04,
  kAppend = 0x08,
  kText = 0x10,
  kAtEof = 0x20,
  kFailed = 0x40,
  kStandard = 0x80,  // no buffer, never closed
};

}  // namespace

struct File {
  uint16_t handle;
  uint8_t flags;
  uint16_t pos, len;
  uint8_t* buf;  // null: unbuffered
  // Unbuffered streams: the byte after a lone CR, read to look for an LF
  // and kept for the next read, or -1.
  int16_t held = -1;
};

namespace {

File g_files[3 + kMaxOpen] = {
    {dos::kStdin, kOpen | kCanRead | kText | kStandard, 0, 0, nullptr},
    {dos::kStdout, kOpen | kCanWrite | kText | kStandard, 0, 0, nullptr},
    {dos::kStderr, kOpen | kCanWrite | kText | kStandard, 0, 0, nullptr},
};
uint8_t g_buffers[kMaxOpen][kBufSize];
uint16_t g_error;

bool fail(File* f, uint16_t err) {
  g_error = err ? err : 0xFFFF;
  if (f) f->flags |= kFailed;
  return false;
}

bool usable(File* f, uint8_t need) {
  if (!f || !(f->flags & kOpen) || (f->flags & need) != need) return fail(f && (f->flags & kOpen) ? f : nullptr, kErrBadStream);
  return true;
}

bool raw_write(File* f, const void* p, uint16_t n) {
  if (n == 0) return true;
  if (f->flags & kAppend) {
    uint32_t at;
    if (dos::Err e = dos::seek(f->handle, 0, dos::kSeekEnd, at)) return fail(f, e);
  }
  uint16_t done = 0;
  if (dos::Err e = dos::write(f->handle, p, n, done)) return fail(f, e);
  if (done != n) return fail(f, 0x27);  // the disk is full
  return true;
}

// Writes out pending bytes, or gives back the bytes read ahead, so that the
// handle's position is the stream's.
bool sync(File* f) {
  if (!f->buf) return true;
  if (f->len) {
    int32_t back = int32_t(f->len) - int32_t(f->pos);
    f->pos = f->len = 0;
    if (back) {
      uint32_t at;
      if (dos::Err e = dos::seek(f->handle, -back, dos::kSeekCur, at)) return fail(f, e);
    }
    return true;
  }
  uint16_t n = f->pos;
  f->pos = 0;
  return raw_write(f, f->buf, n);
}

// The next byte of the file, without text translation: the byte, or kEof
// (end of file, flag set) / -2 (error).
int raw_getc(File* f) {
  if (!f->buf) {
    if (f->held >= 0) {
      int c = f->held;
      f->held = -1;
      return c;
    }
    uint8_t c;
    uint16_t got = 0;
    if (dos::Err e = dos::read(f->handle, &c, 1, got)) return fail(f, e), -2;
    if (!got) return f->flags |= kAtEof, kEof;
    return c;
  }
  if (f->pos < f->len) return f->buf[f->pos++];
  if (f->len == 0 && f->pos) {  // pending writes first
    if (!sync(f)) return -2;
  }
  f->pos = f->len = 0;
  uint16_t got = 0;
  if (dos::Err e = dos::read(f->handle, f->buf, kBufSize, got)) return fail(f, e), -2;
  if (!got) return f->flags |= kAtEof, kEof;
  f->len = got;
  f->pos = 1;
  return f->buf[0];
}

bool raw_putc(File* f, uint8_t c) {
  if (!f->buf) return raw_write(f, &c, 1);
  if (f->len && !sync(f)) return false;  // bytes read ahead go back first
  f->buf[f->pos++] = c;
  if (f->pos == kBufSize) return sync(f);
  return true;
}

bool sink(void* ctx, const char* s, size_t n) {
  File* f = static_cast<File*>(ctx);
  for (size_t i = 0; i < n; ++i)
    if (fputc(uint8_t(s[i]), f) == kEof) return false;
  return true;
}

}  // namespace

File* const std_in = &g_files[0];
File* const std_out = &g_files[1];
File* const std_err = &g_files[2];

uint16_t stdio_error() { return g_error; }

File* fopen(const char* path, const char* mode) {
  if (!path || !mode) return fail(nullptr, 0x0C), nullptr;
  uint8_t flags = kOpen | kText;
  char kind = mode[0];
  for (const char* m = mode + 1; *m; ++m) {
    if (*m == '+') flags |= kCanRead | kCanWrite;
    else if (*m == 'b') flags &= uint8_t(~kText);
  }
  if (kind == 'r') flags |= kCanRead;
  else if (kind == 'w') flags |= kCanWrite;
  else if (kind == 'a') flags |= kCanWrite | kAppend;
  else return fail(nullptr, 0x0C), nullptr;  // invalid access code

  File* f = nullptr;
  for (int i = 0; i < kMaxOpen; ++i)
    if (!(g_files[3 + i].flags & kOpen)) {
      f = &g_files[3 + i];
      f->buf = g_buffers[i];
      break;
    }
  if (!f) return fail(nullptr, 0x04), nullptr;  // too many open files

  uint8_t access = (flags & kCanRead) && (flags & kCanWrite) ? dos::kReadWrite
                   : (flags & kCanWrite)                     ? dos::kWrite
                                                             : dos::kRead;
  uint16_t h = 0;
  dos::Err e;
  if (kind == 'w') {
    e = dos::create(path, 0, h);
  } else {
    e = dos::open(path, access, h);
    if (e == 2 && kind == 'a') e = dos::create(path, 0, h);
  }
  if (e) return fail(nullptr, e), nullptr;
  f->handle = h;
  f->flags = flags;
  f->pos = f->len = 0;
  f->held = -1;
  return f;
}

int fflush(File* f) {
  if (!f) {
    int r = 0;
    for (File& g : g_files)
      if ((g.flags & kOpen) && fflush(&g) != 0) r = kEof;
    return r;
  }
  if (!usable(f, 0)) return kEof;
  return sync(f) ? 0 : kEof;
}

int fclose(File* f) {
  if (!usable(f, 0)) return kEof;
  bool ok = sync(f);
  if (f->flags & kStandard) return ok ? 0 : kEof;
  if (dos::Err e = dos::close(f->handle)) ok = fail(f, e);
  f->flags = 0;
  f->pos = f->len = 0;
  return ok ? 0 : kEof;
}

int fcloseall() {
  int n = 0;
  for (int i = 0; i < kMaxOpen; ++i)
    if (g_files[3 + i].flags & kOpen) {
      fclose(&g_files[3 + i]);
      ++n;
    }
  fflush(std_out);
  fflush(std_err);
  return n;
}

int fgetc(File* f) {
  if (!usable(f, kCanRead)) return kEof;
  int c = raw_getc(f);
  if (c < 0) return kEof;
  if (f->flags & kText) {
    if (c == 0x1A) {  // ^Z ends a text file; it stays unread
      if (f->buf && f->pos) --f->pos;
      f->flags |= kAtEof;
      return kEof;
    }
    if (c == '\r') {
      int d = raw_getc(f);
      if (d == '\n') return '\n';
      if (d >= 0) {  // not a line end: keep the byte for the next read
        if (f->buf) --f->pos;
        else f->held = int16_t(d);
      }
      if (d == kEof) f->flags &= uint8_t(~kAtEof);  // the CR itself is still a byte
    }
  }
  return c;
}

int fputc(int c, File* f) {
  if (!usable(f, kCanWrite)) return kEof;
  uint8_t b = uint8_t(c);
  if ((f->flags & kText) && b == '\n' && !raw_putc(f, '\r')) return kEof;
  if (!raw_putc(f, b)) return kEof;
  return b;
}

int fputs(const char* s, File* f) {
  for (; *s; ++s)
    if (fputc(uint8_t(*s), f) == kEof) return kEof;
  return 0;
}

size_t fread(void* buf, size_t size, size_t n, File* f) {
  if (!usable(f, kCanRead) || size == 0 || n == 0) return 0;
  uint8_t* p = static_cast<uint8_t*>(buf);
  size_t total = size * n, got = 0;
  if (!(f->flags & kText)) {
    // Binary: what the buffer holds, then straight from the handle.
    if (f->buf && f->len == 0 && f->pos && !sync(f)) return 0;
    while (got < total && f->buf && f->pos < f->len) p[got++] = f->buf[f->pos++];
    // Bytes read ahead and not taken stay for the next read; only a
    // drained buffer is given up for reading straight from the handle.
    if (got < total) f->pos = f->len = 0;
    while (got < total) {
      size_t want = total - got;
      uint16_t chunk = want > 0xFE00 ? 0xFE00 : uint16_t(want), r = 0;
      if (dos::Err e = dos::read(f->handle, p + got, chunk, r)) {
        fail(f, e);
        break;
      }
      got += r;
      if (r < chunk) {
        f->flags |= kAtEof;
        break;
      }
    }
  } else {
    while (got < total) {
      int c = fgetc(f);
      if (c == kEof) break;
      p[got++] = uint8_t(c);
    }
  }
  return got / size;
}

size_t fwrite(const void* buf, size_t size, size_t n, File* f) {
  if (!usable(f, kCanWrite) || size == 0 || n == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  size_t total = size * n, done = 0;
  if (!(f->flags & kText) && total >= kBufSize) {
    // A large binary block goes straight to the handle.
    if (!sync(f)) return 0;
    while (done < total) {
      size_t want = total - done;
      uint16_t chunk = want > 0xFE00 ? 0xFE00 : uint16_t(want);
      if (!raw_write(f, p + done, chunk)) break;
      done += chunk;
    }
    return done / size;
  }
  for (; done < total; ++done)
    if (fputc(p[done], f) == kEof) break;
  return done / size;
}

int fseek(File* f, int32_t offset, int whence) {
  if (!usable(f, 0)) return -1;
  if (whence < kSeekSet || whence > kSeekEnd) return fail(f, 0x01), -1;
  if (whence == kSeekCur && f->buf && f->len) offset -= int32_t(f->len) - int32_t(f->pos);
  f->held = -1;
  if (f->buf && f->len) f->pos = f->len = 0;  // the read-ahead is dropped, the position corrected above
  else if (!sync(f)) return -1;
  uint32_t at;
  if (dos::Err e = dos::seek(f->handle, offset, uint8_t(whence), at)) return fail(f, e), -1;
  f->flags &= uint8_t(~kAtEof);
  return 0;
}

int32_t ftell(File* f) {
  if (!usable(f, 0)) return -1;
  uint32_t at;
  if (dos::Err e = dos::seek(f->handle, 0, dos::kSeekCur, at)) return fail(f, e), -1;
  if (f->buf) {
    if (f->len) return int32_t(at) - (int32_t(f->len) - int32_t(f->pos));
    if (f->flags & kAppend && f->pos) {
      uint32_t end;
      if (dos::Err e = dos::seek(f->handle, 0, dos::kSeekEnd, end)) return fail(f, e), -1;
      dos::seek(f->handle, int32_t(at), dos::kSeekSet, at);
      return int32_t(end + f->pos);
    }
    return int32_t(at + f->pos);
  }
  return int32_t(at);
}

int feof(File* f) { return f && (f->flags & kAtEof) ? 1 : 0; }
int ferror(File* f) { return f && (f->flags & kFailed) ? 1 : 0; }
void clearerr(File* f) {
  if (f) f->flags &= uint8_t(~(kAtEof | kFailed));
}

int vfprintf(File* f, const char* fmt, va_list ap) {
  if (!usable(f, kCanWrite)) return -1;
  return vformat(sink, f, fmt, ap);
}

int fprintf(File* f, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(f, fmt, ap);
  va_end(ap);
  return n;
}

int stat(const char* path, Stat* st) {
  // Find-first with a DTA of our own, the caller's DTA put back after.
  uint8_t dta[43];
  Regs r;
  r.ah = 0x2F;
  intr<0x21>(r);
  uint16_t old_seg = r.es, old_off = r.bx;
  r = Regs();
  r.ah = 0x1A;
  r.dx = uint16_t(uintptr_t(dta));
  intr<0x21>(r);
  r = Regs();
  r.ah = 0x4E;
  r.cx = kAttrHidden | kAttrSystem | kAttrDirectory;
  r.dx = uint16_t(uintptr_t(path));
  intr<0x21>(r);
  bool found = !r.cf();
  uint16_t err = r.ax;
  r = Regs();
  r.ah = 0x1A;
  r.ds = old_seg;
  r.dx = old_off;
  intr<0x21>(r);
  if (!found) return fail(nullptr, err), -1;
  if (st) {
    st->attr = dta[0x15];
    memcpy(&st->time, dta + 0x16, 2);
    memcpy(&st->date, dta + 0x18, 2);
    memcpy(&st->size, dta + 0x1A, 4);
  }
  return 0;
}

int access(const char* path, int mode) {
  Regs r;
  r.ax = 0x4300;
  r.dx = uint16_t(uintptr_t(path));
  intr<0x21>(r);
  if (r.cf()) return fail(nullptr, r.ax), -1;
  if ((mode & kAccessWrite) && (r.cx & kAttrReadOnly)) return fail(nullptr, 0x05), -1;
  return 0;
}

int unlink(const char* path) {
  if (dos::Err e = dos::remove(path)) return fail(nullptr, e), -1;
  return 0;
}

}  // namespace rt
