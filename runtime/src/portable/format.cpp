// The printf engine and snprintf (see rt/print.h). Console output is in
// console.cpp.
#include <stdint.h>

#include <rt/cstring.h>
#include <rt/int64.h>
#include <rt/print.h>

namespace rt {
namespace {

// Carries the output state through one vformat call. A failing sink does not stop the formatting:
// later pieces are still offered and counted, and the failure turns the final result into -1.
struct Out {
  Sink sink;
  void* ctx;
  int count = 0;
  bool failed = false;

  void put(const char* s, size_t n) {
    if (!n) return;
    if (!sink(ctx, s, n)) failed = true;
    count += int(n);
  }
  // A zero or negative n writes nothing, so callers can pass width minus length without clamping
  // it. Longer runs go out in pieces of up to 16: n = 20 gives 16 and 4.
  void repeat(char c, int n) {
    char buf[16];
    rt_memset(buf, c, sizeof buf);
    while (n > 0) {
      int k = n < int(sizeof buf) ? n : int(sizeof buf);
      put(buf, size_t(k));
      n -= k;
    }
  }
};

enum Flag : uint8_t { kLeft = 1, kPlus = 2, kSpace = 4, kAlt = 8, kZero = 16 };

// Digits of v, last digit at the end of buf; returns how many.
int to_digits(char* end, uint64_t v, unsigned base, bool upper) {
  // Zero produces no digits at all; put_number supplies its "0" through the precision.
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int n = 0;
  while (v) {
    unsigned d;
    if (base == 10) {
      // The 64-bit division is used only while the value needs more than 32 bits; after that plain
      // 32-bit division finishes the job.
      if (v >> 32) {
        uint32_t r;
        v = udivmod64_32(v, 10, &r);
        d = r;
      } else {
        uint32_t w = uint32_t(v);
        d = w % 10;
        v = w / 10;
      }
    } else {
      d = unsigned(v) & (base - 1);
      v >>= base == 16 ? 4 : 3;
    }
    *--end = digits[d];
    ++n;
  }
  return n;
}

// One number: sign or "0x" prefix, zeros for the precision, the digits,
// padded to the width.
void put_number(Out& o, uint64_t mag, bool neg, char conv, unsigned flags, int width, int prec) {
  unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
  // The longest case is a 64-bit value in octal, 22 digits, so 24 bytes are enough.
  char buf[24];
  int nd = to_digits(buf + sizeof buf, mag, base, conv == 'X' || conv == 'p');
  const char* digits = buf + sizeof buf - nd;

  char prefix[2];
  int np = 0;
  if (conv == 'd' || conv == 'i') {
    if (neg)
      prefix[np++] = '-';
    else if (flags & kPlus)
      prefix[np++] = '+';
    else if (flags & kSpace)
      prefix[np++] = ' ';
  } else if ((flags & kAlt) && (conv == 'x' || conv == 'X') && mag != 0) {
    prefix[np++] = '0';
    prefix[np++] = conv;
  }

  // The '0' flag fills the width only when there is no precision and no '-'. "%05d" with -42 has
  // np = 1 and nd = 2, so zeros = 2 and the result is "-0042". A missing precision counts as 1,
  // which prints the value 0 as "0", while "%.0d" prints nothing for it.
  int zeros = 0;
  if (prec < 0) {
    prec = 1;
    if ((flags & (kZero | kLeft)) == kZero && width > np + nd) zeros = width - np - nd;
  }
  if (prec > nd) zeros = zeros > prec - nd ? zeros : prec - nd;
  // '#' with 'o': the first digit is a zero.
  if (conv == 'o' && (flags & kAlt) && zeros == 0 && (nd == 0 || digits[0] != '0')) zeros = 1;

  int len = np + zeros + nd;
  if (!(flags & kLeft)) o.repeat(' ', width - len);
  o.put(prefix, size_t(np));
  o.repeat('0', zeros);
  o.put(digits, size_t(nd));
  if (flags & kLeft) o.repeat(' ', width - len);
}

void put_padded(Out& o, const char* s, size_t n, unsigned flags, int width) {
  int pad = width - int(n);
  if (!(flags & kLeft)) o.repeat(' ', pad);
  o.put(s, n);
  if (flags & kLeft) o.repeat(' ', pad);
}

bool string_sink(void* ctx, const char* s, size_t n);

// len counts the characters stored and never passes size, so it is also where vsnprintf puts the
// closing NUL.
struct StringCtx {
  char* buf;
  size_t size;  // room for characters: the caller's size - 1
  size_t len;
};

bool string_sink(void* ctx, const char* s, size_t n) {
  auto* c = static_cast<StringCtx*>(ctx);
  if (c->len < c->size) {
    size_t k = c->size - c->len < n ? c->size - c->len : n;
    rt_memcpy(c->buf + c->len, s, k);
    c->len += k;
  }
  // Dropped characters still count as success, so vformat goes on and returns the full length
  // instead of -1.
  return true;
}

}  // namespace

int vformat(Sink sink, void* ctx, const char* fmt, va_list ap) {
  Out o{sink, ctx};
  while (*fmt) {
    const char* p = fmt;
    while (*p && *p != '%') ++p;
    o.put(fmt, size_t(p - fmt));
    if (!*p) break;
    // Kept so that an unknown conversion can be printed exactly as it was written.
    const char* conv_start = p++;  // the '%'

    unsigned flags = 0;
    for (;; ++p) {
      if (*p == '-') flags |= kLeft;
      else if (*p == '+') flags |= kPlus;
      else if (*p == ' ') flags |= kSpace;
      else if (*p == '#') flags |= kAlt;
      else if (*p == '0') flags |= kZero;
      else break;
    }

    int width = 0;
    if (*p == '*') {
      width = va_arg(ap, int);
      // A negative '*' width means left-justified with its absolute value. INT32_MIN has no
      // positive counterpart in int, so it becomes the largest width instead.
      if (width < 0) {
        flags |= kLeft;
        width = width == INT32_MIN ? INT32_MAX : -width;
      }
      ++p;
    } else {
      while (is_digit(*p)) width = width * 10 + (*p++ - '0');
    }

    // -1 stands for no precision, which differs from 0: a bare '.' gives 0, and a negative '*'
    // argument counts as none.
    int prec = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        prec = va_arg(ap, int);
        if (prec < 0) prec = -1;
        ++p;
      } else {
        prec = 0;
        while (is_digit(*p)) prec = prec * 10 + (*p++ - '0');
      }
    }

    // Length: 1 = hh, 2 = h, 4 = default int, 8 = 64-bit; 'l' follows the
    // size of long, 'z'/'t' the size of size_t / ptrdiff_t.
    int size = 4;
    if (*p == 'h') {
      size = 2;
      if (*++p == 'h') size = 1, ++p;
    } else if (*p == 'l') {
      size = sizeof(long);
      if (*++p == 'l') size = 8, ++p;
    } else if (*p == 'j') {
      size = sizeof(intmax_t), ++p;
    } else if (*p == 'z') {
      size = sizeof(size_t), ++p;
    } else if (*p == 't') {
      size = sizeof(ptrdiff_t), ++p;
    }

    char conv = *p;
    // At the end of the format p stays on the NUL, so the main loop stops after the default case
    // has printed the unfinished sequence.
    if (conv) ++p;
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v;
        // Types narrower than int arrive promoted, so they are fetched as int and then cut down:
        // "%hhd" with 200 prints -56.
        if (size == 8) v = va_arg(ap, long long);
        else if (size == 1) v = (signed char)va_arg(ap, int);
        else if (size == 2) v = short(va_arg(ap, int));
        else if (size == sizeof(long)) v = va_arg(ap, long);
        else v = va_arg(ap, int);
        // The magnitude is formed by unsigned subtraction, since negating the most negative
        // int64_t would overflow.
        put_number(o, v < 0 ? 0 - uint64_t(v) : uint64_t(v), v < 0, conv, flags, width, prec);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint64_t v;
        if (size == 8) v = va_arg(ap, unsigned long long);
        else if (size == 1) v = (unsigned char)va_arg(ap, unsigned);
        else if (size == 2) v = (unsigned short)va_arg(ap, unsigned);
        else if (size == sizeof(long)) v = va_arg(ap, unsigned long);
        else v = va_arg(ap, unsigned);
        put_number(o, v, false, conv, flags, width, prec);
        break;
      }
      case 'p': {
        uintptr_t v = uintptr_t(va_arg(ap, void*));
        // Only '-' is passed on. The precision pads with zeros to a fixed number of digits, four
        // in the DOS build, and no "0x" is added.
        put_number(o, v, false, 'p', flags & kLeft, width, RT_DOS ? 4 : int(2 * sizeof(void*)));
        break;
      }
      case 'c': {
        char c = char(va_arg(ap, int));
        put_padded(o, &c, 1, flags, width);
        break;
      }
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (!s) s = "(null)";
        // With a precision the scan stops at that many characters, so the string need not be
        // terminated.
        put_padded(o, s, prec < 0 ? rt_strlen(s) : rt_strnlen(s, size_t(prec)), flags, width);
        break;
      }
      case '%':
        o.put("%", 1);
        break;
      // The argument is consumed so that later conversions stay in step, but nothing is stored
      // through it.
      case 'n':
        (void)va_arg(ap, void*);
        break;
      default:
        o.put(conv_start, size_t(p - conv_start));
        break;
    }
    fmt = p;
  }
  return o.failed ? -1 : o.count;
}

int format(Sink sink, void* ctx, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vformat(sink, ctx, fmt, ap);
  va_end(ap);
  return n;
}

// Returns the untruncated length: "12345" into size 4 stores "123" and returns 5. With size 0 buf
// is never touched, so a call can just measure the text.
int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) {
  StringCtx c{buf, size ? size - 1 : 0, 0};
  int n = vformat(string_sink, &c, fmt, ap);
  if (size) buf[c.len] = 0;
  return n;
}

int snprintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

}  // namespace rt
