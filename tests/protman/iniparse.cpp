// PROTOCOL.INI text into the image (see iniparse.h).
#include "iniparse.h"

#include <common/protman.h>

namespace protman {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
int hexval(char c) {
  if (digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number rule (see iniparse.h) on an unquoted value.
bool as_number(const char* s, size_t n, uint32_t& v) {
  if (n == 0) return false;
  uint64_t acc = 0;
  if (n > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (size_t i = 2; i < n; ++i) {
      int h = hexval(s[i]);
      if (h < 0) return false;
      acc = acc * 16 + unsigned(h);
      if (acc > 0xFFFFFFFFull) return false;
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (!digit(s[i])) return false;
      acc = acc * 10 + unsigned(s[i] - '0');
      if (acc > 0xFFFFFFFFull) return false;
    }
  }
  v = uint32_t(acc);
  return true;
}

class Writer {
 public:
  Writer(uint8_t* buf, size_t cap, uint16_t seg, uint16_t base) : buf_(buf), cap_(cap), seg_(seg), base_(base) {}

  bool full() const { return full_; }
  uint16_t used() const { return uint16_t(top_); }
  uint16_t modules() const { return modules_; }

  void section(const char* name, size_t n) {
    finish_section();
    top_ = (top_ + 1) & ~size_t(1);
    size_t m = top_;
    if (!room(sizeof(common::ModCfg))) return;
    zero(m, sizeof(common::ModCfg));
    if (haveMod_) {
      put_far(lastMod_, m);
      put_far(m + 4, lastMod_);
    }
    for (size_t i = 0; i < n && i < 15; ++i) buf_[m + 8 + i] = uint8_t(name[i]);
    top_ += sizeof(common::ModCfg);
    lastMod_ = m;
    haveMod_ = true;
    haveKw_ = false;
    ++modules_;
  }
  bool in_section() const { return haveMod_; }

  void keyword(const char* name, size_t n) {
    size_t k = top_;
    if (!room(sizeof(common::KeywordEntry))) return;
    zero(k, sizeof(common::KeywordEntry));
    if (haveKw_) {
      put_far(lastKw_, k);
      put_far(k + 4, lastKw_);
    }
    for (size_t i = 0; i < n && i < 15; ++i) buf_[k + 8 + i] = uint8_t(common::AsciiUpper(name[i]));
    top_ += sizeof(common::KeywordEntry);
    lastKw_ = k;
    haveKw_ = true;
  }

  void number(uint32_t v) {
    size_t p = top_;
    if (!room(8)) return;
    put16(p, common::PARAM_NUMBER);
    put16(p + 2, 4);
    put16(p + 4, uint16_t(v));
    put16(p + 6, uint16_t(v >> 16));
    top_ += 8;
    count_param();
  }

  void string(const char* s, size_t n) {
    size_t p = top_;
    if (n > 0xFFF0 || !room(4 + n + 1)) return;
    put16(p, common::PARAM_STRING);
    put16(p + 2, uint16_t(n + 1));
    for (size_t i = 0; i < n; ++i) buf_[p + 4 + i] = uint8_t(s[i]);
    buf_[p + 4 + n] = 0;
    top_ += 4 + n + 1;
    count_param();
  }

  // A section that got no keyword gets its nameless first keyword record.
  void finish_section() {
    if (haveMod_ && !haveKw_) {
      if (!room(sizeof(common::KeywordEntry))) return;
      zero(top_, sizeof(common::KeywordEntry));
      top_ += sizeof(common::KeywordEntry);
      haveKw_ = true;
    }
  }

 private:
  bool room(size_t n) {
    if (full_ || top_ + n > cap_ || base_ + top_ + n > 0xFFFF) full_ = true;
    return !full_;
  }
  void zero(size_t at, size_t n) {
    for (size_t i = 0; i < n; ++i) buf_[at + i] = 0;
  }
  void put16(size_t at, uint16_t v) {
    buf_[at] = uint8_t(v);
    buf_[at + 1] = uint8_t(v >> 8);
  }
  void put_far(size_t at, size_t target) {
    put16(at, uint16_t(base_ + target));
    put16(at + 2, seg_);
  }
  void count_param() {
    size_t at = lastKw_ + offsetof(common::KeywordEntry, NumParams);
    put16(at, uint16_t(buf_[at] | buf_[at + 1] << 8) + 1);
  }

  uint8_t* buf_;
  size_t cap_;
  uint16_t seg_, base_;
  size_t top_ = 0;
  size_t lastMod_ = 0, lastKw_ = 0;
  bool haveMod_ = false, haveKw_ = false, full_ = false;
  uint16_t modules_ = 0;
};

// Trims blanks from both ends of [b, e).
void trim(const char*& b, const char*& e) {
  while (b < e && blank(*b)) ++b;
  while (e > b && blank(e[-1])) --e;
}

// The values after '=' up to the line's end (comments already cut, except
// inside quotes: the caller passes the raw rest of the line).
void values(Writer& w, const char* b, const char* e) {
  const char* p = b;
  // Is there anything but blanks and a comment?
  const char* q = p;
  while (q < e && blank(*q)) ++q;
  if (q == e || *q == ';') return;
  for (;;) {
    while (p < e && blank(*p)) ++p;
    if (p < e && *p == '"') {
      const char* s = ++p;
      while (p < e && *p != '"') ++p;
      w.string(s, size_t(p - s));
      if (p < e) ++p;  // the closing quote
      while (p < e && *p != ',' && *p != ';') ++p;  // anything after it up to the separator is dropped
    } else {
      const char* s = p;
      while (p < e && *p != ',' && *p != ';') ++p;
      const char* t = p;
      trim(s, t);
      uint32_t v;
      if (as_number(s, size_t(t - s), v))
        w.number(v);
      else
        w.string(s, size_t(t - s));
    }
    if (p < e && *p == ',') {
      ++p;
      continue;
    }
    return;  // end of line or a comment
  }
}

}  // namespace

ParseResult parse_ini(const char* text, size_t len, uint8_t* buf, size_t cap, uint16_t seg, uint16_t base) {
  Writer w(buf, cap, seg, base);
  const char* end = text + len;
  for (size_t i = 0; i < len; ++i)
    if (text[i] == 0x1A) {
      end = text + i;
      break;
    }
  const char* line = text;
  while (line < end && !w.full()) {
    const char* eol = line;
    while (eol < end && *eol != '\n') ++eol;
    const char* b = line;
    const char* e = eol;
    line = eol < end ? eol + 1 : end;
    while (b < e && blank(*b)) ++b;
    if (b == e || *b == ';') continue;
    if (*b == '[') {
      const char* s = b + 1;
      const char* t = s;
      while (t < e && *t != ']') ++t;
      const char* te = t;
      trim(s, te);
      w.section(s, size_t(te - s));
      continue;
    }
    if (!w.in_section()) continue;
    const char* k = b;
    // A keyword runs up to '=' (or a comment or the line's end) and may hold
    // blanks inside, as "RECEIVE BUFFERS" does; blanks around it are dropped.
    while (k < e && *k != '=' && *k != ';') ++k;
    const char* ke = k;
    while (ke > b && blank(ke[-1])) --ke;
    if (ke == b) continue;  // no keyword before '='
    w.keyword(b, size_t(ke - b));
    if (k < e && *k == '=') values(w, k + 1, e);
  }
  w.finish_section();
  return ParseResult{w.full() ? kImageFull : kParsed, w.used(), w.modules()};
}

}  // namespace protman
