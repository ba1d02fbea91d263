// The INT 21h entry: the Ctrl-C check, the critical error for path calls on
// a drive this DOS cannot read, and the table of functions, which hands each
// call to the file of its concern (files.cpp, exec.cpp, process.cpp,
// memory.cpp, io.cpp, system.cpp). A new function is one more line in
// kInt21Functions.
#include "dos_internal.h"

namespace vpc {

namespace {

using Impl = Dos::Impl;
using F = Int21Function;

constexpr Int21Function kInt21Functions[] = {
    {0x00, &Impl::end_program},
    {0x01, &Impl::read_key_echo},
    {0x02, &Impl::write_char},
    {0x06, &Impl::direct_console},
    {0x07, &Impl::read_key},
    {0x08, &Impl::read_key},
    {0x09, &Impl::write_string},
    {0x0A, &Impl::read_buffered},
    {0x0B, &Impl::input_status},
    {0x0C, &Impl::flush_then_read},
    {0x0E, &Impl::select_drive},
    {0x19, &Impl::current_drive},
    {0x1A, &Impl::set_dta},
    {0x25, &Impl::set_vector},
    {0x2A, &Impl::date},
    {0x2C, &Impl::time},
    {0x2F, &Impl::get_dta},
    {0x30, &Impl::version},
    {0x31, &Impl::keep_program},
    {0x33, &Impl::break_state},
    {0x35, &Impl::get_vector},
    {0x3B, &Impl::chdir, F::kReadsPath},
    {0x3C, &Impl::create, F::kWritesPath},
    {0x3D, &Impl::open, F::kReadsPath},
    {0x3E, &Impl::close},
    {0x3F, &Impl::read},
    {0x40, &Impl::write},
    {0x41, &Impl::remove, F::kWritesPath},
    {0x42, &Impl::seek},
    {0x43, &Impl::attributes, F::kReadsPath},
    {0x44, &Impl::ioctl},
    {0x47, &Impl::getcwd},
    {0x48, &Impl::allocate},
    {0x49, &Impl::release},
    {0x4A, &Impl::resize},
    {0x4B, &Impl::exec},
    {0x4C, &Impl::exit_program},
    {0x4D, &Impl::exit_code},
    {0x4E, &Impl::find_first, F::kReadsPath},
    {0x4F, &Impl::find_next},
    {0x50, &Impl::set_psp},
    {0x51, &Impl::get_psp},
    {0x52, &Impl::list_of_lists},
    {0x56, &Impl::rename, F::kWritesPath},
    {0x58, &Impl::alloc_strategy},
    {0x62, &Impl::get_psp},
};

// The table by AH; a null handler is a function this DOS does not have.
struct ByFunction {
  Int21Function at[256] = {};
  constexpr ByFunction() {
    for (const Int21Function& f : kInt21Functions) at[f.ah] = f;
  }
};
constexpr ByFunction kByFunction;

}  // namespace

void Dos::Impl::int21() {
  if (dos_stack_users == 0 && request_depth == 0) stopped = false;
  if (d.int21_observer_) d.int21_observer_(m.ax());
  bool outer_hit = break_hit;
  for (int restarts = 0;; ++restarts) {
    Regs at_entry = save();
    break_hit = false;
    uint8_t ah = m.ah();
    // With BREAK ON every call but the unchecked console reads looks for a
    // Ctrl-C; the console calls look for it themselves.
    bool console = ah <= 0x0C || ah == 0x3F || ah == 0x40;
    if (!(break_flag && !console && check_break())) dispatch21();
    if (!break_hit || stopped || !ctrl_c(at_entry)) break;
  }
  break_hit = outer_hit;
}

void Dos::Impl::dispatch21() {
  if (redirect21()) return;
  const Int21Function& f = kByFunction.at[m.ah()];
  if (!f.handler) return unknown(0x21);
  // Path calls on a drive this DOS cannot read: a critical error first.
  if (f.path != Int21Function::kNoPath) {
    int drive = path_drive(asciiz(Reg::DS, Reg::EDX));
    if (drive == 0 || drive == 1) {
      uint16_t err = critical_error(uint8_t(drive), f.path == Int21Function::kWritesPath, 0x18);
      if (aborted) return;
      if (err) return fail(err);
      return ok();
    }
  }
  (this->*f.handler)();
}

}  // namespace vpc
