// Key scripts: text and named keys to scan code set 1 bytes (see keyboard.h).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "vpc/keyboard.h"

namespace vpc {

namespace {

// Translates a key script into a list of steps, each either the scan-code bytes of key presses and
// releases or a wait. Parser::run() walks the script once, sending plain characters to text() and
// brace groups to braces(). Ordinary strokes from both end in stroke(), which wraps the key in its
// modifiers, while waits and "down"/"up" groups append their steps directly. Keys left down are
// remembered in held_, so that later strokes do not press a Shift or Ctrl that is already held.
// The first error throws, so a caller gets no partial list.
struct Key {
  uint8_t code = 0;
  bool e0 = false;
  bool shift = false;      // the character needs Shift
  bool with_ctrl = false;  // the key is only typed with Ctrl (Break)
};

struct Named {
  const char* name;
  Key key;
};

// Names must be lower case, as lookups lower the script's text first. Keypad digits share codes
// with the cursor keys and differ by the prefix: "kp8" is 48h, "up" is E0h 48h.
const Named kNames[] = {
    {"enter", {0x1C}}, {"return", {0x1C}}, {"esc", {0x01}}, {"escape", {0x01}}, {"tab", {0x0F}},
    {"backspace", {0x0E}}, {"bksp", {0x0E}}, {"bs", {0x0E}}, {"space", {0x39}},
    {"up", {0x48, true}}, {"down", {0x50, true}}, {"left", {0x4B, true}}, {"right", {0x4D, true}},
    {"home", {0x47, true}}, {"end", {0x4F, true}}, {"pgup", {0x49, true}}, {"pageup", {0x49, true}},
    {"pgdn", {0x51, true}}, {"pagedown", {0x51, true}}, {"ins", {0x52, true}}, {"insert", {0x52, true}},
    {"del", {0x53, true}}, {"delete", {0x53, true}},
    {"f1", {0x3B}}, {"f2", {0x3C}}, {"f3", {0x3D}}, {"f4", {0x3E}}, {"f5", {0x3F}}, {"f6", {0x40}},
    {"f7", {0x41}}, {"f8", {0x42}}, {"f9", {0x43}}, {"f10", {0x44}}, {"f11", {0x57}}, {"f12", {0x58}},
    {"capslock", {0x3A}}, {"numlock", {0x45}}, {"scrolllock", {0x46}},
    {"break", {0x46, true, false, true}},
    {"kp0", {0x52}}, {"kp1", {0x4F}}, {"kp2", {0x50}}, {"kp3", {0x51}}, {"kp4", {0x4B}},
    {"kp5", {0x4C}}, {"kp6", {0x4D}}, {"kp7", {0x47}}, {"kp8", {0x48}}, {"kp9", {0x49}},
    {"kp.", {0x53}}, {"kp+", {0x4E}}, {"kp-", {0x4A}}, {"kp*", {0x37}}, {"kp/", {0x35, true}},
    {"kpenter", {0x1C, true}},
    {"shift", {0x2A}}, {"lshift", {0x2A}}, {"rshift", {0x36}}, {"ctrl", {0x1D}}, {"lctrl", {0x1D}},
    {"rctrl", {0x1D, true}}, {"alt", {0x38}}, {"lalt", {0x38}}, {"ralt", {0x38, true}},
};

// The US layout: which key types a character, and whether Shift is needed.
std::optional<Key> char_key(char c) {
  // A character's position is its distance from the row's first scan code: 'e' is at index 2 of
  // the second row, so 10h + 2 = 12h. The last row starts at 2Bh because 2Ah is left Shift.
  static const char* rows[] = {
      // scan codes 02h-0Dh, 10h-1Bh, 1Eh-29h, 2Bh-35h
      "1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  static const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
  static const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
  if (c == ' ') return Key{0x39};
  if (c == '\n') return Key{0x1C};
  if (c == '\t') return Key{0x0F};
  for (int r = 0; r < 4; ++r) {
    // strchr also matches the terminating zero, so testing c keeps a NUL character from being
    // taken for a key.
    if (const char* p = std::strchr(rows[r], c); p && c) return Key{uint8_t(first[r] + (p - rows[r]))};
    if (const char* p = std::strchr(shifted[r], c); p && c)
      return Key{uint8_t(first[r] + (p - shifted[r])), false, true};
  }
  return std::nullopt;
}

// Each name here must also be in kNames, because braces() dereferences the lookup without a null
// check.
bool is_modifier(const std::string& n) {
  return n == "shift" || n == "lshift" || n == "rshift" || n == "ctrl" || n == "lctrl" || n == "rctrl" ||
         n == "alt" || n == "lalt" || n == "ralt";
}

const Key* named(const std::string& lower) {
  for (const auto& n : kNames)
    if (lower == n.name) return &n.key;
  return nullptr;
}

std::string lower(std::string_view s) {
  std::string r(s);
  // The cast matters: tolower is undefined for negative values, which a plain char can hold.
  for (auto& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

void make(std::vector<uint8_t>& out, const Key& k) {
  if (k.e0) out.push_back(0xE0);
  out.push_back(k.code);
}
void brk(std::vector<uint8_t>& out, const Key& k) {
  if (k.e0) out.push_back(0xE0);
  // A release is the press code with the top bit set, after the same prefix: right Ctrl goes up as
  // E0h 9Dh.
  out.push_back(uint8_t(k.code | 0x80));
}

// Good for one run, as run() moves the steps out. It keeps only a view, so the script text must
// outlive it.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::vector<KeyStep> run() {
    for (size_t i = 0; i < s_.size();) {
      char c = s_[i];
      // Must be tested before the brace group, or "{{" would open one instead of typing '{'.
      if (c == '{' && i + 1 < s_.size() && s_[i + 1] == '{') {
        text('{', i);
        i += 2;
      } else if (c == '{') {
        size_t end = s_.find('}', i + 1);
        // In "{}}" the first '}' directly follows the '{', so it is the key and the next one
        // closes the group.
        if (end == i + 1 && i + 2 < s_.size() && s_[i + 2] == '}') end = i + 2;  // {}}
        if (end == std::string_view::npos) fail(i, "'{' without '}'");
        // A "}" key in braces: "{Shift+}}" or "{}}".
        if (end + 1 < s_.size() && s_[end + 1] == '}' && end > i + 1 && s_[end - 1] == '+') ++end;
        braces(s_.substr(i + 1, end - i - 1), i);
        i = end + 1;
      } else if (c == '\r') {
        // Skipped so that a CR LF line end types Enter once, from the LF.
        ++i;
      } else {
        text(c, i);
        ++i;
      }
    }
    return std::move(steps_);
  }

 private:
  // Columns are 1-based and count from the start of the whole script, not of a line. Errors in a
  // brace group point at its '{'.
  [[noreturn]] void fail(size_t at, const std::string& what) {
    throw KeyScriptError("key script, column " + std::to_string(at + 1) + ": " + what);
  }

  bool shift_held() const {
    return std::any_of(held_.begin(), held_.end(), [](const Key& k) { return k.code == 0x2A || k.code == 0x36; });
  }

  void text(char c, size_t at) {
    auto k = char_key(c);
    if (!k) {
      std::string shown = std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "\\x" + hexbyte(uint8_t(c));
      fail(at, "no key types '" + shown + "'");
    }
    stroke({}, *k, k->shift && !shift_held());
  }

  static std::string hexbyte(uint8_t v) {
    static const char* d = "0123456789ABCDEF";
    return std::string{d[v >> 4], d[v & 15]};
  }

  // Modifiers go down in order and up in reverse around the key: {Ctrl+Shift+a} gives 1D 2A 1E 9E
  // AA 9D.
  void stroke(std::vector<Key> mods, const Key& key, bool add_shift) {
    if (add_shift) mods.insert(mods.begin(), Key{0x2A});
    // Break supplies its own Ctrl unless one is among the modifiers or held. Only the code is
    // compared, so either Ctrl counts.
    if (key.with_ctrl && std::none_of(mods.begin(), mods.end(), [](const Key& k) { return k.code == 0x1D; }) &&
        std::none_of(held_.begin(), held_.end(), [](const Key& k) { return k.code == 0x1D; }))
      mods.insert(mods.begin(), Key{0x1D});
    KeyStep st;
    for (const auto& m : mods) make(st.bytes, m);
    make(st.bytes, key);
    brk(st.bytes, key);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) brk(st.bytes, *it);
    steps_.push_back(std::move(st));
  }

  // The key of a name or a single character inside braces.
  Key key_of(const std::string& name, size_t at, bool& needs_shift) {
    needs_shift = false;
    if (name.size() == 1) {
      auto k = char_key(name[0]);
      if (!k) fail(at, "no key types '" + name + "'");
      // Case is ignored for letters in braces, so {Ctrl+A} and {Ctrl+a} are the same stroke.
      // Symbols such as '!' still ask for Shift.
      bool letter = std::isalpha(static_cast<unsigned char>(name[0]));
      needs_shift = k->shift && !letter;
      Key r = *k;
      r.shift = false;
      return r;
    }
    if (const Key* k = named(lower(name))) return *k;
    fail(at, "unknown key '" + name + "'");
  }

  void braces(std::string_view body, size_t at) {
    std::string b = trim(body);
    std::string lb = lower(b);
    // "wait" must stand alone or be followed by a space, so a longer name starting with it is
    // looked up as a key.
    if (lb.rfind("wait", 0) == 0 && (lb.size() == 4 || std::isspace(static_cast<unsigned char>(lb[4])))) {
      wait(trim(std::string_view(lb).substr(4)), at);
      return;
    }
    // "{Key down}" / "{Key up}"
    for (const char* suffix : {" down", " up"}) {
      size_t n = std::strlen(suffix);
      // The suffix includes its space, so "{down}" remains the cursor key while "{shift down}"
      // holds Shift.
      if (lb.size() > n && lb.compare(lb.size() - n, n, suffix) == 0) {
        std::string name = trim(std::string_view(b).substr(0, b.size() - n));
        bool shift;
        Key k = key_of(name, at, shift);
        KeyStep st;
        if (suffix[1] == 'd') {
          make(st.bytes, k);
          held_.push_back(k);
        } else {
          brk(st.bytes, k);
          // Removes one matching entry, telling left from right by the prefix. A release with no
          // earlier press still sends its bytes.
          auto it = std::find_if(held_.begin(), held_.end(), [&](const Key& h) { return h.code == k.code && h.e0 == k.e0; });
          if (it != held_.end()) held_.erase(it);
        }
        steps_.push_back(std::move(st));
        return;
      }
    }
    // Modifiers joined by '+', then the key.
    std::vector<Key> mods;
    std::string rest = b;
    for (;;) {
      size_t plus = rest.find('+');
      // A '+' in first place is the key itself: "{Ctrl++}" leaves "+" after the modifier. "{kp+}"
      // stops at the next test, since "kp" is no modifier.
      if (plus == std::string::npos || plus == 0) break;
      std::string m = lower(trim(std::string_view(rest).substr(0, plus)));
      if (!is_modifier(m)) break;
      mods.push_back(*named(m));
      rest = rest.substr(plus + 1);
    }
    rest = mods.empty() ? rest : trim(rest);
    if (rest.empty()) fail(at, "no key in '{" + b + "}'");
    bool shift;
    Key k = key_of(rest, at, shift);
    // Keeps {Shift+!} from pressing Shift twice.
    bool shift_in = std::any_of(mods.begin(), mods.end(), [](const Key& m) { return m.code == 0x2A || m.code == 0x36; });
    stroke(mods, k, shift && !shift_in && !shift_held());
  }

  void wait(const std::string& arg, size_t at) {
    uint64_t n = 0;
    // Stops at the first non-digit, and the rest must be a unit: "500ms" gives 500 * 1,000,000 ns.
    // "1.5s" leaves ".5s", which matches no unit and fails.
    auto [p, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
    std::string unit = trim(std::string_view(p, size_t(arg.data() + arg.size() - p)));
    uint64_t scale = unit == "ms" ? 1'000'000ull : unit == "s" ? 1'000'000'000ull : unit == "us" ? 1'000ull : 0;
    if (ec != std::errc() || p == arg.data() || scale == 0)
      fail(at, "wait needs a whole number with ms, s or us, as in {wait 500ms}");
    // The bytes stay empty, which is how Keyboard::pump() recognises a wait.
    KeyStep st;
    st.wait_ns = n * scale;
    steps_.push_back(std::move(st));
  }

  std::string_view s_;
  std::vector<KeyStep> steps_;
  // Keys still listed when the script ends are not released.
  std::vector<Key> held_;
};

}  // namespace

// Each call starts with no held keys, so a Shift left down by an earlier script is not known here.
std::vector<KeyStep> parse_key_script(std::string_view script) { return Parser(script).run(); }

}  // namespace vpc
