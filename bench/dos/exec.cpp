// INT 21h AH=4Bh (load and run a child program, load only, load an
// overlay), the Ctrl-C check and INT 23h, and the critical-error call INT 24h.
//
// A child runs as ordinary guest code: EXEC points the CPU at the child's
// entry and returns to no one; the parent's INT 21h frame, its registers
// and its DTA wait in an ExecFrame until the child terminates, when DOS
// resumes the parent after its INT 21h (PSP:000Ah of the child) on the
// stack saved in the parent's PSP at 2Eh.
#include <cstdio>

#include "dos_internal.h"

namespace vpc {

using namespace dosmem;

int Dos::Impl::path_drive(const std::string& path) const {
  if (path.size() >= 2 && path[1] == ':') {
    char c = char(path[0] & ~0x20);
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
  }
  return 2;  // the current drive is always C:
}

void Dos::Impl::exec() {
  uint8_t fn = m.al();
  if (fn != 0x00 && fn != 0x01 && fn != 0x03) return fail(doserr::kInvalidFunction);
  std::string path = asciiz(Reg::DS, Reg::EDX);
  int drive = path_drive(path);
  if (drive == 0 || drive == 1) {
    uint16_t err = critical_error(uint8_t(drive), false, 0x18);
    if (aborted) return;
    return fail(err ? err : doserr::kFileNotFound);
  }
  if (!d.folder_) return fail(doserr::kPathNotFound);
  HostFolder::Resolved r = d.folder_->resolve(path, d.cwd_);
  if (r.error) return fail(r.error);
  if (!r.exists || r.dir) return fail(doserr::kFileNotFound);
  std::vector<uint8_t> file;
  if (FILE* f = std::fopen(r.host.c_str(), "rb")) {
    uint8_t buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + n);
    std::fclose(f);
  } else {
    return fail(doserr::kAccessDenied);
  }
  ProgramImage img;
  if (!parse_program(file, img).empty()) return fail(doserr::kBadFormat);
  uint32_t pb = lin(Reg::ES, Reg::EBX);

  if (fn == 0x03) {
    // An overlay: the image at the given segment, relocated by the given
    // factor; no PSP, no memory of its own.
    uint16_t seg = m.rd16(pb), factor = m.rd16(pb + 2);
    std::vector<uint8_t> bytes = img.module;
    for (const Far& rel : img.relocs) {
      uint32_t o = rel.linear();
      if (o + 1 >= bytes.size()) continue;
      uint16_t w = uint16_t(bytes[o] | bytes[o + 1] << 8);
      w = uint16_t(w + factor);
      bytes[o] = uint8_t(w);
      bytes[o + 1] = uint8_t(w >> 8);
    }
    m.write(uint32_t(seg) << 4, bytes.data(), bytes.size());
    return ok();
  }

  uint16_t parent = d.cur_psp_;
  uint16_t env_seg = m.rd16(pb);
  if (env_seg == 0) env_seg = m.rd16((uint32_t(parent) << 4) + 0x2C);
  std::string strings = env_seg ? env_strings(env_seg) : std::string(2, '\0');
  PlacedProgram placed;
  uint16_t psp = 0;
  std::string why;
  uint16_t err = create_process(img, r.dos(), parent, strings, "", placed, psp, why);
  if (err) return fail(err);
  uint32_t cp = uint32_t(psp) << 4;
  // The command tail and the two FCBs as the parameter block gives them.
  Far tail{m.rd16(pb + 4), m.rd16(pb + 2)};
  uint8_t n = m.rd8(tail.linear());
  if (n > 126) n = 126;
  m.wr8(cp + 0x80, n);
  for (uint8_t i = 0; i < n; ++i) m.wr8(cp + 0x81 + i, m.rd8(tail.linear() + 1 + i));
  m.wr8(cp + 0x81 + n, 0x0D);
  for (unsigned k = 0; k < 2; ++k) {
    Far fcb{m.rd16(pb + 8 + 4 * k), m.rd16(pb + 6 + 4 * k)};
    for (unsigned i = 0; i < 12; ++i) m.wr8(cp + 0x5C + 0x10 * k + i, m.rd8(fcb.linear() + i));
  }

  // The parent waits in this INT 21h: its frame, registers and DTA are kept
  // for the child's end, its stack is recorded in its PSP, and the child's
  // terminate address (INT 22h) is the parent's return address.
  uint32_t frame = lin(Reg::SS, Reg::ESP);
  Far ret{m.rd16(frame + 2), m.rd16(frame)};
  ExecFrame f;
  f.child = psp;
  f.parent = parent;
  f.regs = save();
  f.regs.r[size_t(Reg::ESP)] = uint16_t(m.get(Reg::ESP) + 6);
  f.flags = m.rd16(frame + 4);
  f.dta = dta;
  execs.push_back(f);
  uint32_t pp = uint32_t(parent) << 4;
  m.wr16(pp + 0x2E, uint16_t(m.get(Reg::ESP) + 6));
  m.wr16(pp + 0x30, uint16_t(m.get(Reg::SS)));
  m.wr16(cp + 0x0A, ret.off);
  m.wr16(cp + 0x0C, ret.seg);
  m.set_vector(0x22, ret);
  d.cur_psp_ = psp;
  dta = {psp, 0x80};

  if (fn == 0x01) {
    // Loaded, not started: the caller gets the child's stack (with the AX
    // it would start with on top) and entry point, and the child is the
    // current process.
    uint16_t sp = uint16_t(placed.sp - 2);
    m.wr16(linear(placed.ss, sp), 0);
    m.wr16(pb + 0x0E, sp);
    m.wr16(pb + 0x10, placed.ss);
    m.wr16(pb + 0x12, placed.ip);
    m.wr16(pb + 0x14, placed.cs);
    return ok();
  }
  enter_program(placed, psp);
}

// The child `psp` ended: when a parent waits for it in EXEC, its registers
// and DTA come back and its flags (carry clear) are the ones it returns with.
bool Dos::Impl::exec_return(uint16_t psp) {
  // A child loaded with AX=4B01h and never started cannot return to a
  // parent that has ended.
  while (!execs.empty() && execs.back().parent == psp) execs.pop_back();
  if (execs.empty() || execs.back().child != psp) return false;
  ExecFrame f = execs.back();
  execs.pop_back();
  restore(f.regs);
  m.set(Reg::EFLAGS, f.flags & ~flag::CF);
  dta = f.dta;
  return true;
}

// ---------------------------------------------------------------------------
bool Dos::Impl::check_break() {
  if (break_hit) return true;
  uint16_t k;
  if (break_key) {
    break_key = false;
    if (key_peek() == 0 && !key_wait(k)) return false;  // the 0000h key Ctrl+Break stored
    break_hit = true;
    return true;
  }
  int next = key_peek();
  if (next < 0 || (next & 0xFF) != 0x03) return false;
  if (!key_wait(k)) return false;
  break_hit = true;
  return true;
}

// The stub DOS calls INT 23h through: INT 23h, then a trap that tells an
// IRET (or RETF 2: go on) from a RETF (the flags word left on the stack:
// carry set ends the program) and returns to the host.
Far Dos::Impl::make_break_stub() {
  Far trap = m.trap_point([this] {
    uint16_t sp = uint16_t(m.get(Reg::ESP));
    int ans = break_answer;
    if (sp == uint16_t(break_sp - 2)) {
      bool carry = (m.get(Reg::EFLAGS) & flag::CF) != 0;
      m.pop16();
      if (ans < 0) ans = carry ? 2 : 1;
    } else if (ans < 0) {
      ans = 1;
    }
    m.set(Reg::ESP, (m.get(Reg::ESP) & 0xFFFF0000u) | break_sp);
    break_answer = ans;
    uint16_t ip = m.pop16();
    uint16_t cs = m.pop16();
    m.jump({cs, ip});
  });
  uint8_t code[] = {0xCD, 0x23, 0xEA, uint8_t(trap.off), uint8_t(trap.off >> 8), uint8_t(trap.seg),
                    uint8_t(trap.seg >> 8)};
  return m.rom_code(code, sizeof code);
}

bool Dos::Impl::ctrl_c(const Regs& at_entry) {
  break_hit = false;
  pending_scan = -1;
  line.clear();
  line_pos = 0;
  stdout_write("^C\r\n");
  if (stopped) return false;
  // The handler sees the registers and the stack of the caller's INT 21h.
  restore(at_entry);
  break_sp = uint16_t(m.get(Reg::ESP) - 4);
  break_answer = -1;
  Stop st = m.call_far(break_stub);
  int ans = break_answer;
  break_answer = 0;
  if (!guest_ok(st)) return false;
  if (ans == 2) {
    terminate(0, 1, -1);
    return false;
  }
  return true;  // the call starts again, with the registers the handler left
}

// ---------------------------------------------------------------------------
uint16_t Dos::Impl::critical_error(uint8_t drive, bool write, uint8_t allowed) {
  aborted = false;
  for (;;) {
    Regs s = save();
    // AH: disk error, read or write, the answers allowed; AL the drive;
    // DI 0002h, drive not ready; BP:SI a device header.
    m.set_ah(uint8_t((write ? 0x01 : 0x00) | allowed));
    m.set_al(drive);
    m.set16(Reg::EDI, 0x0002);
    m.set(Reg::EBP, kSeg);
    m.set16(Reg::ESI, uint16_t(kLol + 0x22));
    Stop st = m.call_int(0x24);
    uint8_t a = m.al();
    restore(s);
    if (!guest_ok(st)) return doserr::kGeneralFailure;
    // An answer the call does not allow becomes the next one that is:
    // ignore and retry become fail, fail becomes abort.
    if (a == 0 && !(allowed & 0x20)) a = 3;
    if (a == 1 && !(allowed & 0x10)) a = 3;
    if (a == 3 && !(allowed & 0x08)) a = 2;
    switch (a) {
      case 0: return 0;
      case 1: continue;  // the drive is asked again
      case 3: return 0x53;  // failed on the critical-error handler's answer
      default:
        aborted = true;
        terminate(0, 2, -1);
        return 0x53;
    }
  }
}

}  // namespace vpc
