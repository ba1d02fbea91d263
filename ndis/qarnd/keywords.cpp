// PROTOCOL.INI keywords and the topology choice (see qarnd/keywords.h).
#include <qarnd/keywords.h>
#include "cfgcode.h"

namespace qarnd {

namespace {

// Turns the keyword lines of a configuration section into Settings. cfg_process reads the source
// twice, first for the revision alone, then handing each line to cfg_keyword. That tries the
// generic table, whose handlers take the typed value, and otherwise rebuilds the line as text for
// the driver table, where parse_driver_keyword finds the option and apply_driver_option stores it.
// Config carries the settings, the record of generic keywords already met and the message callback
// through these steps. decide_topology must come last, since it judges the finished settings.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

QARND_CFG_CODE(eq_nocase) bool eq_nocase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (upper(*a) != upper(*b)) return false;
  // The loop ends at the shorter string's end, so this holds only when both ended together.
  return *a == *b;
}

// A shorter s fails at its NUL, which differs from the prefix character there, so nothing past its
// end is read.
QARND_CFG_CODE(starts_nocase) bool starts_nocase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (upper(*s) != upper(*prefix)) return false;
  return true;
}

bool is_string(const Keyword& k, const char* v) { return k.type == VAL_STRING && eq_nocase(k.str, v); }

QARND_CFG_CODE(hex_digit) int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = upper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes bits from the lowest up and pushes each in at the bottom, so the first one ends on top:
// 0x12 becomes 0x48.
QARND_CFG_CODE(reverse_bits) uint8_t reverse_bits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = uint8_t((r << 1) | ((b >> i) & 1));
  return r;
}

// A string of '0' and '1', most significant bit first, of exactly len
// characters (len 0: any length up to 16). False on any other character.
QARND_CFG_CODE(parse_bits) bool parse_bits(const Keyword& k, unsigned len, uint16_t* out) {
  // The limit of 16 keeps the value within uint16_t and the index within str, because k.len is the
  // value's full length and may exceed what str holds. "101" with len 0 gives 5.
  if (k.type != VAL_STRING || k.len > 16 || (len && k.len != len) || k.len == 0) return false;
  uint16_t v = 0;
  for (unsigned i = 0; i < k.len; ++i) {
    if (k.str[i] != '0' && k.str[i] != '1') return false;
    v = uint16_t((v << 1) | (k.str[i] - '0'));
  }
  *out = v;
  return true;
}

QARND_CFG_CODE(h_banyan) void h_banyan(Config& c, const Keyword& k) {
  if (is_string(k, "YES")) c.s.banyan = true;
}
QARND_CFG_CODE(h_feedback) void h_feedback(Config& c, const Keyword& k) {
  if (is_string(k, "YES")) c.s.feedback = true;
}
QARND_CFG_CODE(h_emulate) void h_emulate(Config& c, const Keyword& k) {
  if (k.type != VAL_STRING) return;
  if (eq_nocase(k.str, "ETHERNET")) c.s.emulate = EMULATE_ETHERNET;
  else if (eq_nocase(k.str, "TOKENRING")) c.s.emulate = EMULATE_TOKENRING;
  else c.message(MSG_ILLEGAL_VALUE, k.name);
}
QARND_CFG_CODE(h_statusmask) void h_statusmask(Config& c, const Keyword& k) {
  if (k.type != VAL_STRING) return;
  uint16_t v;
  if (!parse_bits(k, 16, &v)) {
    c.message(MSG_ILLEGAL_VALUE, k.name);
    return;
  }
  c.s.ring_mask = v;
  c.s.ring_mask_given = true;
}
QARND_CFG_CODE(h_srcrtg) void h_srcrtg(Config& c, const Keyword& k) {
  if (is_string(k, "NO")) c.s.srcrtg_remove = true;
}
QARND_CFG_CODE(h_netaddress) void h_netaddress(Config& c, const Keyword& k) {
  if (k.type != VAL_STRING) return;
  uint8_t a[6];
  // Twelve hexadecimal digits, optionally followed by a letter for the bit order.
  bool ok = k.len == 12 || k.len == 13;
  bool any = false;
  for (unsigned i = 0; ok && i < 12; ++i) {
    int d = hex_digit(k.str[i]);
    // The even digit assigns the byte and the odd one ORs into it, so the array needs no clearing
    // beforehand.
    if (d < 0) ok = false;
    else if (i & 1) a[i / 2] = uint8_t(a[i / 2] | d);
    else a[i / 2] = uint8_t(d << 4);
    if (d > 0) any = true;
  }
  // An address of twelve zeros is refused like a malformed one.
  if (!ok || !any) {
    c.message(MSG_ILLEGAL_VALUE, k.name);
    c.s.have_netaddr = false;
    return;
  }
  if (k.len == 13) {
    char f = upper(k.str[12]);
    if (f == 'M') {
      // With 'M' the bits of each byte are turned round: "100000000001M" is stored as 08 00 00 00
      // 00 80.
      for (uint8_t& b : a) b = reverse_bits(b);
    } else if (f != 'L') {
      // Only a warning: the address is still taken, with its bits as written.
      c.message(MSG_ADDRESS_FORMAT, k.name);
    }
  }
  for (unsigned i = 0; i < 6; ++i) c.s.netaddr[i] = a[i];
  c.s.have_netaddr = true;
}
// The value's type decides how it is read: the number 101 stores 101, while the string "101" is
// binary and stores 5.
QARND_CFG_CODE(h_fix) void h_fix(Config& c, const Keyword& k) {
  if (k.type == VAL_NUMBER) {
    c.s.fix = uint16_t(k.number);
  } else if (k.type == VAL_STRING) {
    uint16_t v;
    if (parse_bits(k, 0, &v)) c.s.fix = v;
    else c.message(MSG_ILLEGAL_VALUE, k.name);
  }
}
QARND_CFG_CODE(h_maxframe) void h_maxframe(Config& c, const Keyword& k) {
  // The setting can only be lowered: 2000 leaves the default 1514 without a message. Comparing
  // before the cast keeps large numbers from wrapping into range.
  if (k.type == VAL_NUMBER && k.number < c.s.max_frame) c.s.max_frame = uint16_t(k.number);
}

struct Generic {
  const char* name;
  void (*handler)(Config&, const Keyword&);
};

// An entry's position is also its index in Config::seen. A null handler means the name is accepted
// but needs no work in the second pass; NDISREVISION was dealt with in the first.
QARND_CFG_RODATA const Generic kGeneric[kGenericKeywords] = {
    {"BANYANSUPPORT", h_banyan}, {"FORCEFEEDBACK", h_feedback}, {"EMULATE", h_emulate},
    {"NETSTATUSMASK", h_statusmask}, {"SRCRTG", h_srcrtg}, {"NETADDRESS", h_netaddress},
    {"FIX", h_fix}, {"MAXFRAMESIZE", h_maxframe}, {"NDISREVISION", nullptr},
    {"DRIVERNAME", nullptr},
};

enum : uint8_t { OPT_CHECKLINK = 0xC3 };

struct DriverKeyword {
  const char* name;
  uint8_t option;
};

// Different names may share an option letter. CHECKLINK has its own code because it reads a
// number, while CHECK_LINK acts by its presence alone.
QARND_CFG_RODATA const DriverKeyword kDriver[] = {
    {"BUSNUM", 'b'},       {"DEVNUM", 'd'},       {"RECEIVE BUFFERS", 'r'},
    {"TRANSMIT BUFFERS", 't'}, {"MAXRECEIVES", 'r'}, {"MAXTRANSMITS", 't'},
    {"HWPORT", 'p'},       {"CONTYPE", 's'},      {"CHECKLINK", OPT_CHECKLINK},
    {"CHECK_LINK", 'c'},
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// The keyword at the start of text (blank runs count as one blank); the
// value after it, or null.
QARND_CFG_CODE(match_keyword) const char* match_keyword(const char* kw, const char* text) {
  const char* t = text;
  while (*kw) {
    if (blank(*kw)) {
      if (!blank(*t)) return nullptr;
      while (blank(*kw)) ++kw;
      while (blank(*t)) ++t;
      continue;
    }
    if (upper(*kw) != upper(*t)) return nullptr;
    ++kw;
    ++t;
  }
  // The keyword must end here, so "BUSNUMBER 3" does not match BUSNUM. With no value the result
  // points at the NUL and is not null, which still counts as a match.
  if (*t && !blank(*t)) return nullptr;
  while (blank(*t)) ++t;
  return t;
}

// Stops at the first character that is not a digit, so text without a leading digit gives 0.
QARND_CFG_CODE(decimal) uint16_t decimal(const char* v) {
  uint32_t n = 0;
  for (; *v >= '0' && *v <= '9'; ++v) {
    n = n * 10 + uint32_t(*v - '0');
    if (n > 0xFFFF) return 0xFFFF;  // far out of range either way; never wraps into range
  }
  return uint16_t(n);
}

QARND_CFG_CODE(append) void append(char* buf, unsigned size, unsigned& len, const char* s) {
  // Leaves room for the NUL; whatever does not fit is dropped.
  for (; *s && len + 1 < size; ++s) buf[len++] = *s;
  buf[len] = 0;
}

}  // namespace

QARND_CFG_CODE(cfg_revision) void cfg_revision(Config& c, const Keyword& k) {
  if (k.type != VAL_STRING) return;
  if (starts_nocase(k.str, "2.0.1")) return;
  if (starts_nocase(k.str, "2.0.2")) c.s.ndis_minor = 2;
  else c.message(MSG_ILLEGAL_VALUE, k.name);
}

QARND_CFG_CODE(apply_driver_option) __attribute__((optimize("no-jump-tables"))) void apply_driver_option(Settings& s, uint8_t option,
                                                                                 const char* v) {
  // (if-else rather than a switch: a jump table would lie in the resident
  // data while this code goes with the initialisation part)
  if (option == 'b') {
    s.bus = decimal(v);
    s.bus_given = true;
    // An explicit bus or device overrules the link search in either order: it clears the flag
    // here, and the two link options below do nothing once one was given.
    s.link_search = false;
  } else if (option == 'd') {
    s.dev = decimal(v);
    s.dev_given = true;
    s.link_search = false;
  } else if (option == 'r') {
    s.rx_bufs = decimal(v);
  } else if (option == 't') {
    s.tx_bufs = decimal(v);
  } else if (option == 'p') {
    char p = upper(*v);
    // Any other letter, or an empty value, selects 'A', not the default 'L' that stands when the
    // keyword is absent.
    s.port = (p == 'A' || p == 'B' || p == 'L') ? p : 'A';
  } else if (option == 's') {
    unsigned i = 0;
    for (; i < 8 && v[i]; ++i) s.contype[i] = upper(v[i]);
    s.contype[i] = 0;
  } else if (option == OPT_CHECKLINK) {
    if (!s.bus_given && !s.dev_given) s.link_search = decimal(v) != 0;
  } else if (option == 'c') {
    if (!s.bus_given && !s.dev_given) s.link_search = true;
  }
}

// The image's keyword field holds 15 characters and a NUL, so a longer
// driver keyword ("TRANSMIT BUFFERS") arrives cut to its first 15: a name
// that fills the field stands for the driver keyword it begins.
QARND_CFG_CODE(full_keyword) const char* full_keyword(const char* name) {
  unsigned n = 0;
  while (name[n]) ++n;
  if (n != 15) return name;
  for (const DriverKeyword& d : kDriver)
    if (starts_nocase(d.name, name)) return d.name;
  return name;
}

QARND_CFG_CODE(parse_driver_keyword) bool parse_driver_keyword(Settings& s, const char* text) {
  for (const DriverKeyword& d : kDriver) {
    if (const char* v = match_keyword(d.name, text)) {
      apply_driver_option(s, d.option, v);
      return true;
    }
  }
  return false;
}

QARND_CFG_CODE(cfg_keyword) void cfg_keyword(Config& c, const Keyword& k) {
  for (unsigned i = 0; i < kGenericKeywords; ++i) {
    // Compares only as far as the table name, so a longer keyword that begins with it also
    // matches. No table name begins another, so their order does not affect the result.
    if (!starts_nocase(k.name, kGeneric[i].name)) continue;
    // The first occurrence counts, even if its value was refused. Driver keywords are not tracked,
    // so a later one overwrites an earlier one.
    if (c.seen[i]) {
      c.message(MSG_REPEATED, k.name);
      return;
    }
    c.seen[i] = true;
    if (kGeneric[i].handler) kGeneric[i].handler(c, k);
    return;
  }
  char text[16 + 1 + 40 + 1];
  unsigned len = 0;
  text[0] = 0;
  append(text, 17, len, full_keyword(k.name));
  append(text, sizeof text, len, " ");
  // A string over 40 characters, like a line without a value, leaves just the keyword and a blank,
  // so the option sees an empty value.
  if (k.type == VAL_STRING && k.len <= 40) {
    append(text, sizeof text, len, k.str);
  } else if (k.type == VAL_NUMBER) {
    char d[11];
    unsigned n = 0;
    uint32_t v = k.number;
    // Digits come out lowest first and are then copied back in reverse. At most ten follow the 17
    // characters before them, well within text.
    do {
      d[n++] = char('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) text[len++] = d[--n];
    text[len] = 0;
  }
  if (!parse_driver_keyword(c.s, text)) c.message(MSG_UNKNOWN_KEYWORD, k.name);
}

QARND_CFG_CODE(decide_topology) void decide_topology(Config& c) {
  // The low bit of the first byte marks a group address. Testing here, after h_netaddress has
  // reversed an 'M' address, catches "80...M" as well as "01...".
  if (c.s.have_netaddr && (c.s.netaddr[0] & 1)) {
    c.message(MSG_MULTICAST_ADDRESS, "NETADDRESS");
    c.s.have_netaddr = false;
  }
  c.s.mac_type = "DIX+802.3";
  if (c.s.feedback) c.message(MSG_FEEDBACK, "");
  if (c.s.srcrtg_remove) c.message(MSG_SRCRTG, "");
}

QARND_CFG_CODE(cfg_process) void cfg_process(Config& c, const KeywordSource& src) {
  Keyword k;
  for (unsigned i = 0; src.at(src.self, i, &k); ++i) {
    // The revision is settled before any other keyword can report a message. The first such line
    // decides; the source must allow reading from index 0 again for the second pass.
    if (eq_nocase(k.name, "NDISREVISION")) {
      cfg_revision(c, k);
      break;
    }
  }
  for (unsigned i = 0; src.at(src.self, i, &k); ++i) cfg_keyword(c, k);
  decide_topology(c);
}

}  // namespace qarnd
