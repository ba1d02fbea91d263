// The keyboard on a Machine: the controller's ports, the typing of key
// scripts in virtual time, and the INT 09h and INT 16h services.
#include <stdexcept>

#include "vpc/keyboard.h"

namespace vpc {

struct Keyboard::Mem : KeyboardMemory {
  explicit Mem(Machine& m) : m(m) {}
  uint8_t rd8(uint32_t a) override { return m.rd8(a); }
  void wr8(uint32_t a, uint8_t v) override { m.wr8(a, v); }
  Machine& m;
};

namespace {
constexpr uint8_t STATUS_OBF = 0x01, STATUS_SYSTEM = 0x04, STATUS_UNLOCKED = 0x10;

// All registers a nested guest call may change.
struct SavedRegs {
  explicit SavedRegs(Machine& m) : m(m) {
    for (int i = 0; i < 16; ++i) v[i] = m.get(Reg(i));
  }
  void restore() {
    for (int i = 0; i < 16; ++i)
      if (Reg(i) != Reg::CS && Reg(i) != Reg::EIP) m.set(Reg(i), v[i]);
  }
  Machine& m;
  uint32_t v[16];
};
}  // namespace

Keyboard::Keyboard(Machine& m, const Options& opt)
    : m_(m), opt_(opt), mem_(std::make_unique<Mem>(m)), bios_(*mem_) {
  bios_.power_on();
  m_.on_io(0x60, 0x60, [this](uint16_t, unsigned) { return uint32_t(read60()); },
           [this](uint16_t, unsigned, uint32_t v) { write60(uint8_t(v)); });
  m_.on_io(0x64, 0x64,
           [this](uint16_t, unsigned) {
             return uint32_t(STATUS_SYSTEM | STATUS_UNLOCKED | (obf_ ? STATUS_OBF : 0));
           },
           [this](uint16_t, unsigned, uint32_t v) { write64(uint8_t(v)); });

  // ROM: an IRET, and the loop INT 16h AH=00h/10h waits in:
  //   check: <trap>; sti; hlt; jmp check
  // The check comes after the jump back rather than straight after HLT, so
  // that the interrupt which ended the HLT has been taken when it runs.
  const uint8_t iret = 0xCF;
  iret_ = m_.rom_code(&iret, 1);
  Far check = m_.trap_point([this] { wait_check(); });
  const uint8_t rest[4] = {0xFB, 0xF4, 0xEB, uint8_t(-5)};  // sti; hlt; jmp check
  wait_loop_ = m_.rom_code(rest, sizeof rest);
  if (wait_loop_.off != check.off + 1) throw std::logic_error("vpc: keyboard ROM wait loop is not contiguous");

  m_.set_service(0x09, [this] { int09(); });
  m_.set_service(0x16, [this] { int16(); });
}

Keyboard::~Keyboard() {
  if (timer_set_) m_.cancel_timer(timer_);
  if (reply_timer_set_) m_.cancel_timer(reply_timer_);
}

void Keyboard::type(std::string_view script) { type(parse_key_script(script)); }

void Keyboard::type(const std::vector<KeyStep>& steps) {
  bool idle = steps_.empty() && bytes_.empty() && !obf_ && !timer_set_;
  for (const auto& s : steps) steps_.push_back(s);
  stop_reason_.clear();
  if (idle && !steps_.empty()) schedule(m_.now_ns() + opt_.key_delay_ns);
}

bool Keyboard::script_done() const { return steps_.empty() && bytes_.empty() && !obf_ && !pausing_; }

void Keyboard::schedule(uint64_t at) {
  if (timer_set_) m_.cancel_timer(timer_);
  timer_set_ = true;
  timer_ = m_.add_timer(at, [this] {
    timer_set_ = false;
    pump();
  });
}

void Keyboard::deliver(uint8_t b) {
  data_ = b;
  obf_ = true;
  m_.raise_irq(1);
}

// Sends the next byte when port 60h is free, or moves on to the next stroke.
void Keyboard::pump() {
  pausing_ = false;
  if (obf_ || disabled_) return;  // the byte waits to be read; reading it calls pump again
  if (!bytes_.empty()) {
    deliver(bytes_.front());
    bytes_.pop_front();
    return;
  }
  while (!steps_.empty()) {
    KeyStep& s = steps_.front();
    if (s.bytes.empty()) {
      uint64_t w = s.wait_ns;
      steps_.pop_front();
      if (w) {
        pausing_ = true;
        schedule(m_.now_ns() + w);
        return;
      }
      continue;
    }
    if (bios_.full()) {  // let the guest read first: a script loses no keys
      schedule(m_.now_ns() + opt_.key_delay_ns);
      return;
    }
    bytes_.assign(s.bytes.begin(), s.bytes.end());
    steps_.pop_front();
    deliver(bytes_.front());
    bytes_.pop_front();
    return;
  }
}

uint8_t Keyboard::read60() {
  if (obf_) {
    obf_ = false;
    m_.lower_irq(1);
    if (!replies_.empty()) reply_soon();
    if (!pausing_) {
      if (!bytes_.empty()) schedule(m_.now_ns() + opt_.byte_gap_ns);
      else if (!steps_.empty()) schedule(m_.now_ns() + opt_.key_delay_ns);
    }
  }
  return data_;
}

// The keyboard's answers to commands go out on a timer of their own, so that
// they neither wait for nor disturb the script's timing.
void Keyboard::reply_soon() {
  if (reply_timer_set_) return;
  reply_timer_set_ = true;
  reply_timer_ = m_.add_timer(m_.now_ns() + opt_.byte_gap_ns, [this] {
    reply_timer_set_ = false;
    if (obf_ || disabled_ || replies_.empty()) return;  // reading the byte there sends it
    deliver(replies_.front());
    replies_.pop_front();
  });
}

void Keyboard::write60(uint8_t v) {
  if (next60_is_data_) {  // the data of a controller command (output port, command byte): no effect here
    next60_is_data_ = false;
    return;
  }
  // A command to the keyboard: it acknowledges every one (a reset also
  // reports its self-test passed).
  replies_.push_back(0xFA);
  if (v == 0xFF) replies_.push_back(0xAA);
  if (!obf_) reply_soon();
}

void Keyboard::write64(uint8_t v) {
  switch (v) {
    case 0xAD: disabled_ = true; break;
    case 0xAE:
      disabled_ = false;
      if (obf_) break;
      if (!replies_.empty()) reply_soon();
      if (!timer_set_) schedule(m_.now_ns() + opt_.byte_gap_ns);
      break;
    case 0x60: case 0xD1: next60_is_data_ = true; break;
    default: break;
  }
}

void Keyboard::int09() {
  uint8_t code = uint8_t(m_.io_read(0x60, 1));
  bool pass = true;
  if (!(m_.vector(0x15) == m_.rom_vector(0x15))) {
    // Someone hooked INT 15h: offer the scan code to AH=4Fh (CF clear drops it).
    SavedRegs s(m_);
    m_.set_ax(uint16_t(0x4F00 | code));
    m_.set(Reg::EFLAGS, m_.get(Reg::EFLAGS) | flag::CF);
    if (m_.call_int(0x15) != Stop::Returned) return;
    pass = (m_.get(Reg::EFLAGS) & flag::CF) != 0;
    code = m_.al();
    s.restore();
  }
  if (pass) {
    BiosKeyboard::Result r = bios_.scan(code);
    if (r.overflow) ++overflows_;
    if (r.ctrl_break) {
      SavedRegs s(m_);
      if (m_.call_int(0x1B) != Stop::Returned) return;
      s.restore();
      bios_.push(0x0000);
    }
  }
  m_.io_write(0x20, 1, 0x20);  // end of interrupt
}

bool Keyboard::exhausted() const { return script_done() && replies_.empty(); }

void Keyboard::stop(const char* why) {
  stop_reason_ = why;
  m_.request_stop(Stop::Halted);
}

void Keyboard::int16() {
  uint8_t ah = m_.ah();
  switch (ah) {
    case 0x00:
    case 0x10:
      polling_ = false;
      if (auto k = bios_.take(ah == 0x10)) {
        m_.set_ax(*k);
        return;
      }
      if (exhausted()) stop("keyboard: the program waits for a key and the key script has ended");
      m_.jump(wait_loop_);
      return;
    case 0x01:
    case 0x11:
      if (auto k = bios_.peek(ah == 0x11)) {
        polling_ = false;
        m_.set_ax(*k);
        m_.set_zf(false);
        return;
      }
      m_.set_zf(true);
      if (!exhausted()) {
        polling_ = false;
      } else if (!polling_) {
        polling_ = true;
        poll_since_ = m_.now_ns();
      } else if (opt_.poll_stop_ns && m_.now_ns() - poll_since_ >= opt_.poll_stop_ns) {
        stop("keyboard: the program keeps polling for a key and the key script has ended");
        return;
      }
      // A caller polling with interrupts on waits for the next event; with
      // them off nothing it waits for can come in, so the status comes back
      // at once and time passes only by the instructions it runs.
      if (m_.caller_flags() & flag::IF) m_.idle();
      return;
    case 0x02:
      m_.set_al(bios_.shift_flags());
      return;
    case 0x12:
      m_.set_ax(bios_.extended_shift_flags());
      return;
    case 0x05:
      if (bios_.push(m_.cx())) {
        m_.set_al(0);
      } else {
        ++overflows_;
        m_.set_al(1);
      }
      return;
    default:  // typematic rate (03h) and the rest: accepted, no effect
      return;
  }
}

// In the wait loop, after each interrupt: a key ends the wait (the INT 16h
// frame is still on the stack, so the loop returns through an IRET).
void Keyboard::wait_check() {
  if (auto k = bios_.take(m_.ah() == 0x10)) {
    m_.set_ax(*k);
    m_.jump(iret_);
    return;
  }
  if (exhausted()) stop("keyboard: the program waits for a key and the key script has ended");
}

}  // namespace vpc
