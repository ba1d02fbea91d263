// CONFIG.SYS as text: the DEVICE= lines and the few settings this DOS uses.
#include <cctype>

#include "vpc/dos.h"

namespace vpc {

// Reads CONFIG.SYS text one line at a time into a ConfigSys, in a single pass. Each line is
// trimmed, split into an upper-cased key and a value, and handled by key. Bad or unknown lines add
// a numbered warning and parsing goes on, so the caller gets a result in any case.
ConfigSys parse_config_sys(std::string_view text) {
  ConfigSys cfg;
  unsigned lineno = 0;
  size_t pos = 0;
  // The <= lets a last line without a newline through; setting pos to size + 1 is what ends the
  // loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    // Counted before blank lines and comments are skipped, so warnings match the line numbers of
    // the file.
    ++lineno;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\x1A')) line.remove_suffix(1);
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    line.remove_prefix(i);
    if (line.empty() || line[0] == ';') continue;
    std::string key;
    i = 0;
    // The key ends at a blank or at '=', so "DEVICE = X" and "DEVICE X" both work.
    while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '\t')
      key += char(std::toupper(uint8_t(line[i++])));
    if (key == "REM") continue;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == '=') ++i;
    std::string_view value = line.substr(i);
    if (key == "DEVICE" || key == "DEVICEHIGH") {
      ConfigSys::Device d;
      // Keeps the value as written, while path and args below are trimmed pieces of it.
      d.text = std::string(value);
      d.line = lineno;
      size_t j = 0;
      while (j < value.size() && uint8_t(value[j]) <= ' ') ++j;
      size_t k = j;
      while (k < value.size() && uint8_t(value[k]) > ' ') ++k;
      d.path = std::string(value.substr(j, k - j));
      while (k < value.size() && uint8_t(value[k]) <= ' ') ++k;
      d.args = std::string(value.substr(k));
      while (!d.args.empty() && uint8_t(d.args.back()) <= ' ') d.args.pop_back();
      if (d.path.empty())
        cfg.warnings.push_back("line " + std::to_string(lineno) + ": DEVICE= without a file");
      else
        cfg.devices.push_back(d);
    } else if (key == "FILES") {
      unsigned n = 0;
      bool digits = !value.empty();
      for (char c : value) {
        if (c == ' ' || c == '\t') break;
        if (!std::isdigit(uint8_t(c))) digits = false;
        else n = n * 10 + unsigned(c - '0');
        // Capping at every digit keeps n from overflowing on long numbers; FILES=300 gives 255.
        if (n > 255) n = 255;
      }
      if (digits) cfg.files = n;
      else cfg.warnings.push_back("line " + std::to_string(lineno) + ": FILES= needs a number");
    } else if (key == "LASTDRIVE") {
      // Just the first character counts, in either case. A bad value leaves lastdrive as it was.
      char c = value.empty() ? 0 : char(std::toupper(uint8_t(value[0])));
      if (c >= 'A' && c <= 'Z') cfg.lastdrive = c;
      else cfg.warnings.push_back("line " + std::to_string(lineno) + ": LASTDRIVE= needs a letter");
    } else if (key == "BUFFERS" || key == "DOS" || key == "SHELL" || key == "STACKS" || key == "BREAK" ||
               key == "FCBS" || key == "COUNTRY" || key == "INSTALL" || key == "NUMLOCK" || key == "SWITCHES") {
      // Understood, and nothing this DOS does depends on them.
    } else {
      cfg.warnings.push_back("line " + std::to_string(lineno) + ": unknown command " + key);
    }
  }
  return cfg;
}

}  // namespace vpc
