// Disc images for the redirector's tests: a source tree made on the host,
// an ISO 9660 image of it made by genisoimage, its listing as isoinfo -l
// prints it, and the High Sierra form made by iso2hs.
#pragma once
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/shell.h>

namespace isotree {

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The files of the standard tree (path with '/' -> contents).
inline std::map<std::string, std::string> StandardFiles(bool long_names) {
  std::map<std::string, std::string> f;
  auto pattern = [](size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      s[i] = char(x >> 16);
    }
    return s;
  };
  f["EMPTY.BIN"] = "";
  f["ONE.BIN"] = "x";
  f["B2047.BIN"] = pattern(2047, 1);
  f["B2048.BIN"] = pattern(2048, 2);
  f["B2049.BIN"] = pattern(2049, 3);
  f["BIG.BIN"] = pattern(3 * 1024 * 1024 + 123, 4);
  f["HIDDEN.TXT"] = "you cannot see me\r\n";
  f["OLD.TXT"] = "from 1975\r\n";
  f["COPY.TXT"] = "copyright\r\n";
  f["ABS.TXT"] = "abstract\r\n";
  f["BIB.TXT"] = "bibliography\r\n";
  f["NOEXT"] = "no extension";
  for (int i = 0; i < 300; ++i) {
    char n[32];
    std::snprintf(n, sizeof n, "MANY/F%03d.TXT", i);
    f[n] = "file " + std::to_string(i) + "\r\n";
  }
  f["D1/D2/D3/D4/D5/D6/LEAF.TXT"] = "deep leaf\r\n";
  f["D1/MID.TXT"] = pattern(5000, 5);
  f["SUB/README.TXT"] = "read me\r\n";
  if (long_names) f["SUB/LONGNAMEFILE.TXT"] = "long name\r\n";
  return f;
}

inline void WriteTree(const std::string& root, const std::map<std::string, std::string>& files) {
  namespace fs = std::filesystem;
  fs::remove_all(root);
  fs::create_directories(root);
  for (auto& [name, data] : files) {
    fs::path p = fs::path(root) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
  }
  if (files.count("OLD.TXT")) {
    struct tm tm{};
    tm.tm_year = 75;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_hour = 12;
    struct utimbuf t;
    t.actime = t.modtime = timegm(&tm);
    utime((fs::path(root) / "OLD.TXT").c_str(), &t);
  }
}

// genisoimage at an ISO level, volume DATA, HIDDEN.TXT hidden, the three
// volume files named. Returns "" or genisoimage's complaint.
inline std::string MakeIso(const std::string& src, const std::string& out, int level) {
  int st = 0;
  std::string cmd = std::string(GENISOIMAGE) + " -quiet -iso-level " + std::to_string(level) +
                    " -V DATA -hidden HIDDEN.TXT -copyright COPY.TXT -abstract ABS.TXT -biblio BIB.TXT -o '" + out +
                    "' '" + src + "'";
  std::string msg = testsupport::Run(cmd, &st, true);
  return st == 0 ? "" : "genisoimage failed: " + msg;
}

inline std::string MakeHighSierra(const std::string& iso, const std::string& out) {
  int st = 0;
  std::string msg = testsupport::Run(std::string(HSCONV) + " '" + iso + "' '" + out + "'", &st, true);
  return st == 0 ? "" : "iso2hs failed: " + msg;
}

struct Entry {
  std::string name;  // as on the disc, version removed ("." and ".." for the first two)
  uint32_t size = 0, extent = 0;
  uint8_t flags = 0;
  int year = 0, month = 0, day = 0;
};
// isoinfo -l: directory ("" root, "A/B" below) -> its entries in disc order.
inline std::map<std::string, std::vector<Entry>> Listing(const std::string& iso) {
  std::map<std::string, std::vector<Entry>> out;
  std::string text = testsupport::Run(std::string(ISOINFO) + " -l -i '" + iso + "'");
  std::istringstream in(text);
  std::string line, dir;
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  while (std::getline(in, line)) {
    if (line.rfind("Directory listing of /", 0) == 0) {
      dir = line.substr(22);
      while (!dir.empty() && (dir.back() == '/' || dir.back() == ' ')) dir.pop_back();
      out[dir];
      continue;
    }
    size_t lb = line.find('['), rb = line.find(']');
    if (line.size() < 10 || lb == std::string::npos || rb == std::string::npos) continue;
    Entry e;
    std::istringstream head(line.substr(10, lb - 10));
    std::string a, b, c, mon;
    head >> a >> b >> c >> e.size >> mon >> e.day >> e.year;
    for (int m = 0; m < 12; ++m)
      if (mon == months[m]) e.month = m + 1;
    unsigned flags = 0;
    std::sscanf(line.c_str() + lb + 1, "%u %x", &e.extent, &flags);
    e.flags = uint8_t(flags);
    std::string name = line.substr(rb + 1);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    size_t semi = name.find(';');
    if (semi != std::string::npos) name.resize(semi);
    e.name = name;
    out[dir].push_back(e);
  }
  return out;
}

// The 11-character form of a disc name of 8.3 shape ("." and ".." kept).
inline std::string Fcb(const std::string& name) {
  std::string r(11, ' ');
  if (name == "." || name == "..") {
    r.replace(0, name.size(), name);
    return r;
  }
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (!ext.empty() && ext.back() == '.') ext.pop_back();
  r.replace(0, base.size() > 8 ? 8 : base.size(), base.substr(0, 8));
  r.replace(8, ext.size() > 3 ? 3 : ext.size(), ext.substr(0, 3));
  return r;
}

inline uint16_t DosDate(int y, int m, int d) {
  return y >= 1980 ? uint16_t((y - 1980) << 9 | m << 5 | d) : uint16_t(m << 5 | d);
}

// The standard tree at an ISO level, as an ISO 9660 image and its High
// Sierra form, made once per test program.
struct Disc {
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<Entry>> listing;  // isoinfo -l of the ISO 9660 image
  std::string iso, hs;
};
inline const Disc& StandardDisc(int level) {
  static std::map<int, Disc> discs;
  static testsupport::ScratchDir scratch("disc");
  auto it = discs.find(level);
  if (it != discs.end()) return it->second;
  Disc d;
  d.files = StandardFiles(level > 1);
  std::string src = scratch.file("src" + std::to_string(level));
  WriteTree(src, d.files);
  d.iso = scratch.file("l" + std::to_string(level) + ".iso");
  d.hs = scratch.file("l" + std::to_string(level) + ".hs");
  EXPECT_EQ(MakeIso(src, d.iso, level), "");
  EXPECT_EQ(MakeHighSierra(d.iso, d.hs), "");
  d.listing = Listing(d.iso);
  return discs[level] = d;
}

}  // namespace isotree
