// The load-time text formatter (see qarnd/format.h).
#include <qarnd/format.h>
#include "cfgcode.h"

namespace qarnd {

namespace {

// Turns a format string and its arguments into text in a caller's buffer. format_text walks the
// format once, and each conversion either builds its characters in a small local array or points
// at the caller's string. A shared tail then adds padding, sign and zeros around them. Output
// passes through Out, which stores only what fits but counts on, so the final count also shows how
// much was wanted.
QARND_CFG_RODATA const char kDigits[] = "0123456789abcdef0123456789ABCDEF";

struct Out {
  char* buf;
  unsigned len, cap;
  void put(char c) {
    if (len < cap) buf[len] = c;
    ++len;
  }
  void repeat(char c, unsigned n) {
    for (; n; --n) put(c);
  }
};

// Digits of v in base, most significant first; answers their count.
QARND_CFG_CODE(fmt_digits) unsigned digits(char* out, uint32_t v, unsigned base, bool upper) {
  // Octal needs the most room, 11 digits for a 32-bit value. The do-while makes zero come out as
  // "0" rather than as nothing.
  char tmp[12];
  unsigned n = 0;
  do {
    tmp[n++] = kDigits[(upper ? 16 : 0) + v % base];
    v /= base;
  } while (v);
  for (unsigned i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

QARND_CFG_CODE(fmt_dotted) unsigned dotted(char* out, uint32_t v) {
  unsigned n = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if (i) out[n++] = '.';
    n += digits(out + n, (v >> (8 * i)) & 0xFF, 10, false);
  }
  return n;
}

}  // namespace

QARND_CFG_CODE(format_text) unsigned format_text(char* buf, unsigned cap, const char* fmt, va_list ap) {
  Out o{buf, 0, cap};
  for (const char* p = fmt; *p; ++p) {
    char c = *p;
    if (c != '%' || !p[1]) {
      o.put(c);
      continue;
    }
    c = *++p;
    bool left = false, zero = false;
    for (; c == '-' || c == '0'; c = *++p) {
      if (c == '-') left = true;
      else zero = true;
    }
    unsigned width = 0;
    if (c == '*') {
      int w = va_arg(ap, int);
      if (w < 0) left = true, w = -w;
      width = unsigned(w);
      c = *++p;
    } else {
      for (; c >= '0' && c <= '9'; c = *++p) width = width * 10 + unsigned(c - '0');
    }
    int prec = -1;
    if (c == '.') {
      c = *++p;
      prec = 0;
      if (c == '*') {
        prec = va_arg(ap, int);
        if (prec < 0) prec = -1;
        c = *++p;
      } else {
        for (; c >= '0' && c <= '9'; c = *++p) prec = prec * 10 + (c - '0');
      }
    }
    bool lng = false;
    if (c == 'l') lng = true, c = *++p;
    // The format ended inside a conversion: stop here, as the loop's ++p would step over the NUL
    // and read on.
    if (!c) break;
    char num[24];
    const char* text = num;
    unsigned n = 0;
    char sign = 0;
    bool integer = false;
    // (if-else rather than a switch: no jump table in the data)
    if (c == 'c') {
      num[n++] = char(va_arg(ap, int));
    } else if (c == 's') {
      text = va_arg(ap, const char*);
      if (!text) text = "";
      while (text[n] && (prec < 0 || n < unsigned(prec))) ++n;
    } else if (c == 'a') {
      uint32_t v = lng ? uint32_t(va_arg(ap, unsigned long)) : uint32_t(va_arg(ap, unsigned));
      n = dotted(num, v);
      if (prec >= 0 && n > unsigned(prec)) n = unsigned(prec);
    } else if (c == 'e') {
      const uint8_t* b = va_arg(ap, const uint8_t*);
      for (unsigned i = 0; i < 6; ++i) {
        num[n++] = kDigits[16 + (b[i] >> 4)];
        num[n++] = kDigits[16 + (b[i] & 15)];
      }
      if (prec >= 0 && n > unsigned(prec)) n = unsigned(prec);
    } else if (c == 'd' || c == 'u' || c == 'o' || c == 'x' || c == 'X') {
      integer = true;
      uint32_t v = lng ? uint32_t(va_arg(ap, unsigned long)) : uint32_t(va_arg(ap, unsigned));
      if (c == 'd' && int32_t(v) < 0) {
        sign = '-';
        // Unsigned negation also gives the right magnitude for -2147483648.
        v = 0u - v;
      }
      unsigned base = c == 'o' ? 8 : (c == 'x' || c == 'X') ? 16 : 10;
      n = (prec == 0 && v == 0) ? 0 : digits(num, v, base, c == 'X');
    } else {
      num[n++] = c;  // "%%" and anything unknown
    }
    unsigned lead = 0;  // zeros of an integer's precision
    if (integer && prec >= 0 && unsigned(prec) > n) lead = unsigned(prec) - n;
    // "%8.5d" with -42: n is 2, lead 3, body 6 and pad 2, which prints two blanks, then "-00042".
    unsigned body = n + lead + (sign ? 1 : 0);
    unsigned pad = width > body ? width - body : 0;
    // A precision or left-justification turns zero fill off. The sign goes out before these zeros
    // but after blanks, so "%05d" with -42 gives "-0042".
    bool zeroFill = zero && !left && integer && prec < 0;
    if (!left && !zeroFill) o.repeat(' ', pad);
    if (sign) o.put(sign);
    if (zeroFill) o.repeat('0', pad);
    o.repeat('0', lead);
    for (unsigned i = 0; i < n; ++i) o.put(text[i]);
    if (left) o.repeat(' ', pad);
  }
  return o.len;
}

}  // namespace qarnd
