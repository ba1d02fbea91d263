// Handles, the SFT, character devices opened by name, and the file calls on
// the host folder that is drive C:.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "dos_internal.h"

namespace vpc {

using namespace dosmem;

namespace {
constexpr uint32_t kDosBase = uint32_t(kSeg) << 4;

void dos_stamp(int64_t t, uint16_t& time, uint16_t& date) {
  std::time_t tt = std::time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  if (tm.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  date = uint16_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}
}  // namespace

// ---- handles ----
Far Dos::Impl::jft_ptr(uint16_t psp) const {
  uint32_t p = uint32_t(psp) << 4;
  return {m.rd16(p + 0x36), m.rd16(p + 0x34)};
}

int Dos::Impl::jft_size(uint16_t psp) const { return m.rd16((uint32_t(psp) << 4) + 0x32); }

int Dos::Impl::handle_sft(uint16_t h) const {
  if (int(h) >= jft_size(d.cur_psp_)) return -1;
  uint8_t s = m.rd8(jft_ptr(d.cur_psp_).linear() + h);
  if (s == 0xFF || s >= sft.size() || sft[s].refs <= 0) return -1;
  return s;
}

int Dos::Impl::alloc_sft() const {
  for (size_t i = 0; i < sft.size(); ++i)
    if (sft[i].refs <= 0 && sft[i].kind == SftEntry::Free) return int(i);
  return -1;
}

int Dos::Impl::alloc_handle() const {
  int n = jft_size(d.cur_psp_);
  uint32_t j = jft_ptr(d.cur_psp_).linear();
  for (int h = 0; h < n; ++h)
    if (m.rd8(j + uint32_t(h)) == 0xFF) return h;
  return -1;
}

// Mirrors an entry into the guest's SFT, for programs that walk it.
void Dos::Impl::sync_sft(int i) {
  if (i < 0 || size_t(i) >= sft.size()) return;
  const SftEntry& e = sft[size_t(i)];
  if (e.kind == SftEntry::Remote) return;  // the redirector keeps that entry
  uint32_t a = kDosBase + kSft + 6 + uint32_t(i) * kSftEntry;
  for (unsigned k = 0; k < kSftEntry; ++k) m.wr8(a + k, 0);
  if (e.kind == SftEntry::Free) return;
  m.wr16(a + 0x00, uint16_t(e.refs));
  m.wr16(a + 0x02, e.mode);
  m.wr8(a + 0x04, e.attr);
  m.wr16(a + 0x05, e.info);
  if (e.device()) {
    m.wr16(a + 0x07, e.dev.off);
    m.wr16(a + 0x09, e.dev.seg);
  } else if (e.fd >= 0) {
    struct stat st;
    if (::fstat(e.fd, &st) == 0) m.wr32(a + 0x11, uint32_t(st.st_size));
  }
  m.wr32(a + 0x15, e.pos);
  for (unsigned k = 0; k < 11 && k < e.name11.size(); ++k) m.wr8(a + 0x20 + k, uint8_t(e.name11[k]));
  m.wr16(a + 0x31, e.psp);
}

void Dos::Impl::close_sft(int i) {
  if (sft[size_t(i)].kind == SftEntry::Remote) return remote_close(i);
  SftEntry& e = sft[size_t(i)];
  if (--e.refs > 0) {
    sync_sft(i);
    return;
  }
  if (e.kind == SftEntry::File && e.fd >= 0) ::close(e.fd);
  if (e.kind == SftEntry::Device && (m.rd16(e.dev.linear() + 4) & 0x0800)) {
    std::vector<uint8_t> req(0x0D, 0);
    req[0] = 0x0D;
    req[2] = 0x0E;  // CLOSE
    device_request(e.dev, req);
  }
  e = SftEntry{};
  sync_sft(i);
}

void Dos::Impl::close_handles(uint16_t psp) {
  uint16_t saved = d.cur_psp_;
  d.cur_psp_ = psp;
  uint32_t j = jft_ptr(psp).linear();
  int n = jft_size(psp);
  for (int h = 0; h < n && h < 255; ++h) {
    int i = handle_sft(uint16_t(h));
    m.wr8(j + uint32_t(h), 0xFF);
    if (i >= 0) close_sft(i);
  }
  d.cur_psp_ = saved;
}

// ---- devices ----
Far Dos::Impl::device_for(std::string_view path) const {
  size_t p = path.find_last_of("\\/:");
  std::string_view name = p == std::string_view::npos ? path : path.substr(p + 1);
  name = name.substr(0, name.find('.'));  // a device takes any extension
  if (name.empty() || name.size() > 8) return {};
  std::string want;
  for (char c : name) want += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  want.resize(8, ' ');
  for (auto& [n, h] : d.devices())
    if (n == want) return h;
  return {};
}

uint16_t Dos::Impl::device_request(Far hdr, std::vector<uint8_t>& req) {
  if (stopped || request_depth >= kRequestSlots) return 0x810C;
  uint16_t off = uint16_t(requests + request_depth * kRequestSlot);
  uint32_t a = kDosBase + off;
  size_t n = std::min<size_t>(req.size(), kRequestSlot);
  m.write(a, req.data(), n);
  ++request_depth;
  Regs s = save();
  // Drivers run on DOS's stack, unless a driver is already running on it.
  if (dos_stack_users == 0) {
    m.set(Reg::SS, kSeg);
    m.set(Reg::ESP, stack_top);
  }
  ++dos_stack_users;
  uint32_t h = hdr.linear();
  uint16_t strat = m.rd16(h + 6), intr = m.rd16(h + 8);
  m.set(Reg::ES, kSeg);
  m.set(Reg::EBX, off);
  m.set(Reg::DS, kSeg);
  m.set(Reg::EFLAGS, 0x0202);
  bool good = guest_ok(m.call_far({hdr.seg, strat}));
  if (good) {
    m.set(Reg::ES, kSeg);
    m.set(Reg::EBX, off);
    good = guest_ok(m.call_far({hdr.seg, intr}));
  }
  --dos_stack_users;
  restore(s);
  --request_depth;
  m.read(a, req.data(), n);
  if (!good) return 0x810C;
  return uint16_t(req[3] | req[4] << 8);
}

uint16_t Dos::Impl::device_io(Far hdr, uint8_t cmd, uint32_t buf, uint16_t& count) {
  std::vector<uint8_t> req(0x1A, 0);
  req[0] = 0x1A;
  req[2] = cmd;
  Far b{uint16_t(buf >> 4), uint16_t(buf & 15)};
  req[0x0E] = uint8_t(b.off);
  req[0x0F] = uint8_t(b.off >> 8);
  req[0x10] = uint8_t(b.seg);
  req[0x11] = uint8_t(b.seg >> 8);
  req[0x12] = uint8_t(count);
  req[0x13] = uint8_t(count >> 8);
  uint16_t st = device_request(hdr, req);
  count = uint16_t(req[0x12] | req[0x13] << 8);
  return st;
}

uint16_t Dos::Impl::open_device(Far hdr, uint8_t mode, int& out) {
  int i = alloc_sft();
  if (i < 0) return doserr::kTooManyOpenFiles;
  SftEntry e;
  uint16_t attr = m.rd16(hdr.linear() + 4);
  if (hdr == builtin_hdr[size_t(Builtin::Nul)]) e.kind = SftEntry::Nul;
  else if (hdr == builtin_hdr[size_t(Builtin::Con)]) e.kind = SftEntry::Con;
  else if (hdr == builtin_hdr[size_t(Builtin::Aux)]) e.kind = SftEntry::Aux;
  else if (hdr == builtin_hdr[size_t(Builtin::Prn)]) e.kind = SftEntry::Prn;
  else if (hdr == builtin_hdr[size_t(Builtin::Clock)]) e.kind = SftEntry::Clock;
  else e.kind = SftEntry::Device;
  // Device information: bit 7 device, bit 6 not at end of input, bits 0-3
  // from the attribute (standard input, standard output, NUL, clock), IOCTL
  // and OPEN/CLOSE support as the attribute says.
  e.info = uint16_t(0x80C0 | (attr & 0x000F) | (attr & 0x4000) | (attr & 0x0800));
  if (e.kind == SftEntry::Con) e.info = 0x80D3;
  e.dev = hdr;
  e.mode = mode;
  e.refs = 1;
  e.psp = d.cur_psp_;
  char name[9] = {};
  m.read(hdr.linear() + 10, name, 8);
  e.name11 = std::string(name, 8) + "   ";
  if (e.kind == SftEntry::Device && (attr & 0x0800)) {
    std::vector<uint8_t> req(0x0D, 0);
    req[0] = 0x0D;
    req[2] = 0x0D;  // OPEN
    uint16_t st = device_request(hdr, req);
    if (st & 0x8000) return uint16_t(doserr::kDeviceErrorBase + (st & 0xFF));
  }
  sft[size_t(i)] = e;
  sync_sft(i);
  out = i;
  return 0;
}

// ---- reading and writing ----
uint16_t Dos::Impl::read_handle(uint16_t h, uint32_t buf, uint16_t& count) {
  int i = handle_sft(h);
  if (i < 0) return doserr::kInvalidHandle;
  SftEntry& e = sft[size_t(i)];
  if ((e.mode & 7) == 1) return doserr::kAccessDenied;
  switch (e.kind) {
    case SftEntry::Con: {
      if (e.info & 0x20) {  // raw: keys as they come, no echo
        uint16_t n = 0;
        for (; n < count; ++n) {
          uint8_t c;
          if (!getc(c, false)) break;
          m.wr8(buf + n, c);
        }
        count = n;
        return 0;
      }
      // Cooked: a whole line is read and echoed, then handed out with CR LF.
      if (line_pos >= line.size()) {
        line.clear();
        line_pos = 0;
        std::string l;
        if (!read_line(l, 127, true)) {
          count = 0;
          return 0;
        }
        line = l + "\r\n";
      }
      uint16_t n = uint16_t(std::min<size_t>(count, line.size() - line_pos));
      m.write(buf, line.data() + line_pos, n);
      line_pos += n;
      count = n;
      return 0;
    }
    case SftEntry::Device: {
      uint16_t st = device_io(e.dev, 0x04, buf, count);
      if (st & 0x8000) return uint16_t(doserr::kDeviceErrorBase + (st & 0xFF));
      return 0;
    }
    case SftEntry::File: {
      std::vector<uint8_t> tmp(count);
      ssize_t n = ::pread(e.fd, tmp.data(), count, off_t(e.pos));
      if (n < 0) return doserr::kAccessDenied;
      m.write(buf, tmp.data(), size_t(n));
      e.pos += uint32_t(n);
      count = uint16_t(n);
      sync_sft(i);
      return 0;
    }
    default:  // NUL, AUX, PRN, CLOCK$: nothing to read
      count = 0;
      return 0;
  }
}

uint16_t Dos::Impl::write_handle(uint16_t h, uint32_t buf, uint16_t& count, std::string_view data) {
  int i = handle_sft(h);
  if (i < 0) return doserr::kInvalidHandle;
  SftEntry& e = sft[size_t(i)];
  if ((e.mode & 7) == 0 && e.kind == SftEntry::File) return doserr::kAccessDenied;
  std::string bytes;
  if (data.empty() && count) {
    bytes.resize(count);
    m.read(buf, bytes.data(), count);
    data = bytes;
  }
  if (h == 1) d.stdout_text_.append(data);
  switch (e.kind) {
    case SftEntry::Con:
      console_out(data);
      return 0;
    case SftEntry::Device: {
      if (!bytes.empty() || count == 0) {
        uint16_t st = device_io(e.dev, 0x08, buf, count);
        if (st & 0x8000) return uint16_t(doserr::kDeviceErrorBase + (st & 0xFF));
        return 0;
      }
      // Host text (from 02h/09h) goes to the device through DOS's scratch buffer.
      for (size_t done = 0; done < data.size();) {
        uint16_t n = uint16_t(std::min<size_t>(data.size() - done, kCmdLineSize));
        m.write(kDosBase + cmdline, data.data() + done, n);
        uint16_t c = n;
        uint16_t st = device_io(e.dev, 0x08, kDosBase + cmdline, c);
        if (st & 0x8000) return uint16_t(doserr::kDeviceErrorBase + (st & 0xFF));
        done += n;
      }
      return 0;
    }
    case SftEntry::File: {
      if (data.empty()) {  // a write of 0 bytes sets the file's size to the position
        if (::ftruncate(e.fd, off_t(e.pos)) != 0) return doserr::kAccessDenied;
      } else {
        ssize_t n = ::pwrite(e.fd, data.data(), data.size(), off_t(e.pos));
        if (n < 0) return doserr::kAccessDenied;
        e.pos += uint32_t(n);
        count = uint16_t(n);
      }
      e.info &= uint16_t(~0x40);
      sync_sft(i);
      return 0;
    }
    default:
      return 0;
  }
}

// ---- the calls ----
void Dos::Impl::create_or_open(bool create) {
  std::string path = asciiz(Reg::DS, Reg::EDX);
  uint8_t mode = create ? 2 : m.al();
  if ((mode & 7) > 2) return fail(doserr::kInvalidAccess);
  int h = alloc_handle();
  if (h < 0) return fail(doserr::kTooManyOpenFiles);
  int i = -1;
  Far dev = device_for(path);
  if (dev.seg || dev.off) {
    uint16_t err = open_device(dev, mode, i);
    if (err) return fail(err);
  } else {
    if (!d.folder_) return fail(doserr::kPathNotFound);
    HostFolder::Resolved r = d.folder_->resolve(path, d.cwd_);
    if (r.error) return fail(r.error);
    if (r.parts.empty() || r.dir) return fail(doserr::kAccessDenied);
    HostFolder::Entry st;
    bool exists = r.exists && d.folder_->stat(r.host, st);
    int fd;
    if (create) {
      if (exists && st.read_only) return fail(doserr::kAccessDenied);
      fd = ::open(r.host.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0 && (m.cx() & 1)) ::fchmod(fd, 0444);
    } else {
      if (!exists) return fail(doserr::kFileNotFound);
      if (st.read_only && (mode & 7) != 0) return fail(doserr::kAccessDenied);
      int flags = (mode & 7) == 0 ? O_RDONLY : (mode & 7) == 1 ? O_WRONLY : O_RDWR;
      fd = ::open(r.host.c_str(), flags);
    }
    if (fd < 0) return fail(doserr::kAccessDenied);
    i = alloc_sft();
    if (i < 0) {
      ::close(fd);
      return fail(doserr::kTooManyOpenFiles);
    }
    SftEntry e;
    e.kind = SftEntry::File;
    e.fd = fd;
    e.mode = mode;
    e.refs = 1;
    e.info = 0x0042;  // drive C:, not written yet
    e.attr = create ? uint8_t(m.cx() & 0x27) : uint8_t(0x20);
    e.name11 = HostFolder::fcb_name(r.parts.back());
    e.host = r.host;
    e.psp = d.cur_psp_;
    sft[size_t(i)] = e;
    sync_sft(i);
  }
  m.wr8(jft_ptr(d.cur_psp_).linear() + uint32_t(h), uint8_t(i));
  m.set_ax(uint16_t(h));
  ok();
}

void Dos::Impl::close() {
  uint16_t h = m.bx();
  int i = handle_sft(h);
  if (i < 0) return fail(doserr::kInvalidHandle);
  m.wr8(jft_ptr(d.cur_psp_).linear() + h, 0xFF);
  close_sft(i);
  ok();
}

void Dos::Impl::read() {
  uint16_t count = m.cx();
  uint16_t err = read_handle(m.bx(), lin(Reg::DS, Reg::EDX), count);
  if (err) return fail(err);
  m.set_ax(count);
  ok();
}

void Dos::Impl::write() {
  // Writes to the console in cooked mode look for a Ctrl-C first.
  int i = handle_sft(m.bx());
  if (i >= 0 && sft[size_t(i)].kind == SftEntry::Con && !(sft[size_t(i)].info & 0x20) && check_break()) return;
  uint16_t count = m.cx();
  uint16_t err = write_handle(m.bx(), lin(Reg::DS, Reg::EDX), count, {});
  if (err) return fail(err);
  m.set_ax(count);
  ok();
}

void Dos::Impl::seek() {
  int i = handle_sft(m.bx());
  if (i < 0) return fail(doserr::kInvalidHandle);
  uint8_t how = m.al();
  if (how > 2) return fail(doserr::kInvalidFunction);
  SftEntry& e = sft[size_t(i)];
  if (e.kind != SftEntry::File) {
    m.set_ax(0);
    m.set_dx(0);
    return ok();
  }
  int64_t off = int32_t(uint32_t(m.cx()) << 16 | m.dx());
  if (how == 0) off = int64_t(uint32_t(m.cx()) << 16 | m.dx());  // from the start: unsigned
  int64_t base = 0;
  if (how == 1) base = e.pos;
  if (how == 2) {
    struct stat st;
    base = ::fstat(e.fd, &st) == 0 ? int64_t(st.st_size) : 0;
  }
  int64_t pos = base + off;
  if (pos < 0) return fail(doserr::kSeekError);
  e.pos = uint32_t(pos);
  sync_sft(i);
  m.set_ax(uint16_t(e.pos));
  m.set_dx(uint16_t(e.pos >> 16));
  ok();
}

void Dos::Impl::remove() {
  std::string path = asciiz(Reg::DS, Reg::EDX);
  Far dev = device_for(path);
  if (dev.seg || dev.off) return fail(doserr::kAccessDenied);
  if (!d.folder_) return fail(doserr::kPathNotFound);
  HostFolder::Resolved r = d.folder_->resolve(path, d.cwd_);
  if (r.error) return fail(r.error);
  if (!r.exists) return fail(doserr::kFileNotFound);
  HostFolder::Entry st;
  if (r.dir || !d.folder_->stat(r.host, st) || st.read_only) return fail(doserr::kAccessDenied);
  if (::unlink(r.host.c_str()) != 0) return fail(doserr::kAccessDenied);
  ok();
}

void Dos::Impl::attributes() {
  uint8_t fn = m.al();
  if (fn > 1) return unknown(0x21);
  std::string path = asciiz(Reg::DS, Reg::EDX);
  if (!d.folder_) return fail(doserr::kPathNotFound);
  HostFolder::Resolved r = d.folder_->resolve(path, d.cwd_);
  if (r.error) return fail(r.error);
  HostFolder::Entry st;
  if (!r.exists || !d.folder_->stat(r.host, st)) return fail(doserr::kFileNotFound);
  if (fn == 0) {
    uint16_t a = uint16_t((st.dir ? 0x10 : 0x20) | (st.read_only ? 0x01 : 0));
    m.set_cx(a);
    m.set_ax(a);
    return ok();
  }
  uint16_t want = m.cx();
  if ((want & 0x08) || (!st.dir && (want & 0x10))) return fail(doserr::kAccessDenied);
  if (!st.dir) {
    struct stat hs;
    if (::stat(r.host.c_str(), &hs) != 0) return fail(doserr::kAccessDenied);
    mode_t mode = (want & 1) ? (hs.st_mode & ~mode_t(0222)) : (hs.st_mode | S_IWUSR);
    if (::chmod(r.host.c_str(), mode) != 0) return fail(doserr::kAccessDenied);
  }
  ok();
}

void Dos::Impl::rename() {
  std::string from = asciiz(Reg::DS, Reg::EDX), to = asciiz(Reg::ES, Reg::EDI);
  Far d1 = device_for(from), d2 = device_for(to);
  if (d1.seg || d1.off || d2.seg || d2.off) return fail(doserr::kAccessDenied);
  if (!d.folder_) return fail(doserr::kPathNotFound);
  HostFolder::Resolved a = d.folder_->resolve(from, d.cwd_);
  if (a.error) return fail(a.error);
  if (!a.exists || a.parts.empty()) return fail(doserr::kFileNotFound);
  HostFolder::Resolved b = d.folder_->resolve(to, d.cwd_);
  if (b.error) return fail(b.error);
  if (b.exists || b.parts.empty()) return fail(doserr::kAccessDenied);
  if (::rename(a.host.c_str(), b.host.c_str()) != 0) return fail(doserr::kAccessDenied);
  ok();
}

void Dos::Impl::find(bool first) {
  uint32_t dt = dta.linear();
  if (first) {
    std::string path = asciiz(Reg::DS, Reg::EDX);
    uint8_t attr = m.cl();
    std::vector<std::string> parts;
    uint16_t err = HostFolder::normalise(path, d.cwd_, parts, true);
    if (err) return fail(err == doserr::kFileNotFound ? doserr::kNoMoreFiles : err);
    if (parts.empty() || attr == 0x08) return fail(doserr::kNoMoreFiles);
    std::string pattern = HostFolder::fcb_name(parts.back());
    parts.pop_back();
    size_t id = 0;
    while (id < find_dirs.size() && find_dirs[id] != parts) ++id;
    if (id == find_dirs.size()) find_dirs.push_back(parts);
    m.wr8(dt + 0x00, 3);
    m.write(dt + 0x01, pattern.data(), 11);
    m.wr8(dt + 0x0C, attr);
    m.wr16(dt + 0x0D, 0);
    m.wr16(dt + 0x0F, uint16_t(id));
  }
  uint16_t id = m.rd16(dt + 0x0F);
  if (m.rd8(dt) != 3 || id >= find_dirs.size()) return fail(doserr::kNoMoreFiles);
  char pat[11];
  m.read(dt + 0x01, pat, 11);
  std::string pattern(pat, 11);
  uint8_t attr = m.rd8(dt + 0x0C);
  uint16_t index = m.rd16(dt + 0x0D);
  std::vector<HostFolder::Entry> entries;
  if (!d.folder_ || !d.folder_->list(find_dirs[id], entries)) return fail(doserr::kPathNotFound);
  if (!find_dirs[id].empty()) {
    // A subdirectory lists "." and ".." first, with the directory's own stamp.
    HostFolder::Resolved r = d.folder_->resolve_parts(find_dirs[id]);
    HostFolder::Entry self;
    d.folder_->stat(r.host, self);
    HostFolder::Entry up = self;
    self.name = ".";
    up.name = "..";
    entries.insert(entries.begin(), {self, up});
  }
  for (size_t k = index; k < entries.size(); ++k) {
    const HostFolder::Entry& e = entries[k];
    if (e.dir && !(attr & 0x10)) continue;
    if (!HostFolder::wild_match(pattern, HostFolder::fcb_name(e.name))) continue;
    uint16_t t, dd;
    dos_stamp(e.mtime, t, dd);
    m.wr16(dt + 0x0D, uint16_t(k + 1));
    m.wr8(dt + 0x15, uint8_t((e.dir ? 0x10 : 0x20) | (e.read_only ? 0x01 : 0)));
    m.wr16(dt + 0x16, t);
    m.wr16(dt + 0x18, dd);
    m.wr32(dt + 0x1A, uint32_t(e.size));
    char name[13] = {};
    for (size_t c = 0; c < e.name.size() && c < 12; ++c) name[c] = e.name[c];
    m.write(dt + 0x1E, name, 13);
    m.set_ax(0);
    return ok();
  }
  m.wr16(dt + 0x0D, uint16_t(entries.size()));
  fail(doserr::kNoMoreFiles);
}

void Dos::Impl::getcwd() {
  uint8_t drive = m.dl();
  if (drive != 0 && drive != 3) return fail(doserr::kInvalidDrive);
  std::string s;
  for (size_t k = 0; k < d.cwd_.size(); ++k) s += (k ? "\\" : "") + d.cwd_[k];
  if (s.size() > 63) s.resize(63);
  uint32_t a = lin(Reg::DS, Reg::ESI);
  m.write(a, s.data(), s.size());
  m.wr8(a + uint32_t(s.size()), 0);
  m.set_ax(0x0100);
  ok();
}

void Dos::Impl::chdir() {
  std::string path = asciiz(Reg::DS, Reg::EDX);
  if (!d.folder_) return fail(doserr::kPathNotFound);
  HostFolder::Resolved r = d.folder_->resolve(path, d.cwd_);
  if (r.error || !r.exists || !r.dir) return fail(doserr::kPathNotFound);
  d.cwd_ = r.parts;
  write_cds();
  ok();
}

void Dos::Impl::ioctl() {
  uint8_t fn = m.al();
  if (fn == 0x08) {
    uint8_t drive = m.bl();
    if (drive != 0 && drive != 3) return fail(doserr::kInvalidDrive);
    m.set_ax(1);  // fixed
    return ok();
  }
  if (fn > 0x07 || fn == 0x04 || fn == 0x05) return unknown(0x21);
  int i = handle_sft(m.bx());
  if (i < 0) return fail(doserr::kInvalidHandle);
  SftEntry& e = sft[size_t(i)];
  switch (fn) {
    case 0x00:
      m.set_dx(e.info);
      m.set_ax(e.info);
      return ok();
    case 0x01:
      if (!e.device()) return fail(doserr::kInvalidFunction);
      if (m.dh() != 0) return fail(doserr::kInvalidData);
      e.info = uint16_t((e.info & ~0x0020) | (m.dl() & 0x20));  // raw or cooked
      sync_sft(i);
      return ok();
    case 0x02:
    case 0x03: {
      if (e.kind != SftEntry::Device || !(m.rd16(e.dev.linear() + 4) & 0x4000))
        return fail(doserr::kInvalidFunction);
      uint16_t count = m.cx();
      uint16_t st = device_io(e.dev, fn == 0x02 ? 0x03 : 0x0C, lin(Reg::DS, Reg::EDX), count);
      if (st & 0x8000) return fail(uint16_t(doserr::kDeviceErrorBase + (st & 0xFF)));
      m.set_ax(count);
      return ok();
    }
    case 0x06: {
      bool ready = true;
      if (e.kind == SftEntry::File) {
        struct stat st;
        ready = ::fstat(e.fd, &st) == 0 && e.pos < uint64_t(st.st_size);
      } else if (e.kind == SftEntry::Con) {
        ready = char_ready();
      }
      m.set_al(ready ? 0xFF : 0x00);
      return ok();
    }
    case 0x07:
      m.set_al(0xFF);
      return ok();
    default:
      return unknown(0x21);
  }
}

}  // namespace vpc
