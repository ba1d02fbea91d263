// Device drivers loaded as CONFIG.SYS DEVICE= lines: the file at the next
// free paragraph, INIT for each header it holds, memory kept up to the break
// address, the headers linked into the chain after NUL.
#include <cstdio>

#include "dos_internal.h"

namespace vpc {

using namespace dosmem;

namespace {
constexpr uint32_t kDosBase = uint32_t(kSeg) << 4;

std::string hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
  return b;
}

const char* stop_name(Stop s) {
  switch (s) {
    case Stop::Budget: return "the instruction budget ran out";
    case Stop::Fault: return "a guest fault";
    case Stop::Halted: return "the CPU halted";
    case Stop::Reboot: return "a reboot";
    case Stop::Exited: return "an exit";
    default: return "a stop";
  }
}
}  // namespace

Dos::DriverLoad Dos::Impl::load_driver(const std::string& text) {
  DriverLoad r;
  r.text = text;
  size_t j = 0;
  while (j < text.size() && uint8_t(text[j]) <= ' ') ++j;
  size_t k = j;
  while (k < text.size() && uint8_t(text[k]) > ' ') ++k;
  r.path = text.substr(j, k - j);
  if (r.path.empty()) {
    r.error = "no driver file named";
    return r;
  }
  if (!d.folder_) {
    r.error = r.path + ": there is no drive C:";
    return r;
  }
  HostFolder::Resolved res = d.folder_->resolve(r.path, d.cwd_);
  if (res.error || !res.exists || res.dir) {
    r.error = r.path + ": file not found";
    return r;
  }
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(res.host.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  r.file_size = uint32_t(bytes.size());
  if (bytes.size() < 18) {
    r.error = r.path + ": too short for a device header";
    return r;
  }
  if ((bytes[0] == 'M' && bytes[1] == 'Z') || (bytes[0] == 'Z' && bytes[1] == 'M')) {
    r.error = r.path + ": an .EXE-format driver, which this DOS does not load";
    return r;
  }
  McbChain& chain = *d.chain_;
  McbChain::Result a = chain.allocate(0xFFFF, McbChain::kOwnerDos, 0);
  if (a.error == doserr::kInsufficientMemory) a = chain.allocate(a.value, McbChain::kOwnerDos, 0);
  if (a.error) {
    r.error = r.path + ": no memory";
    return r;
  }
  uint16_t seg = a.value, paras = 0;
  for (const Mcb& b : chain.walk())
    if (b.data() == seg) paras = b.size;
  if (uint32_t(paras) * 16 < bytes.size()) {
    chain.release(seg);
    r.error = r.path + ": not enough memory for the file";
    return r;
  }
  r.segment = seg;
  m.write(uint32_t(seg) << 4, bytes.data(), bytes.size());
  std::string base = res.parts.back().substr(0, res.parts.back().find('.'));
  if (d.opt_.major >= 4) chain.set_name(seg, base);

  // The headers the file holds: a chain of offsets in the load segment.
  std::vector<uint16_t> offs;
  for (uint16_t off = 0; offs.size() < 32;) {
    offs.push_back(off);
    uint16_t next = m.rd16((uint32_t(seg) << 4) + off);
    if (next == 0xFFFF || next <= off || uint32_t(next) + 18 > bytes.size()) break;
    m.wr16((uint32_t(seg) << 4) + off + 2, seg);
    off = next;
  }

  // The text after DEVICE=, ended by CR LF and a NUL so that any of the usual
  // end tests finds its end.
  std::string line = text.substr(0, kCmdLineSize - 3) + "\r\n";
  line += '\0';
  m.write(kDosBase + cmdline, line.data(), line.size());

  uint16_t top = uint16_t(seg + paras);
  uint32_t kept_end = uint32_t(seg) << 4;
  std::vector<Far> good;
  for (size_t h = 0; h < offs.size(); ++h) {
    Far hdr{seg, offs[h]};
    std::vector<uint8_t> req(0x17, 0);
    req[0] = 0x17;
    req[2] = 0x00;  // INIT
    req[0x0E] = 0;  // on entry: the end of the memory the driver may use
    req[0x0F] = 0;
    req[0x10] = uint8_t(top);
    req[0x11] = uint8_t(top >> 8);
    req[0x12] = uint8_t(cmdline);
    req[0x13] = uint8_t(cmdline >> 8);
    req[0x14] = uint8_t(kSeg);
    req[0x15] = uint8_t(kSeg >> 8);
    req[0x16] = next_drive;
    last_stop = Stop::Returned;
    uint16_t st = device_request(hdr, req);
    if (stopped) {
      r.error = r.path + ": INIT did not return (" + stop_name(last_stop) + ")";
      if (last_stop == Stop::Fault) r.error += ": " + m.fault_report();
      break;
    }
    Far brk{uint16_t(req[0x10] | req[0x11] << 8), uint16_t(req[0x0E] | req[0x0F] << 8)};
    if (h == 0) r.status = st;
    r.break_address = brk;
    std::string where = "header " + hex4(seg) + ":" + hex4(offs[h]);
    if (st & 0x8000) {
      r.messages.push_back(where + ": INIT failed with status " + hex4(st));
      continue;
    }
    if (brk.linear() <= (uint32_t(seg) << 4)) {
      r.messages.push_back(where + ": break address at the start keeps nothing");
      continue;
    }
    if (brk.linear() > (uint32_t(top) << 4)) {
      r.messages.push_back(where + ": break address " + hex4(brk.seg) + ":" + hex4(brk.off) +
                           " lies beyond the memory given");
      continue;
    }
    good.push_back(hdr);
    if (brk.linear() > kept_end) kept_end = brk.linear();
    if (!(m.rd16(hdr.linear() + 4) & 0x8000)) next_drive = uint8_t(next_drive + req[0x0D]);
  }

  uint16_t kept = uint16_t((kept_end - (uint32_t(seg) << 4) + 15) / 16);
  if (good.empty() || kept == 0 || !r.error.empty()) {
    chain.release(seg);
    r.kept_paras = 0;
    r.freed_paras = paras;
    return r;
  }
  chain.resize(seg, kept);
  chain.set_owner(seg, McbChain::kOwnerDos);
  r.kept_paras = kept;
  r.freed_paras = uint16_t(paras - kept);
  // Newest first after NUL, so that a driver can replace a device of the same name.
  Far nul{kSeg, uint16_t(kLol + 0x22)};
  Far old{m.rd16(nul.linear() + 2), m.rd16(nul.linear())};
  for (size_t g = 0; g < good.size(); ++g) {
    Far next = g + 1 < good.size() ? good[g + 1] : old;
    m.wr16(good[g].linear(), next.off);
    m.wr16(good[g].linear() + 2, next.seg);
  }
  m.wr16(nul.linear(), good[0].off);
  m.wr16(nul.linear() + 2, good[0].seg);
  r.headers = good;
  return r;
}

}  // namespace vpc
