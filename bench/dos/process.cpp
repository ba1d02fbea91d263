// Processes: creating one for a program (environment, memory, PSP, the
// image in place), the registers it starts with, and its end (INT 20h and
// the INT 21h termination functions), with the INT 21h PSP functions.
#include <cstdio>

#include "dos_internal.h"

namespace vpc {

// Creates a process for a parsed program: its environment (`strings`, then
// its path), its memory block, its PSP (parent, handles inherited from the
// parent, command tail `args`) and the image in place. Returns 0 or the DOS
// error, with `message` saying why.
uint16_t Dos::Impl::create_process(const ProgramImage& img, const std::string& dos_path, uint16_t parent,
                                   const std::string& strings, const std::string& args, PlacedProgram& placed,
                                   uint16_t& psp_out, std::string& message) {
  McbChain& chain = *d.chain_;
  uint16_t env = make_env(strings, dos_path, parent);
  if (!env) {
    message = dos_path + ": no memory for the environment";
    return doserr::kInsufficientMemory;
  }
  uint32_t want = img.max_paras() > 0xFFFF ? 0xFFFF : img.max_paras();
  McbChain::Result r = chain.allocate(img.load_high() ? 0xFFFF : uint16_t(want), parent, 0);
  if (r.error == doserr::kInsufficientMemory && r.value >= img.min_paras())
    r = chain.allocate(r.value, parent, 0);
  if (r.error) {
    chain.release(env);
    char buf[128];
    std::snprintf(buf, sizeof buf, ": not enough memory (needs %u paragraphs, %u free)", img.min_paras(),
                  chain.largest_free());
    message = dos_path + buf;
    return r.error;
  }
  uint16_t psp = r.value;
  uint16_t paras = 0;
  for (const Mcb& b : chain.walk())
    if (b.data() == psp) paras = b.size;
  placed = build_program(img, psp, paras);
  if (!placed.error.empty()) {
    chain.release(psp);
    chain.release(env);
    message = dos_path + ": " + placed.error;
    return doserr::kInsufficientMemory;
  }
  chain.set_owner(psp, psp);
  chain.set_owner(env, psp);
  if (d.opt_.major >= 4) {
    std::string base = dos_path.substr(dos_path.find_last_of("\\:/") + 1);
    base = base.substr(0, base.find('.'));
    chain.set_name(psp, base.substr(0, 8));
  }
  // The program inherits its parent's handles, except those opened as not inheritable.
  std::array<uint8_t, 20> jft;
  uint32_t pj = Far(jft_ptr(parent)).linear();
  int pn = jft_size(parent);
  for (unsigned i = 0; i < 20; ++i) {
    uint8_t s = int(i) < pn ? m.rd8(pj + i) : 0xFF;
    if (s != 0xFF && (s >= sft.size() || sft[s].refs == 0 || (sft[s].mode & 0x80))) s = 0xFF;
    jft[i] = s;
    if (s != 0xFF) ++sft[s].refs;
  }
  build_psp(psp, uint16_t(psp + paras), parent, env, return_trap, args, &jft);
  for (unsigned i = 0; i < 20; ++i)
    if (jft[i] != 0xFF) sync_sft(jft[i]);
  m.write(placed.load_linear, placed.bytes.data(), placed.bytes.size());
  if (placed.push_zero) m.wr16(linear(placed.ss, placed.sp), 0);
  psp_out = psp;
  return 0;
}

// Registers as DOS leaves them at a program's entry.
void Dos::Impl::enter_program(const PlacedProgram& placed, uint16_t psp) {
  m.set(Reg::EAX, 0);
  m.set(Reg::EBX, 0);
  m.set(Reg::ECX, 0x00FF);
  m.set(Reg::EDX, psp);
  m.set(Reg::ESI, placed.ip);
  m.set(Reg::EDI, placed.sp);
  m.set(Reg::EBP, 0x091C);
  m.set(Reg::DS, psp);
  m.set(Reg::ES, psp);
  m.set(Reg::FS, 0);
  m.set(Reg::GS, 0);
  m.set(Reg::SS, placed.ss);
  m.set(Reg::ESP, placed.sp);
  m.set(Reg::EFLAGS, 0x0202);
  m.jump({placed.cs, placed.ip});
}

// ---- termination ----

// Process end: vectors back from the PSP, memory and handles released (unless
// the program stays resident), the parent current again.
void Dos::Impl::end_process(uint16_t psp, bool keep, int keep_paras) {
  process_end_hook();
  uint32_t p = uint32_t(psp) << 4;
  m.set_vector(0x22, {m.rd16(p + 0x0C), m.rd16(p + 0x0A)});
  m.set_vector(0x23, {m.rd16(p + 0x10), m.rd16(p + 0x0E)});
  m.set_vector(0x24, {m.rd16(p + 0x14), m.rd16(p + 0x12)});
  if (keep) {
    uint16_t paras = uint16_t(keep_paras < 6 ? 6 : keep_paras);
    d.chain_->resize(psp, paras);
  } else {
    close_handles(psp);
    d.chain_->release_owned_by(psp);
    if (d.upper_) d.upper_->release_owned_by(psp);
  }
}

void Dos::Impl::terminate(uint8_t code, uint8_t type, int keep_paras) {
  uint16_t psp = d.cur_psp_;
  if (psp == d.shell_psp_ || psp == sysinit_psp || psp == 0) {
    // Nothing to end: a driver's INIT or the shell itself asked to exit.
    unknown(0x21);
    return;
  }
  uint32_t p = uint32_t(psp) << 4;
  Far ret{m.rd16(p + 0x0C), m.rd16(p + 0x0A)};
  uint16_t parent = m.rd16(p + 0x16);
  if (parent == psp || parent == 0) parent = d.shell_psp_;
  end_process(psp, type == 3, keep_paras);
  d.exit_code_ = code;
  d.exit_type_ = type;
  d.cur_psp_ = parent;
  dta = {parent, 0x80};
  uint32_t pp = uint32_t(parent) << 4;
  if (!exec_return(psp)) m.set(Reg::EFLAGS, 0x0202);
  m.set(Reg::SS, m.rd16(pp + 0x30));
  m.set(Reg::ESP, m.rd16(pp + 0x2E));
  // The top program ends, from its own PSP or from a copy of it that it
  // made current (a resident program that moved into upper memory).
  if (parent == d.shell_psp_) d.ended_ = true;
  m.jump(ret);
}

void Dos::Impl::int20() {
  stopped = false;
  terminate(0, 0, -1);
}

void Dos::Impl::end_program() { terminate(0, 0, -1); }             // AH=00h
void Dos::Impl::exit_program() { terminate(m.al(), 0, -1); }       // AH=4Ch
void Dos::Impl::keep_program() { terminate(m.al(), 3, m.dx()); }   // AH=31h: stay resident

void Dos::Impl::exit_code() {  // AH=4Dh
  m.set_ax(d.exit_code_ < 0 ? 0 : uint16_t(d.exit_type_ << 8 | d.exit_code_));
  ok();
}

void Dos::Impl::set_psp() { d.cur_psp_ = m.bx(); }   // AH=50h
void Dos::Impl::get_psp() { m.set_bx(d.cur_psp_); }  // AH=51h, AH=62h

}  // namespace vpc
