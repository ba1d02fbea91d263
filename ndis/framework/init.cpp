// The framework's portable load-time logic (init.h).
#include "framework/init.h"

namespace fw::init {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool end_of_line(char c) { return c == 0 || c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

unsigned length(const char* s) {
  unsigned n = 0;
  while (s[n]) ++n;
  return n;
}

// The text behind a first "@", else from skip characters in.
const char* address_text(const char* v, unsigned skip) {
  for (const char* p = v; *p; ++p)
    if (*p == '@') return p + 1;
  // A text no longer than skip gives its own terminator, so the pointer never passes the end of
  // the string.
  return length(v) > skip ? v + skip : v + length(v);
}

}  // namespace

uint8_t ParseCommandLine(const char* line, CommandLine& out) {
  unsigned i = 0;
  while (!end_of_line(line[i]) && !blank(line[i])) ++i;
  bool digit = false;
  for (; !end_of_line(line[i]); ++i) {
    char c = line[i];
    if (blank(c)) continue;
    // A second digit fails this test because digit is already set, and 0 and 1 fail it too; all of
    // them end in the refusal below. "X.DOS 3 D" gives instance 3 with params true.
    if (c >= '2' && c <= '9' && !digit) {
      digit = true;
      out.instance = uint8_t(c - '0');
      out.params = true;
    } else if (c == 'D' || c == 'd') {
      out.params = true;
    } else {
      // What was read before the bad character stays in out; dev_init still looks at params after
      // this failure.
      return 1;
    }
  }
  return 0;
}

void InstanceName(const char* base, uint8_t instance, char out[9]) {
  unsigned i = 0;
  // Six characters at most, so that the two that follow still fit into eight: PORVD becomes
  // "PORVD$$ " for instance 1 and "PORVD3$ " for 3.
  for (; base[i] && i < 6; ++i) out[i] = base[i];
  out[i++] = instance >= 2 ? char('0' + instance) : '$';
  out[i++] = '$';
  for (; i < 8; ++i) out[i] = ' ';
  out[8] = 0;
}

void DriverNameOf(const char* deviceName, char out[17]) {
  unsigned i = 0;
  for (; deviceName[i] && i < 16; ++i) {
    out[i] = deviceName[i];
    if (deviceName[i] == '$') {
      ++i;
      break;
    }
  }
  out[i] = 0;
}

bool ParseNetAddress(const char* text, uint8_t out[6]) {
  // All twelve digits are checked before out is written, so a refused text leaves it unchanged. A
  // short text stops at its terminator, which is no digit.
  for (unsigned i = 0; i < 12; ++i)
    if (hex_digit(text[i]) < 0) return false;
  for (unsigned i = 0; i < 6; ++i) out[i] = uint8_t(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
  return true;
}

bool ParseEtherId(const char* text, uint8_t out[6]) {
  unsigned n = 0;
  for (const char* p = text; *p; ++p) {
    if (blank(*p) || *p == '\r' || *p == '\n') continue;
    int d = hex_digit(*p);
    if (d < 0 || n >= 12) return false;
    // The first digit of a pair sets the whole byte, the second fills its low half: "1A" gives
    // 10h, then 1Ah. A refused text can therefore leave out partly written.
    if (n % 2 == 0) out[n / 2] = uint8_t(d << 4);
    else out[n / 2] = uint8_t(out[n / 2] | d);
    ++n;
  }
  return n == 12;
}

bool ApplyKeyword(const Keyword* list, const char* name, const Value& v, Settings& s) {
  const Keyword* k = list;
  for (; k->name; ++k) {
    unsigned i = 0;
    while (k->name[i] && k->name[i] == name[i]) ++i;
    // Both names must end at the same place, so one that merely begins like a keyword does not
    // match.
    if (!k->name[i] && !name[i]) break;
  }
  if (!k->name) return true;
  switch (k->kind) {
    case Kw::Medium:
      if (v.isString) {
        static const char* const kMedia[] = {"_AUTO", "_10HALF", "_10FULL", "_100HALF", "_100FULL", "_1000FULL"};
        static const uint8_t kCode[] = {0, 1, 2, 3, 4, 0};
        for (unsigned m = 0; m < 6; ++m) {
          // Clearing bit 5 on both sides ignores case. No character of the names becomes zero by
          // it, so the loop goes no further than the terminator of v.text.
          unsigned i = 0;
          while (kMedia[m][i] && (v.text[i] & ~0x20) == (kMedia[m][i] & ~0x20)) ++i;
          if (!kMedia[m][i] && !v.text[i]) s.medium = kCode[m];
        }
        if (v.text[0] >= '0' && v.text[0] <= '3') s.medium = 0;
      } else if (v.number <= 3) {
        s.medium = 0;
      }
      break;
    case Kw::NetAddress:
      if (v.isString && length(v.text) >= 13) {
        // Set even when the digits turn out bad: ChooseAdapter looks at netGiven, not netValid,
        // and then picks by position.
        s.netGiven = true;
        s.netValid = ParseNetAddress(address_text(v.text, 0), s.netAddress);
      }
      break;
    case Kw::TxFifo:
      if (!v.isString) s.txFifo = v.number;
      break;
    case Kw::EtherId:
    case Kw::AdapterId:
      if (v.isString && length(v.text) >= 13) {
        const char* a = address_text(v.text, k->kind == Kw::EtherId ? 1 : 0);
        unsigned i = 0;
        for (; a[i] && i + 1 < sizeof s.idText; ++i) s.idText[i] = a[i];
        s.idText[i] = 0;
        s.idGiven = true;
      }
      break;
    case Kw::BusNo:
      if (!v.isString) {
        s.bus = uint8_t(v.number);
        s.busGiven = true;
      }
      break;
    case Kw::DeviceNo:
      if (!v.isString) {
        s.device = uint8_t(v.number);
        // Either keyword alone sets busGiven; the one not given keeps its default 0.
        s.busGiven = true;
      }
      break;
  }
  return !k->ends;
}

Choice ChooseAdapter(uint8_t count, uint8_t instance, const Settings& s, bool (*addressMatches)(void*, uint8_t, const uint8_t*),
                     bool (*busDevice)(void*, uint8_t, uint8_t), void* ctx) {
  // NETADDRESS settles the choice even when its position finds no adapter; otherwise a matching ID
  // goes before bus and device. Index stays -1 when nothing fits.
  Choice c;
  if (s.netGiven) {
    // By position; an instance beyond the adapters found takes none.
    if (instance >= 1 && instance <= count) c.index = instance - 1;
    return c;
  }
  if (s.idGiven) {
    c.idCompared = true;
    uint8_t id[6];
    if (ParseEtherId(s.idText, id))
      for (uint8_t i = 0; i < count; ++i)
        if (addressMatches(ctx, i, id)) {
          c.index = i;
          return c;
        }
  }
  if (s.busGiven) {
    c.busCompared = true;
    if (busDevice(ctx, s.bus, s.device)) {
      c.index = -2;
      return c;
    }
  }
  c.warnId = s.idGiven;
  c.warnBus = true;
  return c;
}

void NumberToText(uint32_t v, uint8_t radix, char* last) {
  // Zero still gives one digit. Digits are written backwards, so the caller needs room in front of
  // last: 26 in radix 16 puts A at last and 1 before it.
  do {
    uint8_t d = uint8_t(v % radix);
    *last-- = char(d < 10 ? '0' + d : 'A' + d - 10);
    v /= radix;
  } while (v);
}

}  // namespace fw::init
