// Drive C: on a host folder: 8.3 names, normalised guest paths, and the rule
// that no guest path leads out of the folder.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "vpc/dos.h"

namespace vpc {

namespace {

// Maps guest paths to host files below one folder. normalise() turns a guest path into a list of
// upper-case 8.3 components using the current directory, and resolve_parts() follows that list
// down the host tree, matching names without regard to case and checking with inside() where links
// really lead. Because ".." is settled on the component list, it does not reach the host path.
// Separate helpers convert names to the padded 11-character form in which wildcards are compared.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// A dot is refused because component() has already split the name at it. Bytes from 80h up pass,
// which relies on c being unsigned.
bool bad_char(unsigned char c, bool wild) {
  if (c < 0x20) return true;
  if (wild && (c == '*' || c == '?')) return false;
  switch (c) {
    case ' ': case '"': case '*': case '+': case ',': case '/': case ':': case ';': case '<':
    case '=': case '>': case '?': case '[': case '\\': case ']': case '|': case '.':
      return true;
    default:
      return false;
  }
}

// A host entry name as DOS sees it: it must already be a valid 8.3 name
// (only its case may differ), otherwise the entry is invisible.
bool visible_name(const std::string& host, std::string& name83) {
  if (host == "." || host == "..") return false;
  if (HostFolder::component(host, name83) != 0) return false;
  std::string up;
  for (char c : host) up += upper(c);
  // Names that component() had to cut differ here and stay hidden: "longfilename.txt" becomes
  // LONGFILE.TXT. So does a name with a trailing dot, which component() drops.
  return up == name83;
}

}  // namespace

// Leaves out empty on failure. An empty name such as ".txt" and a second dot are refused;
// "readme.markdown" becomes README.MAR.
uint16_t HostFolder::component(std::string_view in, std::string& out, bool wild) {
  out.clear();
  size_t dot = in.find('.');
  std::string_view name = in.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : in.substr(dot + 1);
  if (name.empty()) return doserr::kFileNotFound;
  if (ext.find('.') != std::string_view::npos) return doserr::kFileNotFound;
  for (char c : name)
    if (bad_char(uint8_t(c), wild)) return doserr::kFileNotFound;
  for (char c : ext)
    if (bad_char(uint8_t(c), wild)) return doserr::kFileNotFound;
  // DOS cuts over-long names and extensions rather than refusing them.
  for (size_t i = 0; i < name.size() && i < 8; ++i) out += upper(name[i]);
  if (!ext.empty()) {
    out += '.';
    for (size_t i = 0; i < ext.size() && i < 3; ++i) out += upper(ext[i]);
  }
  return 0;
}

std::string HostFolder::fcb_name(std::string_view name83) {
  std::string f(11, ' ');
  size_t dot = name83.find('.');
  std::string_view name = name83.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name83.substr(dot + 1);
  auto fill = [&](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        for (size_t j = i; j < width; ++j) f[at + j] = '?';
        return;
      }
      f[at + i] = upper(part[i]);
    }
  };
  // These two directory names would otherwise be split at their first dot and lose their text.
  if (name83 == "." || name83 == "..") {
    for (size_t i = 0; i < name83.size(); ++i) f[i] = '.';
    return f;
  }
  fill(name, 0, 8);
  fill(ext, 8, 3);
  return f;
}

std::string HostFolder::from_fcb_name(std::string_view fcb11) {
  std::string s;
  for (size_t i = 0; i < 8 && i < fcb11.size() && fcb11[i] != ' '; ++i) s += fcb11[i];
  std::string e;
  for (size_t i = 8; i < 11 && i < fcb11.size() && fcb11[i] != ' '; ++i) e += fcb11[i];
  if (!e.empty()) s += "." + e;
  return s;
}

// Both sides must be in the padded form of fcb_name(). A '?' also matches a padding space, so "A*"
// finds the one-letter name A.
bool HostFolder::wild_match(std::string_view pattern11, std::string_view name11) {
  if (pattern11.size() != 11 || name11.size() != 11) return false;
  for (size_t i = 0; i < 11; ++i)
    if (pattern11[i] != '?' && upper(pattern11[i]) != upper(name11[i])) return false;
  return true;
}

// Builds out as components from the root; with current directory A\B, "..\c.txt" gives A, C.TXT.
// out is cleared first, so it must not be the same vector as cwd, and on failure it may hold a
// partial path.
uint16_t HostFolder::normalise(std::string_view guest, const std::vector<std::string>& cwd,
                               std::vector<std::string>& out, bool last_wild) {
  out.clear();
  if (guest.empty() || guest.size() > 127) return doserr::kPathNotFound;
  if (guest.size() >= 2 && guest[1] == ':') {
    if (upper(guest[0]) != 'C') return doserr::kPathNotFound;  // the only drive this DOS serves
    // What follows may still be relative: "C:X" starts from the current directory, "C:\X" from the
    // root.
    guest.remove_prefix(2);
    if (guest.empty()) {  // "C:" alone is the current directory
      out = cwd;
      return 0;
    }
  }
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (!guest.empty() && sep(guest[0])) {
    if (guest.size() >= 2 && sep(guest[1])) return doserr::kPathNotFound;  // a network name
    guest.remove_prefix(1);
  } else {
    out = cwd;
  }
  if (guest.empty()) return 0;  // the root
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the end so that the last part, which has no separator after it, is stored
  // too.
  for (size_t i = 0; i <= guest.size(); ++i) {
    if (i == guest.size() || sep(guest[i])) {
      parts.push_back(guest.substr(start, i - start));
      start = i + 1;
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string_view p = parts[i];
    // Doubled separators and a trailing one both give an empty part, so "DIR\" is refused.
    if (p.empty()) return doserr::kPathNotFound;
    if (p == ".") continue;
    if (p == "..") {
      // Climbing above the root of the drive is refused: that is where the host folder ends.
      if (out.empty()) return doserr::kPathNotFound;
      out.pop_back();
      continue;
    }
    std::string c;
    // The code tells the caller which part is bad: the final name, or a directory on the way to
    // it. Wildcards are accepted in the final name only.
    if (component(p, c, last && last_wild) != 0) return last ? doserr::kFileNotFound : doserr::kPathNotFound;
    out.push_back(c);
  }
  return 0;
}

HostFolder::HostFolder(std::string root) : root_(std::move(root)) {
  std::error_code ec;
  // inside() compares against this resolved form, so links in the root's own path do not make its
  // files look foreign. Host paths are still built from root_.
  auto c = std::filesystem::weakly_canonical(std::filesystem::absolute(root_, ec), ec);
  canon_root_ = ec ? root_ : c.string();
  while (canon_root_.size() > 1 && canon_root_.back() == '/') canon_root_.pop_back();
}

bool HostFolder::inside(const std::string& host) const {
  std::error_code ec;
  // Resolves links before comparing, and also accepts a path whose last parts do not exist yet, as
  // for a file about to be created.
  std::string c = std::filesystem::weakly_canonical(host, ec).string();
  if (ec) return false;
  while (c.size() > 1 && c.back() == '/') c.pop_back();
  // The separator after the root must match as well, or with root /srv/c the folder /srv/cc would
  // count as inside.
  return c == canon_root_ || (c.size() > canon_root_.size() && c.compare(0, canon_root_.size(), canon_root_) == 0 &&
                              c[canon_root_.size()] == '/');
}

// Follows links, so the values are those of the target. The name is not filled in; list() sets it.
bool HostFolder::stat(const std::string& host, Entry& out) const {
  struct ::stat st;
  if (::stat(host.c_str(), &st) != 0) return false;
  out.host = host;
  out.dir = S_ISDIR(st.st_mode);
  out.size = out.dir ? 0 : uint64_t(st.st_size);
  out.mtime = int64_t(st.st_mtime);
  out.read_only = (st.st_mode & S_IWUSR) == 0;
  return true;
}

namespace {

// The visible entries of one host directory, sorted by DOS name; of two host
// names that differ only in case, the first in byte order wins.
std::vector<std::pair<std::string, std::string>> scan(const std::string& host_dir) {
  std::vector<std::pair<std::string, std::string>> v;  // DOS name, host name
  DIR* d = ::opendir(host_dir.c_str());
  // A directory that cannot be opened counts as empty, so a name looked up in it is simply not
  // found.
  if (!d) return v;
  while (dirent* e = ::readdir(d)) {
    std::string n83;
    if (visible_name(e->d_name, n83)) v.emplace_back(n83, e->d_name);
  }
  ::closedir(d);
  std::sort(v.begin(), v.end());
  // Removes neighbours only, so it depends on the sort; the pairs are also ordered by host name,
  // which decides the one kept.
  v.erase(std::unique(v.begin(), v.end(), [](auto& a, auto& b) { return a.first == b.first; }), v.end());
  return v;
}

}  // namespace

// Looks up each level by its DOS name, so README.TXT can resolve to Readme.txt on the host. A
// missing last component is no error: exists stays false and host is the path a new file would
// get.
HostFolder::Resolved HostFolder::resolve_parts(const std::vector<std::string>& parts) const {
  Resolved r;
  r.parts = parts;
  std::string dir = root_;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string found;
    for (auto& [n83, host] : scan(dir))
      if (n83 == parts[i]) found = host;
    if (found.empty()) {
      if (!last) {
        r.error = doserr::kPathNotFound;
        return r;
      }
      r.host = dir + "/" + parts[i];
      // The new file itself cannot be checked yet, so its directory is.
      if (!inside(dir)) r.error = doserr::kAccessDenied;
      return r;
    }
    std::string path = dir + "/" + found;
    Entry e;
    bool ok = stat(path, e);
    if (!inside(path)) {  // a link that leads out of the folder
      r.error = last ? doserr::kAccessDenied : doserr::kPathNotFound;
      return r;
    }
    if (!last) {
      if (!ok || !e.dir) {
        r.error = doserr::kPathNotFound;
        return r;
      }
      dir = path;
      continue;
    }
    r.host = path;
    r.exists = ok;
    r.dir = ok && e.dir;
  }
  // The loop does not run for the root, which has no entry name to look up.
  if (parts.empty()) {
    r.host = root_;
    r.exists = r.dir = true;
  }
  return r;
}

HostFolder::Resolved HostFolder::resolve(std::string_view guest, const std::vector<std::string>& cwd) const {
  std::vector<std::string> parts;
  uint16_t err = normalise(guest, cwd, parts);
  if (err) {
    Resolved r;
    // The components are left empty here, so dos() on a failed result gives just the root.
    r.error = err;
    return r;
  }
  return resolve_parts(parts);
}

std::string HostFolder::Resolved::dos() const {
  std::string s = "C:\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) s += '\\';
    s += parts[i];
  }
  return s;
}

// Entries come in order of DOS name, without "." and "..". False means that the directory itself
// could not be resolved.
bool HostFolder::list(const std::vector<std::string>& dir, std::vector<Entry>& out) const {
  out.clear();
  Resolved r = resolve_parts(dir);
  if (r.error || !r.exists || !r.dir) return false;
  for (auto& [n83, host] : scan(r.host)) {
    Entry e;
    std::string path = r.host + "/" + host;
    // Skips links that lead out of the folder and entries that can no longer be read since the
    // scan, without failing the whole listing.
    if (!inside(path) || !stat(path, e)) continue;
    e.name = n83;
    out.push_back(e);
  }
  return true;
}

}  // namespace vpc
