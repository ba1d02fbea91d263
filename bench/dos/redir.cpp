// The DOS side of network redirectors: the swappable data area (at its
// fixed place for the DOS version the options choose, and through
// AX=5D06h), and INT 21h calls on a drive whose CDS entry is a network
// drive (flags bit 15) going through INT 2Fh AH=11h as DOS sends them:
// the canonical name in the SDA's first-filename buffer, the SFT entry at
// ES:DI for handle calls, the CDS entry at ES:DI for disk space, the
// current DTA in the SDA, the search data block in the SDA and copied to
// and from the caller's DTA.
//
// Served on network drives: 3Bh chdir, 43h get attributes, 3Dh open, 6Ch
// extended open, 3Fh read, 42h seek (from the end through the redirector),
// 3Eh close (also when a process ends), 4Eh/4Fh find first/next, 36h disk
// space, 47h current directory, 44h AL=00h device information. Calls that
// would write (3Ch, 40h, 41h, 56h, 39h, 3Ah, 43h AL=01h, 5Bh) are refused
// with access denied. At every process end INT 2Fh AX=1122h is issued.
//
// Layouts (offsets in the SDA): 3.30-3.99: first filename 92h, search data
// block 192h, search attribute 23Ah, CDS entries 81 bytes; 4.0 and later:
// 9Eh, 19Eh, 24Dh, 88 bytes; both: current DTA 0Ch.
#include <cstring>

#include "dos_internal.h"

namespace vpc {

using namespace dosmem;

namespace {
constexpr uint32_t kDosBase = uint32_t(kSeg) << 4;
constexpr uint16_t kSdaBytes = 0x300;  // what AX=5D06h says DOS swaps while inside it
}  // namespace

bool Dos::Impl::dos4() const { return d.opt_.major >= 4; }

uint16_t Dos::Impl::sda() const {
  if (d.opt_.sda_offset) return d.opt_.sda_offset;
  return dos4() ? 0x0320 : 0x02CE;
}

uint32_t Dos::Impl::sda_field(SdaField f) const {
  uint16_t off = 0;
  switch (f) {
    case SdaField::Dta: off = 0x0C; break;
    case SdaField::FirstName: off = dos4() ? 0x9E : 0x92; break;
    case SdaField::Sdb: off = dos4() ? 0x19E : 0x192; break;
    case SdaField::SearchAttr: off = dos4() ? 0x24D : 0x23A; break;
    case SdaField::Scratch: off = dos4() ? 0x270 : 0x260; break;  // DOS's own DTA for redirected searches
  }
  return kDosBase + sda() + off;
}

uint32_t Dos::Impl::cds_entry(unsigned drive) const { return kDosBase + cds + drive * cds_size; }

bool Dos::Impl::network_drive(int drive) const {
  return drive >= 0 && unsigned(drive) < ndrives && (m.rd16(cds_entry(unsigned(drive)) + 0x43) & 0x8000);
}

// INT 2Fh AX=11xxh from DOS. Returns true when the carry came back clear;
// AX (error or result) and the other registers stay as the redirector left
// them for the caller to read; `regs` gets them before the caller's own
// registers are put back.
bool Dos::Impl::redirector_call(uint16_t ax, std::function<void()> setup, Regs& out) {
  Regs s = save();
  m.set_ax(ax);
  if (setup) setup();
  m.set(Reg::EFLAGS, (m.get(Reg::EFLAGS) | flag::CF) & ~flag::DF);
  Stop st = m.call_int(0x2F);
  out = save();
  restore(s);
  if (!guest_ok(st)) return false;
  bool cf = out.r[size_t(Reg::EFLAGS)] & flag::CF;
  // No redirector took the call: AX still names the function.
  if (cf && uint16_t(out.r[size_t(Reg::EAX)]) == ax) out.r[size_t(Reg::EAX)] = doserr::kInvalidDrive;
  return !cf;
}

// The canonical name of a path on network drive `drive`: the CDS's current
// path (the root part up to its root offset) with the path's components
// applied, "." and ".." resolved, names upper case and cut to 8.3, '*'
// filled with '?' in the last component when `wild`. Error 3 for a path
// that climbs above the root or holds an invalid name.
uint16_t Dos::Impl::canonical(unsigned drive, const std::string& path, bool wild, std::string& out) {
  uint32_t e = cds_entry(drive);
  std::string cur = m.read_asciiz(e, 67);
  uint16_t root = m.rd16(e + 0x4F);
  if (root > cur.size()) root = uint16_t(cur.size());
  std::string prefix = cur.substr(0, root);
  std::vector<std::string> parts;
  std::string rest = path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) {
    std::string c = cur.substr(root);
    size_t p = 0;
    while (p < c.size()) {
      size_t q = c.find('\\', p);
      if (q == std::string::npos) q = c.size();
      if (q > p) parts.push_back(c.substr(p, q - p));
      p = q + 1;
    }
  }
  std::vector<std::string> comps;
  size_t p = 0;
  while (p <= rest.size()) {
    size_t q = rest.find_first_of("\\/", p);
    if (q == std::string::npos) q = rest.size();
    comps.push_back(rest.substr(p, q - p));
    p = q + 1;
  }
  for (size_t i = 0; i < comps.size(); ++i) {
    const std::string& c = comps[i];
    bool last = i + 1 == comps.size();
    if (c.empty()) {
      if (i == 0 || last) continue;  // leading backslash, trailing backslash
      return doserr::kPathNotFound;
    }
    if (c == ".") continue;
    if (c == "..") {
      if (parts.empty()) return doserr::kPathNotFound;
      parts.pop_back();
      continue;
    }
    std::string n;
    if (HostFolder::component(c, n, last && wild)) return last ? doserr::kFileNotFound : doserr::kPathNotFound;
    if (last && wild) n = HostFolder::from_fcb_name(HostFolder::fcb_name(n)), n = n.empty() ? "????????.???" : n;
    parts.push_back(n);
  }
  if (wild && !comps.empty() && comps.back().empty()) parts.push_back("????????.???");
  out = prefix;
  for (const std::string& s : parts) out += "\\" + s;
  if (out.size() > 127) return doserr::kPathNotFound;
  return 0;
}

void Dos::Impl::set_first_name(const std::string& canon) {
  m.write(sda_field(SdaField::FirstName), canon.c_str(), canon.size() + 1);
}

void Dos::Impl::set_sda_dta(uint16_t seg, uint16_t off) {
  uint32_t a = sda_field(SdaField::Dta);
  m.wr16(a, off);
  m.wr16(a + 2, seg);
}

uint32_t Dos::Impl::sft_address(int i) const { return kDosBase + kSft + 6 + uint32_t(i) * kSftEntry; }

// A path call on a network drive.
bool Dos::Impl::redirect_path(uint8_t ah) {
  uint8_t al = m.al();
  Reg name_reg = ah == 0x6C ? Reg::ESI : Reg::EDX;
  std::string path = asciiz(Reg::DS, name_reg);
  int drive = path_drive(path);
  if (!network_drive(drive)) return false;
  switch (ah) {
    case 0x3C: case 0x41: case 0x56: case 0x39: case 0x3A: case 0x5B:
      fail(doserr::kAccessDenied);
      return true;
    case 0x43:
      if (al != 0) {
        fail(doserr::kAccessDenied);
        return true;
      }
      break;
    default:
      break;
  }
  std::string canon;
  uint16_t err = canonical(unsigned(drive), path, ah == 0x4E, canon);
  if (err) {
    fail(err);
    return true;
  }
  set_first_name(canon);
  Regs out;
  auto ax_of = [&] { return uint16_t(out.r[size_t(Reg::EAX)]); };
  switch (ah) {
    case 0x3B:
      if (!redirector_call(0x1105, nullptr, out)) return fail(ax_of()), true;
      {
        uint32_t e = cds_entry(unsigned(drive));
        std::vector<uint8_t> z(67, 0);
        m.write(e, z.data(), z.size());
        m.write(e, canon.c_str(), canon.size() + 1);
      }
      ok();
      return true;
    case 0x43:
      if (!redirector_call(0x110F, nullptr, out)) return fail(ax_of()), true;
      m.set_cx(ax_of());
      m.set_ax(ax_of());
      ok();
      return true;
    case 0x4E: {
      m.wr8(sda_field(SdaField::SearchAttr), m.cl());
      set_sda_dta(kSeg, uint16_t(sda_field(SdaField::Scratch) - kDosBase));
      bool good = redirector_call(0x111B, nullptr, out);
      if (!good) return fail(ax_of()), true;
      found_to_dta();
      m.set_ax(0);
      ok();
      return true;
    }
    case 0x3D:
    case 0x6C: {
      uint8_t mode = ah == 0x3D ? al : uint8_t(m.bx());
      if ((mode & 7) != 0) {  // a read-only medium
        fail(doserr::kAccessDenied);
        return true;
      }
      if (ah == 0x6C && !(m.dx() & 0x01)) {  // "open if it exists" not asked: it would create
        fail(doserr::kAccessDenied);
        return true;
      }
      int h = alloc_handle();
      if (h < 0) return fail(doserr::kTooManyOpenFiles), true;
      int i = alloc_sft();
      if (i < 0) return fail(doserr::kTooManyOpenFiles), true;
      uint32_t a = sft_address(i);
      for (unsigned k = 0; k < kSftEntry; ++k) m.wr8(a + k, 0);
      m.wr16(a + 0x02, mode);
      m.wr16(a + 0x31, d.cur_psp_);
      uint16_t fn = ah == 0x3D ? 0x1116 : 0x112E;
      bool good = redirector_call(fn, [&] {
        m.set(Reg::ES, kSeg);
        m.set(Reg::EDI, uint16_t(a - kDosBase));
      }, out);
      if (!good) {
        for (unsigned k = 0; k < kSftEntry; ++k) m.wr8(a + k, 0);
        return fail(ax_of()), true;
      }
      m.wr16(a + 0x00, 1);
      SftEntry e;
      e.kind = SftEntry::Remote;
      e.refs = 1;
      e.mode = mode;
      e.psp = d.cur_psp_;
      e.info = m.rd16(a + 0x05);
      sft[size_t(i)] = e;
      m.wr8(jft_ptr(d.cur_psp_).linear() + uint32_t(h), uint8_t(i));
      m.set_ax(uint16_t(h));
      if (ah == 0x6C) m.set_cx(uint16_t(out.r[size_t(Reg::ECX)]));
      ok();
      return true;
    }
    default:
      return false;
  }
}

// The redirector's found entry (DOS's scratch DTA, a directory entry 21
// bytes in) and search data block into the caller's DTA, in the form of
// INT 21h AH=4Eh.
void Dos::Impl::found_to_dta() {
  uint32_t dt = dta.linear(), sdb = sda_field(SdaField::Sdb), e = sda_field(SdaField::Scratch) + 21;
  uint8_t b[21];
  m.read(sdb, b, sizeof b);
  m.write(dt, b, sizeof b);
  char n[11];
  m.read(e, n, 11);
  std::string name = HostFolder::from_fcb_name(std::string(n, 11));
  uint8_t attr = m.rd8(e + 0x0B);
  if (attr & 0x08) {  // a volume label keeps its blanks inside, as eleven characters
    std::string l(n, 11);
    while (!l.empty() && (l.back() == ' ' || l.back() == 0)) l.pop_back();
    if (l.size() > 8) l = l.substr(0, 8) + "." + l.substr(8);
    name = l;
  }
  m.wr8(dt + 0x15, attr);
  m.wr16(dt + 0x16, m.rd16(e + 0x16));
  m.wr16(dt + 0x18, m.rd16(e + 0x18));
  m.wr32(dt + 0x1A, m.rd32(e + 0x1C));
  char out[13] = {};
  for (size_t k = 0; k < name.size() && k < 12; ++k) out[k] = name[k];
  m.write(dt + 0x1E, out, 13);
}

bool Dos::Impl::redirect21() {
  uint8_t ah = m.ah(), al = m.al();
  switch (ah) {
    case 0x5D:
      if (al != 0x06) return false;
      m.set(Reg::DS, kSeg);
      m.set(Reg::ESI, sda());
      m.set_cx(kSdaBytes);
      m.set_dx(0x0C);
      ok();
      return true;
    case 0x3B: case 0x3C: case 0x3D: case 0x41: case 0x43: case 0x4E: case 0x56: case 0x39: case 0x3A:
    case 0x5B: case 0x6C:
      return redirect_path(ah);
    case 0x4F: {
      uint32_t dt = dta.linear();
      if (!(m.rd8(dt) & 0x80)) return false;
      uint8_t b[21];
      m.read(dt, b, sizeof b);
      m.write(sda_field(SdaField::Sdb), b, sizeof b);
      set_sda_dta(kSeg, uint16_t(sda_field(SdaField::Scratch) - kDosBase));
      Regs out;
      if (!redirector_call(0x111C, nullptr, out)) return fail(uint16_t(out.r[size_t(Reg::EAX)])), true;
      found_to_dta();
      m.set_ax(0);
      ok();
      return true;
    }
    case 0x36: {
      int drive = m.dl() == 0 ? 2 : m.dl() - 1;
      if (!network_drive(drive)) return false;
      Regs out;
      uint32_t e = cds_entry(unsigned(drive));
      if (!redirector_call(0x110C, [&] {
            m.set(Reg::ES, kSeg);
            m.set(Reg::EDI, uint16_t(e - kDosBase));
          }, out)) {
        m.set_ax(0xFFFF);
        return true;
      }
      m.set_ax(uint16_t(out.r[size_t(Reg::EAX)]) & 0xFF);
      m.set_bx(uint16_t(out.r[size_t(Reg::EDX)]));
      m.set_cx(uint16_t(out.r[size_t(Reg::ECX)]));
      m.set_dx(uint16_t(out.r[size_t(Reg::EBX)]));
      return true;
    }
    case 0x47: {
      int drive = m.dl() == 0 ? 2 : m.dl() - 1;
      if (!network_drive(drive)) return false;
      uint32_t e = cds_entry(unsigned(drive));
      std::string cur = m.read_asciiz(e, 67);
      uint16_t root = m.rd16(e + 0x4F);
      std::string s = root < cur.size() ? cur.substr(root) : "";
      if (!s.empty() && s[0] == '\\') s.erase(0, 1);
      uint32_t a = lin(Reg::DS, Reg::ESI);
      m.write(a, s.c_str(), s.size() + 1);
      m.set_ax(0x0100);
      ok();
      return true;
    }
    case 0x3F: case 0x40: case 0x42: case 0x44: {
      int i = handle_sft(m.bx());
      if (i < 0 || sft[size_t(i)].kind != SftEntry::Remote) return false;
      if (ah == 0x44 && al != 0x00) return false;
      uint32_t a = sft_address(i);
      Regs out;
      auto sft_regs = [&] {
        m.set(Reg::ES, kSeg);
        m.set(Reg::EDI, uint16_t(a - kDosBase));
      };
      if (ah == 0x40) return fail(doserr::kAccessDenied), true;
      if (ah == 0x44) {
        m.set_dx(m.rd16(a + 0x05));
        m.set_ax(m.rd16(a + 0x05));
        ok();
        return true;
      }
      if (ah == 0x3F) {
        uint16_t count = m.cx();
        set_sda_dta(uint16_t(m.get(Reg::DS)), m.dx());
        if (!redirector_call(0x1108, [&] {
              sft_regs();
              m.set_cx(count);
            }, out))
          return fail(uint16_t(out.r[size_t(Reg::EAX)])), true;
        m.set_ax(uint16_t(out.r[size_t(Reg::ECX)]));
        ok();
        return true;
      }
      // Seek: from the start and from the position here; from the end
      // through the redirector, which knows the size.
      if (al > 2) return fail(doserr::kInvalidFunction), true;
      uint32_t off = uint32_t(m.cx()) << 16 | m.dx(), pos;
      if (al == 0) {
        pos = off;
      } else if (al == 1) {
        pos = m.rd32(a + 0x15) + off;
      } else {
        uint16_t cx = m.cx(), dx = m.dx();
        if (!redirector_call(0x1121, [&] {
              sft_regs();
              m.set_cx(cx);
              m.set_dx(dx);
            }, out))
          return fail(uint16_t(out.r[size_t(Reg::EAX)])), true;
        pos = uint32_t(uint16_t(out.r[size_t(Reg::EDX)])) << 16 | uint16_t(out.r[size_t(Reg::EAX)]);
      }
      m.wr32(a + 0x15, pos);
      m.set_ax(uint16_t(pos));
      m.set_dx(uint16_t(pos >> 16));
      ok();
      return true;
    }
    default:
      return false;
  }
}

// Close of a remote SFT entry: the redirector is told every time (it counts
// the handles down in the entry); the entry is free once none is left.
void Dos::Impl::remote_close(int i) {
  uint32_t a = sft_address(i);
  Regs out;
  redirector_call(0x1106, [&] {
    m.set(Reg::ES, kSeg);
    m.set(Reg::EDI, uint16_t(a - kDosBase));
  }, out);
  SftEntry& e = sft[size_t(i)];
  if (--e.refs > 0) return;
  e = SftEntry{};
  for (unsigned k = 0; k < kSftEntry; ++k) m.wr8(a + k, 0);
}

bool Dos::Impl::any_network_drive() const {
  for (unsigned i = 0; i < ndrives; ++i)
    if (network_drive(int(i))) return true;
  return false;
}

void Dos::Impl::process_end_hook() {
  if (!any_network_drive()) return;
  Regs out;
  redirector_call(0x1122, nullptr, out);
}

}  // namespace vpc
