// DOS message translation: the English texts that DOS and its command
// interpreter print through INT 21h AH=02h, 09h and 40h are recognised
// (the built-in pairs, the records of STORE.DAT, and under DOS before 5
// the command-interpreter patterns with their variable parts) and printed
// in Chinese instead through the saved old INT 21h vector.
//
// This file lies behind everything that must stay resident: the loader
// drops it when there is no translation (and the patterns when DOS is 5 or
// later), and nothing calls into it then.
#include "kernel.h"

using rt::FarPtr;
using rt::Frame;

namespace jqk {

namespace {

#include "messages.inc"

constexpr uint16_t kChecksums = 1262;
constexpr uint32_t kOffsets = 0x09DC;

// Run-time state (kept in the resident part: see kernel.ld).
struct Store {
  uint8_t counts_ready;   // 1 counts known, 2 the file cannot be used
  uint16_t window_first;  // first checksum index in the window, FFFFh none
};
Store store = {0, 0xFFFF};
uint8_t counts[256];
uint16_t window[256];
uint8_t record[514];
uint8_t out[260];
uint8_t out_len;

// AH=02h: a message the command interpreter is printing character by
// character, shown in Chinese. A variable part of the English text ("%"
// and a character) is printed by the interpreter from elsewhere; its
// output passes, and may itself be a known message (one level deeper).
struct Echo {
  uint16_t seg, off;   // the English text in the interpreter's memory
  uint8_t len, epos;   // its length; the next English character expected
  const uint8_t* chn;  // the Chinese text
  uint8_t clen, cpos;  // its length; the next Chinese character to print
};
Echo echoes[2];
uint8_t depth = 0;

uint16_t Sum(FarPtr p, uint16_t n) {
  uint16_t s = 0;
  for (uint16_t i = 0; i < n; ++i) s = uint16_t(s + rt::far_read8(p + i));
  return s;
}

// ---- STORE.DAT through the old vector, opened for reading only ----

bool Open(uint16_t& h) {
  rt::Regs r = NewRegs();
  r.ax = 0x3D00;
  r.dx = jq::kcfg::kStorePath;
  r.ds = rt::code_seg();
  Dos(r);
  if (r.flags & rt::flags::CF) return false;
  h = r.ax;
  return true;
}
void Close(uint16_t h) {
  rt::Regs r = NewRegs();
  r.ah = 0x3E;
  r.bx = h;
  Dos(r);
}
bool ReadAt(uint16_t h, uint32_t at, void* to, uint16_t n, uint16_t* got = nullptr) {
  rt::Regs r = NewRegs();
  r.ax = 0x4200;
  r.bx = h;
  r.cx = uint16_t(at >> 16);
  r.dx = uint16_t(at);
  Dos(r);
  if (r.flags & rt::flags::CF) return false;
  r = NewRegs();
  r.ah = 0x3F;
  r.bx = h;
  r.cx = n;
  r.dx = uint16_t(uintptr_t(to));
  Dos(r);
  if (r.flags & rt::flags::CF) return false;
  if (got) *got = r.ax;
  return got || r.ax == n;
}

// The number of texts of each length, from the records' length bytes
// (the file holds its texts ordered by length).
bool BuildCounts(uint16_t h) {
  for (uint8_t& c : counts) c = 0;
  uint32_t offs[64];
  for (uint16_t i = 0; i < kChecksums; i = uint16_t(i + 64)) {
    const uint16_t n = kChecksums - i < 64 ? uint16_t(kChecksums - i) : 64;
    if (!ReadAt(h, kOffsets + 4u * i, offs, uint16_t(n * 4))) return false;
    for (uint16_t k = 0; k < n; ++k) {
      uint8_t len = 0;
      if (!ReadAt(h, kOffsets + offs[k], &len, 1)) return false;
      if (len && counts[len - 1] < 255) ++counts[len - 1];
    }
  }
  return true;
}

// The file, opened when a lookup first needs it and closed at its end.
struct File {
  uint16_t handle = 0;
  bool open = false, failed = false;
  bool Need() {
    if (!open && !failed) failed = !(open = Open(handle));
    return open;
  }
  ~File() {
    if (open) Close(handle);
  }
};

uint16_t Checksum(File& f, uint16_t i, bool& ok) {
  if (store.window_first == 0xFFFF || i < store.window_first || i >= store.window_first + 223) {
    uint16_t got = 0;
    ok = f.Need() && ReadAt(f.handle, uint32_t(i) * 2, window, 512, &got) && got >= 2;
    store.window_first = ok ? i : 0xFFFF;
    if (!ok) return 0;
  }
  ok = true;
  return window[i - store.window_first];
}

// The Chinese text of a record (in `record`) into `out`.
void TakeChinese(const uint8_t* rec) {
  const uint8_t n = rec[1 + rec[0]];
  const uint8_t* c = rec + 2 + rec[0];
  for (uint8_t i = 0; i < n; ++i) out[i] = c[i];
  out_len = n;
}

// Only texts whose length has entries, and of those only the ones whose
// checksum matches, cost a read of the file (the checksum window spares
// the rest).
bool FindStoredMessage(FarPtr text, uint16_t len) {
  if (len == 0 || len > 255 || store.counts_ready == 2) return false;
  File f;
  if (!store.counts_ready) {
    if (!f.Need()) return false;
    store.counts_ready = BuildCounts(f.handle) ? 1 : 2;
  }
  if (store.counts_ready != 1 || !counts[len - 1]) return false;
  uint16_t first = 0;
  for (uint16_t l = 1; l < len; ++l) first = uint16_t(first + counts[l - 1]);
  const uint16_t sum = Sum(text, len);
  for (uint16_t i = first; i < first + counts[len - 1]; ++i) {
    bool ok = false;
    const uint16_t c = Checksum(f, i, ok);
    if (!ok) return false;
    if (c != sum) continue;
    uint32_t off = 0;
    uint16_t got = 0;
    if (!f.Need() || !ReadAt(f.handle, kOffsets + 4u * i, &off, 4)) return false;
    if (!ReadAt(f.handle, kOffsets + off, record, 513, &got) || got < 2) return false;
    if (record[0] != len || record[0] + 2u > got) continue;
    bool same = true;
    for (uint16_t k = 0; k < len && same; ++k) same = record[1 + k] == rt::far_read8(text + k);
    if (!same || 2u + record[0] + record[1 + record[0]] > got) continue;
    TakeChinese(record);
    return true;
  }
  return false;
}

// The built-in record whose English text is the caller's, or none.
const uint8_t* BuiltinRecord(FarPtr text, uint16_t len) {
  if (len == 0 || len > 255) return nullptr;
  const uint16_t sum = Sum(text, len);
  for (const BuiltinEntry& e : kBuiltin) {
    if (e.sum != sum) continue;
    const uint8_t* rec = kBuiltinRecords + e.at;
    if (rec[0] != len) continue;
    bool same = true;
    for (uint16_t k = 0; k < len && same; ++k) same = rec[1 + k] == rt::far_read8(text + k);
    if (same) return rec;
  }
  return nullptr;
}

bool FindBuiltinMessage(FarPtr text, uint16_t len) {
  const uint8_t* rec = BuiltinRecord(text, len);
  if (rec) TakeChinese(rec);
  return rec;
}

// ---- the command-interpreter patterns (DOS before 5) ----

struct Capture {
  uint8_t at, len;
};

// The whole text against one pattern; the variable parts into `cap`.
bool MatchPattern(const uint8_t* p, uint8_t plen, FarPtr text, uint8_t tlen, Capture* cap, uint8_t& ncap) {
  uint8_t i = 0, t = 0;
  ncap = 0;
  while (i < plen) {
    if (p[i] == '%' && i + 1 < plen) {
      const uint8_t kind = p[i + 1];
      i = uint8_t(i + 2);
      uint8_t n = 0;
      if (kind == '0') {
        while (t + n < tlen && rt::far_read8(text + uint16_t(t + n)) > 0x20) ++n;
      } else {
        n = uint8_t(kind - '0');
        if (kind < '1' || t + n > tlen) return false;
      }
      if (ncap < 9) cap[ncap++] = Capture{t, n};
      t = uint8_t(t + n);
      continue;
    }
    if (t >= tlen || rt::far_read8(text + t) != p[i]) return false;
    ++i;
    ++t;
  }
  return t == tlen;
}

bool FindPattern(FarPtr text, uint16_t len) {
  if (!Settings().dos_below5 || len == 0 || len > 255) return false;
  const uint8_t* p = kPatterns + 1;
  for (uint8_t k = 0; k < kPatterns[0]; ++k) {
    const uint8_t plen = p[0];
    const uint8_t* pat = p + 1;
    const uint8_t clen = p[1 + plen];
    const uint8_t* chn = p + 2 + plen;
    p = chn + clen;
    Capture cap[9];
    uint8_t ncap = 0;
    if (!MatchPattern(pat, plen, text, uint8_t(len), cap, ncap)) continue;
    // FillPattern: each "%" and the character after it takes the next capture.
    uint16_t o = 0;
    uint8_t next = 0;
    for (uint8_t i = 0; i < clen && o < 255;) {
      if (chn[i] == '%' && i + 1 < clen) {
        if (next < ncap)
          for (uint8_t c = 0; c < cap[next].len && o < 255; ++c) out[o++] = rt::far_read8(text + uint16_t(cap[next].at + c));
        ++next;
        i = uint8_t(i + 2);
        continue;
      }
      out[o++] = chn[i++];
    }
    out_len = uint8_t(o);
    return true;
  }
  return false;
}

// The translation written for an AH=40h call: the caller sees its own
// byte count (or DOS's error) with its other registers as they were.
void WriteTranslation(Frame* f) {
  rt::Regs r = NewRegs();
  r.ah = 0x40;
  r.bx = f->bx;
  r.cx = out_len;
  r.dx = uint16_t(uintptr_t(out));
  Dos(r);
  const bool failed = r.flags & rt::flags::CF;
  f->ax = failed ? r.ax : f->cx;
  f->set_cf(failed);
}

void PrintTranslation() {
  out[out_len] = '$';
  rt::Regs r = NewRegs();
  r.ah = 0x09;
  r.dx = uint16_t(uintptr_t(out));
  Dos(r);
}

void PutChar(uint8_t c) {
  rt::Regs r = NewRegs();
  r.ah = 0x02;
  r.dl = c;
  Dos(r);
}

// The Chinese text up to its next "%" (or its end).
void ChineseUpTo(Echo& e) {
  while (e.cpos < e.clen && e.chn[e.cpos] != '%') PutChar(e.chn[e.cpos++]);
}
// What is left of the Chinese text, without its variable marks.
void ChineseRest(Echo& e) {
  while (e.cpos < e.clen) {
    if (e.chn[e.cpos] == '%') {
      e.cpos = uint8_t(e.cpos + 2 < e.clen ? e.cpos + 2 : e.clen);
      continue;
    }
    PutChar(e.chn[e.cpos++]);
  }
}
uint8_t English(const Echo& e, uint8_t i) { return rt::far_read8(FarPtr(e.seg, uint16_t(e.off + i))); }

// A character that begins a built-in message: its length byte stands
// before it and DS:SI behind it.
bool StartEcho(Frame* f) {
  if (depth == 2 || f->si < 2) return false;
  const uint16_t at = uint16_t(f->si - 1);
  const FarPtr first(f->ds, at);
  if (rt::far_read8(first) != f->dl) return false;
  const uint8_t len = rt::far_read8(FarPtr(f->ds, uint16_t(at - 1)));
  const uint8_t* rec = len ? BuiltinRecord(first, len) : nullptr;
  if (!rec) return false;
  Echo& e = echoes[depth++];
  e = Echo{f->ds, at, len, 1, rec + 2 + len, rec[1 + len], 0};
  ChineseUpTo(e);
  if (e.epos >= e.len) {
    ChineseRest(e);
    --depth;
  }
  return true;
}

// One AH=02h character: swallowed when it is one of the English message's
// own (the Chinese text stands for it), passed when it is the output of a
// variable part or of nothing known.
bool EchoChar(Frame* f) {
  while (depth) {
    Echo& e = echoes[depth - 1];
    const uint16_t at = uint16_t(f->si - 1);
    const uint16_t k = uint16_t(at - e.off);
    if (f->ds == e.seg && at >= e.off && k < e.len && k >= e.epos && English(e, uint8_t(k)) == f->dl) {
      // Each variable mark passed over has been printed by the interpreter:
      // the Chinese text goes on past its own mark to the next one.
      for (uint8_t i = e.epos; i < k; ++i) {
        if (English(e, i) != '%') continue;
        e.cpos = uint8_t(e.cpos + 2 < e.clen ? e.cpos + 2 : e.clen);
        ChineseUpTo(e);
        ++i;
      }
      e.epos = uint8_t(k + 1);
      if (e.epos >= e.len) {
        ChineseRest(e);
        --depth;
      }
      return true;
    }
    if (e.epos < e.len && English(e, e.epos) == '%') return StartEcho(f);
    // The interpreter left the message: the rest of the Chinese text, and
    // the character is looked at afresh.
    ChineseRest(e);
    --depth;
  }
  return StartEcho(f);
}

}  // namespace

bool TranslateDos(Frame* f) {
  const FarPtr text(f->ds, f->dx);
  switch (f->ah) {
    case 0x40: {
      if (f->bx != 1 && f->bx != 2) return false;
      if (f->cx == 0 || f->cx > 255 || !DosIdle()) return false;
      if (FindStoredMessage(text, f->cx) || FindPattern(text, f->cx)) {
        WriteTranslation(f);
        return true;
      }
      return false;
    }
    case 0x09: {
      if (!Settings().dos_below5) return false;
      uint16_t len = 0;
      while (len < 256 && rt::far_read8(text + len) != '$') ++len;
      if (len == 0 || len > 255) return false;
      if (FindBuiltinMessage(text, len) || FindPattern(text, len) || (DosIdle() && FindStoredMessage(text, len))) {
        PrintTranslation();
        return true;
      }
      return false;
    }
    case 0x02:
      return Settings().dos_below5 && EchoChar(f);
  }
  return false;
}

}  // namespace jqk
