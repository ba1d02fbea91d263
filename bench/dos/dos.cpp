// The DOS stand-in: its data in low memory, its devices, the shell, and
// loading the first program. The INT 21h functions live in int21.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dos_internal.h"

namespace vpc {

using namespace dosmem;

namespace {
constexpr uint32_t kDosBase = uint32_t(kSeg) << 4;
uint16_t align16(uint32_t v) { return uint16_t((v + 15) & ~15u); }
const char* const kBuiltinNames[] = {"NUL     ", "CON     ", "AUX     ", "PRN     ", "CLOCK$  "};
const uint16_t kBuiltinAttr[] = {0x8004, 0x8013, 0x8000, 0xA0C0, 0x8008};
}  // namespace

std::string Dos::UnknownCall::text() const {
  char buf[96];
  std::snprintf(buf, sizeof buf, "INT %02Xh AX=%04Xh from %04X:%04X", vec, ax, from.seg, from.off);
  return buf;
}

// ---------------------------------------------------------------------------
Dos::Impl::Impl(Dos& dd) : d(dd), m(dd.m_) {
  config = parse_config_sys(d.opt_.config_sys);
  warnings = config.warnings;
  layout();
}

Dos::Impl::~Impl() {
  for (SftEntry& e : sft)
    if (e.fd >= 0) ::close(e.fd);
}

void Dos::Impl::layout() {
  if (config.files) nfiles = config.files < 8 ? 8 : config.files;
  if (config.lastdrive) ndrives = unsigned(config.lastdrive - 'A' + 1) < 3 ? 3 : unsigned(config.lastdrive - 'A' + 1);
  cds_size = d.opt_.major >= 4 ? kCdsEntry : 0x51;
  uint32_t off = kSft + 6 + nfiles * kSftEntry;
  off = align16(off);
  cds = uint16_t(off);
  off = align16(off + ndrives * cds_size);
  requests = uint16_t(off);
  off += kRequestSlots * kRequestSlot;
  cmdline = uint16_t(off);
  off = align16(off + kCmdLineSize);
  sysinit_psp = uint16_t(kSeg + off / 16);
  off += 0x100;
  off += kStackSize;
  stack_top = uint16_t(off - 2);
  first_mcb = uint16_t(kSeg + align16(off) / 16);
  sft.resize(nfiles);
}

Dos::Impl::Regs Dos::Impl::save() const {
  Regs s;
  for (int i = 0; i < 16; ++i) s.r[size_t(i)] = m.get(Reg(i));
  return s;
}

void Dos::Impl::restore(const Regs& s) {
  for (int i = 0; i < 16; ++i) m.set(Reg(i), s.r[size_t(i)]);
}

bool Dos::Impl::guest_ok(Stop st) {
  if (st == Stop::Returned) return !stopped;
  // The machine unwinds every run up to the outermost by itself.
  stopped = true;
  last_stop = st;
  return false;
}

Stop Dos::Impl::run_task(std::function<void()> fn) {
  if (m.in_rom_service()) {
    fn();
    return stopped ? last_stop : Stop::Returned;
  }
  // From the host: run the work as a service of its own run, so that a guest
  // that stops (a fault, the budget) ends that run and nothing else.
  Regs s = save();
  task = std::move(fn);
  stopped = false;
  m.set(Reg::SS, kSeg);
  m.set(Reg::ESP, stack_top);
  m.set(Reg::EFLAGS, 0x0202);
  m.jump(task_trap);
  Stop st = m.run();
  restore(s);
  task = nullptr;
  stopped = false;
  return st == Stop::Requested ? Stop::Returned : st;
}

void Dos::Impl::fail(uint16_t err) {
  m.set_ax(err);
  m.set_cf(true);
}

void Dos::Impl::ok() { m.set_cf(false); }

void Dos::Impl::unknown(uint8_t vec) {
  UnknownCall u;
  u.vec = vec;
  u.ax = m.ax();
  uint32_t sp = linear(uint16_t(m.get(Reg::SS)), uint16_t(m.get(Reg::ESP)));
  u.from = {m.rd16(sp + 2), m.rd16(sp)};
  d.unknown_.push_back(u);
  fail(doserr::kInvalidFunction);
}

void Dos::Impl::install_devices() {
  // Each built-in device's strategy and interrupt entries are a JMP FAR in
  // DOS's segment to a ROM entry, since a header names its entries by offset.
  for (size_t i = 0; i < size_t(Builtin::Count); ++i) {
    Far strat = m.add_far_entry([this, i] {
      builtin_req[i] = {uint16_t(m.get(Reg::ES)), m.bx()};
    });
    Far intr = m.add_far_entry([this, i] { builtin_request(Builtin(i)); });
    uint16_t code = uint16_t(kDevCode + i * 10);
    uint8_t jmp[10] = {0xEA, uint8_t(strat.off), uint8_t(strat.off >> 8), uint8_t(strat.seg), uint8_t(strat.seg >> 8),
                       0xEA, uint8_t(intr.off),  uint8_t(intr.off >> 8),  uint8_t(intr.seg),  uint8_t(intr.seg >> 8)};
    m.write(kDosBase + code, jmp, sizeof jmp);
    uint16_t hdr = i == 0 ? uint16_t(kLol + 0x22) : uint16_t(kDevHeaders + (i - 1) * 0x12);
    builtin_hdr[i] = {kSeg, hdr};
    uint32_t a = kDosBase + hdr;
    bool last = i + 1 == size_t(Builtin::Count);
    uint16_t next = last ? 0xFFFF : uint16_t(kDevHeaders + i * 0x12);
    m.wr16(a, next);
    m.wr16(a + 2, last ? 0xFFFF : kSeg);
    m.wr16(a + 4, kBuiltinAttr[i]);
    m.wr16(a + 6, code);
    m.wr16(a + 8, uint16_t(code + 5));
    m.write(a + 10, kBuiltinNames[i], 8);
  }
}

void Dos::Impl::write_lol() {
  uint32_t l = kDosBase + kLol;
  m.wr16(kDosBase + kFirstMcbWord, first_mcb);
  m.wr32(l + 0x00, 0xFFFFFFFF);                             // no DPBs: C: is a host folder
  m.wr16(l + 0x04, kSft);
  m.wr16(l + 0x06, kSeg);
  m.wr16(l + 0x08, builtin_hdr[size_t(Builtin::Clock)].off);
  m.wr16(l + 0x0A, kSeg);
  m.wr16(l + 0x0C, builtin_hdr[size_t(Builtin::Con)].off);
  m.wr16(l + 0x0E, kSeg);
  m.wr16(l + 0x10, 512);                                    // largest sector
  m.wr32(l + 0x12, 0xFFFFFFFF);                             // no disk buffers
  m.wr16(l + 0x16, cds);
  m.wr16(l + 0x18, kSeg);
  m.wr32(l + 0x1A, 0xFFFFFFFF);                             // no FCB table
  m.wr16(l + 0x1E, 0);
  m.wr8(l + 0x20, 3);                                       // block devices: A:, B:, C:
  m.wr8(l + 0x21, uint8_t(ndrives));
  m.wr8(l + 0x34, 0);                                       // no JOINed drives
  m.wr16(l + 0x3F, 20);                                     // BUFFERS
  m.wr8(l + 0x43, 3);                                       // booted from C:
  m.wr8(l + 0x44, 1);                                       // 386 or later
  // SFT header: one block of nfiles entries.
  m.wr32(kDosBase + kSft, 0xFFFFFFFF);
  m.wr16(kDosBase + kSft + 4, uint16_t(nfiles));
}

void Dos::Impl::write_cds() {
  for (unsigned i = 0; i < ndrives; ++i) {
    uint32_t a = kDosBase + cds + i * cds_size;
    if (m.rd16(a + 0x43) & 0x8000) continue;  // a network drive's entry is its redirector's
    for (unsigned j = 0; j < cds_size; ++j) m.wr8(a + j, 0);
    std::string path = std::string(1, char('A' + i)) + ":\\";
    if (i == 2)
      for (size_t k = 0; k < d.cwd_.size(); ++k) path += (k ? "\\" : "") + d.cwd_[k];
    m.write(a, path.data(), path.size() < 66 ? path.size() : 66);
    m.wr16(a + 0x43, i <= 2 ? 0x4000 : 0);  // A:, B: (no medium) and C: are physical drives
    m.wr16(a + 0x49, 0xFFFF);
    m.wr32(a + 0x4B, 0xFFFFFFFF);
    m.wr16(a + 0x4F, 2);
  }
}

// The environment strings (up to and including the closing empty string).
std::string Dos::Impl::env_strings(uint16_t env_seg) const {
  std::string s;
  uint32_t a = uint32_t(env_seg) << 4;
  for (uint32_t i = 0; i < 0x8000; ++i) {
    char c = char(m.rd8(a + i));
    s += c;
    if (c == 0 && (s.size() == 1 || s[s.size() - 2] == 0)) break;
  }
  return s;
}

// An environment block: `strings` (ending in an empty string), then for a
// program the word 1 and its full path.
uint16_t Dos::Impl::make_env(const std::string& strings, const std::string& program, uint16_t owner) {
  std::string env = strings;
  if (!program.empty()) {
    env += std::string("\x01\x00", 2);
    env += program;
    env += '\0';
  }
  uint16_t paras = uint16_t((env.size() + 15) / 16);
  McbChain::Result r = d.chain_->allocate(paras, owner, strategy);
  if (r.error) return 0;
  m.write(uint32_t(r.value) << 4, env.data(), env.size());
  for (size_t i = env.size(); i < size_t(paras) * 16; ++i) m.wr8((uint32_t(r.value) << 4) + uint32_t(i), 0);
  return r.value;
}

namespace {

// Fills an FCB (drive byte and 11-byte name) from one command-line word, the
// way the loader prepares PSP:5Ch and PSP:6Ch.
void fill_fcb(Machine& m, uint32_t a, const std::string& word) {
  m.wr8(a, 0);
  for (unsigned i = 1; i < 12; ++i) m.wr8(a + i, ' ');
  for (unsigned i = 12; i < 16; ++i) m.wr8(a + i, 0);
  std::string w = word;
  if (w.size() >= 2 && w[1] == ':') {
    char c = char(w[0] & ~0x20);
    if (c >= 'A' && c <= 'Z') m.wr8(a, uint8_t(c - 'A' + 1));
    w = w.substr(2);
  }
  if (w.empty() || w[0] == '/') return;
  size_t slash = w.find_last_of("\\/");
  if (slash != std::string::npos) return;  // a path: the FCB stays blank
  std::string f = HostFolder::fcb_name(w);
  for (unsigned i = 0; i < 11; ++i) m.wr8(a + 1 + i, uint8_t(f[i]));
}

}  // namespace

void Dos::Impl::build_psp(uint16_t psp, uint16_t mem_top, uint16_t parent, uint16_t env, Far terminate,
                          const std::string& args, const std::array<uint8_t, 20>* jft) {
  uint32_t p = uint32_t(psp) << 4;
  for (unsigned i = 0; i < 0x100; ++i) m.wr8(p + i, 0);
  m.wr8(p + 0x00, 0xCD);  // INT 20h
  m.wr8(p + 0x01, 0x20);
  m.wr16(p + 0x02, mem_top);
  m.wr16(p + 0x0A, terminate.off);
  m.wr16(p + 0x0C, terminate.seg);
  Far v23 = m.vector(0x23), v24 = m.vector(0x24);
  m.wr16(p + 0x0E, v23.off);
  m.wr16(p + 0x10, v23.seg);
  m.wr16(p + 0x12, v24.off);
  m.wr16(p + 0x14, v24.seg);
  m.wr16(p + 0x16, parent);
  for (unsigned i = 0; i < 20; ++i) m.wr8(p + 0x18 + i, jft ? (*jft)[i] : 0xFF);
  m.wr16(p + 0x2C, env);
  m.wr16(p + 0x32, 20);
  m.wr16(p + 0x34, 0x18);
  m.wr16(p + 0x36, psp);
  m.wr32(p + 0x38, 0xFFFFFFFF);
  if (d.opt_.major >= 5) {
    m.wr8(p + 0x40, d.opt_.major);
    m.wr8(p + 0x41, d.opt_.minor);
  }
  m.wr8(p + 0x50, 0xCD);  // INT 21h, RETF
  m.wr8(p + 0x51, 0x21);
  m.wr8(p + 0x52, 0xCB);
  // The command tail, and the first two words parsed into FCBs.
  std::string tail = args.empty() ? std::string() : " " + args;
  if (tail.size() > 126) tail.resize(126);
  m.wr8(p + 0x80, uint8_t(tail.size()));
  m.write(p + 0x81, tail.data(), tail.size());
  m.wr8(p + 0x81 + uint32_t(tail.size()), 0x0D);
  std::vector<std::string> words;
  std::string w;
  for (char c : args) {
    if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  fill_fcb(m, p + 0x5C, words.size() > 0 ? words[0] : "");
  fill_fcb(m, p + 0x6C, words.size() > 1 ? words[1] : "");
}

void Dos::Impl::create_shell() {
  // The shell stands in for the command interpreter: the parent of every
  // program load() starts, with the environment programs inherit.
  McbChain::Result r = d.chain_->allocate(0x10, McbChain::kOwnerDos, 0);
  if (r.error) {
    warnings.push_back("no memory for the shell");
    return;
  }
  uint16_t shell = r.value;
  d.chain_->set_owner(shell, shell);
  if (d.opt_.major >= 4) d.chain_->set_name(shell, "COMMAND");
  std::string strings = std::string("COMSPEC=C:\\COMMAND.COM") + '\0' + "PATH=C:\\" + '\0' + '\0';
  uint16_t env = make_env(strings, "", shell);
  std::array<uint8_t, 20> jft;
  jft.fill(0xFF);
  jft[0] = uint8_t(stdin_sft >= 0 ? stdin_sft : 0);
  jft[1] = uint8_t(redirect_sft >= 0 ? redirect_sft : 0);
  jft[2] = 0;
  jft[3] = 1;
  jft[4] = 2;
  sft[0].refs += 3;
  sft[1].refs += 1;
  sft[2].refs += 1;
  if (redirect_sft >= 0) {
    sft[0].refs -= 1;
    sft[size_t(redirect_sft)].refs += 1;
  }
  if (stdin_sft >= 0) {
    sft[0].refs -= 1;
    sft[size_t(stdin_sft)].refs += 1;
  }
  build_psp(shell, d.opt_.mem_top, shell, env, return_trap, "", &jft);
  // A program's exit restores SS:SP from its parent's PSP: for the shell that is DOS's stack.
  m.wr16((uint32_t(shell) << 4) + 0x2E, stack_top);
  m.wr16((uint32_t(shell) << 4) + 0x30, kSeg);
  d.shell_psp_ = shell;
  d.cur_psp_ = shell;
  dta = {shell, 0x80};
  for (int i = 0; i < 3; ++i) sync_sft(i);
  if (redirect_sft >= 0) sync_sft(redirect_sft);
  if (stdin_sft >= 0) sync_sft(stdin_sft);
}

// ---------------------------------------------------------------------------
Dos::Dos(Machine& m, Options opt) : m_(m), opt_(std::move(opt)), mem_(m) {
  impl_ = std::make_unique<Impl>(*this);
  Impl& I = *impl_;
  if (!opt_.host_dir.empty()) folder_ = std::make_unique<HostFolder>(opt_.host_dir);
  chain_ = std::make_unique<McbChain>(mem_, I.first_mcb, opt_.mem_top);
  // DOS's data area starts out clean.
  for (uint32_t a = kDosBase; a < (uint32_t(I.first_mcb) << 4); ++a) m.wr8(a, 0);
  chain_->format();
  if (opt_.umb_end > opt_.umb_first && opt_.umb_first >= opt_.mem_top) {
    upper_ = std::make_unique<McbChain>(mem_, opt_.umb_first, opt_.umb_end);
    upper_->format();
  }
  I.install_devices();
  I.write_lol();
  I.write_cds();

  // The built-in SFT entries: CON, AUX, PRN, and the file standard output goes to.
  I.sft[0].kind = SftEntry::Con;
  I.sft[0].dev = I.builtin_hdr[size_t(Builtin::Con)];
  I.sft[0].info = 0x80D3;
  I.sft[0].mode = 2;
  I.sft[0].name11 = "CON        ";
  I.sft[1].kind = SftEntry::Aux;
  I.sft[1].dev = I.builtin_hdr[size_t(Builtin::Aux)];
  I.sft[1].info = 0x80C0;
  I.sft[1].mode = 2;
  I.sft[1].name11 = "AUX        ";
  I.sft[2].kind = SftEntry::Prn;
  I.sft[2].dev = I.builtin_hdr[size_t(Builtin::Prn)];
  I.sft[2].info = 0xA8C0;
  I.sft[2].mode = 1;
  I.sft[2].name11 = "PRN        ";
  // The files standard output and standard input are redirected to and from.
  auto redirect = [&](const std::string& path, bool out, int index, int& sft_index) {
    int fd = out ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
      I.warnings.push_back(std::string(out ? "cannot create " : "cannot open ") + path + ": " + std::strerror(errno));
      return false;
    }
    SftEntry& e = I.sft[size_t(index)];
    e.kind = SftEntry::File;
    e.fd = fd;
    e.mode = out ? 1 : 0;
    e.info = 0x0042;  // a file on C:, not written yet
    e.host = path;
    e.name11 = HostFolder::fcb_name(out ? "STDOUT" : "STDIN");
    sft_index = index;
    return true;
  };
  if (!opt_.stdout_file.empty()) I.stdout_ok = redirect(opt_.stdout_file, true, 3, I.redirect_sft);
  if (!opt_.stdin_file.empty()) I.stdin_ok = redirect(opt_.stdin_file, false, 4, I.stdin_sft);

  // SYSINIT's PSP, inside DOS's data: current while CONFIG.SYS is processed.
  I.return_trap = m.trap_point([this] { m_.request_stop(Stop::Exited); });
  I.task_trap = m.trap_point([this] {
    Impl& In = *impl_;
    if (In.task) In.task();
    if (!In.stopped) m_.request_stop(Stop::Requested);
  });
  m.set_vector(0x22, I.return_trap);
  // The default break handler ends the program: asked by DOS itself (a
  // Ctrl-C it noticed) it answers "end"; called directly it ends the program.
  m.set_vector(0x23, m.add_iret_entry([this] {
    if (impl_->break_answer == -1) impl_->break_answer = 2;
    else impl_->terminate(0, 1, -1);
  }));
  // Ctrl+Break: the BIOS calls INT 1Bh and then stores key 0000h; the next
  // console check takes both as a Ctrl-C.
  m.set_vector(0x1B, m.add_iret_entry([this] { impl_->break_key = true; }));
  I.break_stub = I.make_break_stub();
  m.set_vector(0x24, m.add_iret_entry([this] { m_.set_al(3); }));  // fail the call
  std::array<uint8_t, 20> jft;
  jft.fill(0xFF);
  jft[0] = jft[1] = jft[2] = 0;
  jft[3] = 1;
  jft[4] = 2;
  I.sft[0].refs = 3;
  I.sft[1].refs = 1;
  I.sft[2].refs = 1;
  I.build_psp(I.sysinit_psp, opt_.mem_top, I.sysinit_psp, 0, I.return_trap, "", &jft);
  cur_psp_ = I.sysinit_psp;
  I.dta = {I.sysinit_psp, 0x80};

  m.set_service(0x21, [this] { impl_->int21(); });
  m.set_service(0x20, [this] { impl_->int20(); });
  m.set_service(0x2F, [] {});  // nothing installed: every installation check answers AL=0
}

Dos::~Dos() = default;

void Dos::boot() {
  if (shell_psp_) return;
  for (const ConfigSys::Device& dev : impl_->config.devices) load_driver(dev.text);
  impl_->create_shell();
}

const Dos::DriverLoad& Dos::load_driver(const std::string& text) {
  DriverLoad r;
  Stop st = impl_->run_task([&] { r = impl_->load_driver(text); });
  if (st != Stop::Returned && r.error.empty()) {
    r.error = r.path + ": INIT did not return";
    if (st == Stop::Fault || st == Stop::Budget || st == Stop::Halted) r.error += ": " + m_.fault_report();
  }
  drivers_.push_back(r);
  return drivers_.back();
}

std::array<Far, 256> Dos::vectors() const {
  std::array<Far, 256> v;
  for (unsigned i = 0; i < 256; ++i) v[i] = m_.vector(uint8_t(i));
  return v;
}

const std::vector<std::string>& Dos::warnings() const { return impl_->warnings; }
bool Dos::stdout_ok() const { return impl_->stdout_ok; }
bool Dos::stdin_ok() const { return impl_->stdin_ok; }

Far Dos::list_of_lists() const { return {kSeg, kLol}; }

std::vector<std::pair<std::string, Far>> Dos::devices() const {
  std::vector<std::pair<std::string, Far>> out;
  Far h{kSeg, uint16_t(kLol + 0x22)};
  for (int n = 0; n < 256 && h.off != 0xFFFF; ++n) {
    uint32_t a = h.linear();
    char name[9] = {};
    m_.read(a + 10, name, 8);
    if (m_.rd16(a + 4) & 0x8000) out.emplace_back(std::string(name), h);
    h = {m_.rd16(a + 2), m_.rd16(a)};
  }
  return out;
}

Far Dos::find_device(std::string_view name) const { return impl_->device_for(name); }

bool Dos::program_running() const { return impl_->top_psp != 0 && !ended_; }

void Dos::abort_program() {
  Impl& I = *impl_;
  if (!program_running()) return;
  // End every process down to the shell, as if each had terminated.
  for (int guard = 0; guard < 64 && cur_psp_ != shell_psp_ && cur_psp_ != I.sysinit_psp; ++guard) {
    uint16_t psp = cur_psp_;
    uint16_t parent = m_.rd16((uint32_t(psp) << 4) + 0x16);
    I.end_process(psp, false, -1);
    cur_psp_ = parent == psp ? shell_psp_ : parent;
  }
  cur_psp_ = shell_psp_;
  I.dta = {shell_psp_, 0x80};
  ended_ = true;
  I.dos_stack_users = 0;
  I.request_depth = 0;
  I.execs.clear();
}

Dos::LoadResult Dos::load_file(const std::string& dos_path, const std::string& args) {
  LoadResult lr;
  if (!folder_) {
    lr.error = doserr::kPathNotFound;
    lr.message = "no host folder is drive C:";
    return lr;
  }
  HostFolder::Resolved r = folder_->resolve(dos_path, cwd_);
  if (r.error || !r.exists || r.dir) {
    lr.error = r.error ? r.error : doserr::kFileNotFound;
    lr.message = dos_path + ": no such program on drive C:";
    return lr;
  }
  FILE* f = std::fopen(r.host.c_str(), "rb");
  if (!f) {
    lr.error = doserr::kAccessDenied;
    lr.message = r.host + ": " + std::strerror(errno);
    return lr;
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return load(bytes, r.dos(), args);
}

Dos::LoadResult Dos::load(const std::vector<uint8_t>& file, const std::string& dos_path, const std::string& args) {
  Impl& I = *impl_;
  LoadResult lr;
  if (shell_psp_ == 0) boot();
  if (program_running()) abort_program();
  I.stopped = false;
  I.execs.clear();
  ProgramImage img;
  std::string why = parse_program(file, img);
  if (!why.empty()) {
    lr.error = doserr::kBadFormat;
    lr.message = dos_path + ": " + why;
    return lr;
  }
  uint16_t parent = shell_psp_;
  uint16_t parent_env = m_.rd16((uint32_t(parent) << 4) + 0x2C);
  std::string strings = parent_env ? I.env_strings(parent_env) : std::string(2, '\0');
  PlacedProgram placed;
  uint16_t psp = 0;
  lr.error = I.create_process(img, dos_path, parent, strings, args, placed, psp, lr.message);
  if (lr.error) return lr;
  I.enter_program(placed, psp);
  cur_psp_ = psp;
  I.top_psp = psp;
  I.dta = {psp, 0x80};
  I.pending_scan = -1;
  I.line.clear();
  I.line_pos = 0;
  ended_ = false;
  lr.psp = psp;
  return lr;
}

}  // namespace vpc

namespace vpc {
bool Dos::upper_linked() const { return impl_->umb_linked; }
}  // namespace vpc
