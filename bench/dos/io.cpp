// Console and keyboard: standard input comes from the guest's INT 16h (so
// key scripts and keyboard hooks work), or from the file handle 0 is
// redirected from; console output goes through the guest's INT 10h
// teletype (so the screen shows it).
#include <sys/stat.h>
#include <unistd.h>

#include "dos_internal.h"

namespace vpc {

int Dos::Impl::stdin_file_sft() const {
  int i = handle_sft(0);
  return i >= 0 && sft[size_t(i)].kind == SftEntry::File ? i : -1;
}

bool Dos::Impl::stdin_file_byte(int i, uint8_t& c) {
  SftEntry& e = sft[size_t(i)];
  if (::pread(e.fd, &c, 1, off_t(e.pos)) != 1) return false;
  e.pos += 1;
  sync_sft(i);
  return true;
}

bool Dos::Impl::key_wait(uint16_t& key) {
  key = 0;
  if (stopped) return false;
  Regs s = save();
  m.set_ax(0x0000);
  Stop st = m.call_int(0x16);
  key = m.ax();
  restore(s);
  return guest_ok(st);
}

int Dos::Impl::key_peek() {
  if (stopped) return -1;
  Regs s = save();
  m.set_ax(0x0100);
  // The BIOS sees the interrupt flag of the program that called DOS: one
  // polling with interrupts on waits there for the next event, one with
  // them off gets its answer at once. ZF set: a BIOS without keyboard says
  // "no key".
  uint32_t f = m.get(Reg::EFLAGS) & ~flag::IF;
  m.set(Reg::EFLAGS, f | (m.caller_flags() & flag::IF) | flag::ZF);
  Stop st = m.call_int(0x16);
  bool none = (m.get(Reg::EFLAGS) & flag::ZF) != 0;
  uint16_t k = m.ax();
  restore(s);
  if (!guest_ok(st) || none) return -1;
  return k;
}

bool Dos::Impl::char_ready() {
  int f = stdin_file_sft();
  if (f >= 0) {
    struct stat st;
    return ::fstat(sft[size_t(f)].fd, &st) == 0 && sft[size_t(f)].pos < uint64_t(st.st_size);
  }
  return pending_scan >= 0 || key_peek() >= 0;
}

bool Dos::Impl::getc(uint8_t& c, bool echo) {
  int f = stdin_file_sft();
  if (f >= 0) {  // redirected: the next byte, or at the end the last one again
    if (stdin_file_byte(f, c)) stdin_last = c;
    else c = stdin_last;
    if (echo) stdout_write(std::string(1, char(c)));
    return true;
  }
  if (pending_scan >= 0) {
    c = uint8_t(pending_scan);
    pending_scan = -1;
    return true;
  }
  uint16_t k;
  if (!key_wait(k)) return false;
  c = uint8_t(k);
  if (k == 0 && break_key) {  // the key Ctrl+Break left
    break_key = false;
    c = 3;
    return true;
  }
  if (c == 0) pending_scan = k >> 8;  // an extended key: 0 now, its scan code next
  else if (echo) stdout_write(std::string(1, char(c)));
  return true;
}

bool Dos::Impl::read_line(std::string& out, size_t max, bool echo_lf) {
  out.clear();
  pending_scan = -1;
  for (;;) {
    uint16_t k;
    if (!key_wait(k)) return false;
    uint8_t c = uint8_t(k);
    if (c == 3 || (k == 0 && break_key)) {  // Ctrl-C or Ctrl+Break: the line is dropped
      break_key = false;
      break_hit = true;
      return false;
    }
    if (c == 0) continue;  // extended keys do not edit this line
    if (c == '\r') {
      stdout_write(echo_lf ? "\r\n" : "\r");
      return true;
    }
    if (c == 8) {
      if (!out.empty()) {
        out.pop_back();
        stdout_write("\b \b");
      }
      continue;
    }
    if (out.size() >= max) {
      stdout_write("\a");  // the line is full
      continue;
    }
    out += char(c);
    stdout_write(std::string(1, char(c)));
  }
}

void Dos::Impl::teletype(uint8_t c) {
  if (stopped) return;
  Regs s = save();
  uint8_t page = m.rd8(0x462);
  m.set_ax(uint16_t(0x0E00 | c));
  m.set_bx(uint16_t(page << 8 | 0x07));
  Stop st = m.call_int(0x10);
  restore(s);
  guest_ok(st);
}

void Dos::Impl::console_out(std::string_view s) {
  d.console_text_.append(s);
  for (char c : s) {
    if (stopped) return;
    if (c == '\t') {
      // Tabs reach the next multiple of 8 columns, as the console driver expands them.
      uint8_t page = m.rd8(0x462) & 7;
      unsigned col = m.rd8(0x450 + 2u * page);
      for (unsigned n = 8 - col % 8; n > 0; --n) teletype(' ');
    } else {
      teletype(uint8_t(c));
    }
  }
}

void Dos::Impl::stdout_write(std::string_view s) {
  uint16_t count = uint16_t(s.size() > 0xFFFF ? 0xFFFF : s.size());
  write_handle(1, 0, count, s);
}

// Requests sent straight to a built-in device's entries (DOS itself serves
// these devices without requests).
void Dos::Impl::builtin_request(Builtin which) {
  Far req = builtin_req[size_t(which)];
  uint32_t r = req.linear();
  uint8_t cmd = m.rd8(r + 2);
  uint16_t status = 0x0100;
  Far buf{m.rd16(r + 0x10), m.rd16(r + 0x0E)};
  uint16_t count = m.rd16(r + 0x12);
  bool con = which == Builtin::Con;
  switch (cmd) {
    case 0x04:  // input
      if (con) {
        for (uint16_t i = 0; i < count; ++i) {
          uint8_t c;
          if (!getc(c, false)) {
            m.wr16(r + 0x12, i);
            break;
          }
          m.wr8(buf.linear() + i, c);
        }
      } else {
        m.wr16(r + 0x12, 0);
      }
      break;
    case 0x05: {  // non-destructive input
      int k = con ? key_peek() : -1;
      if (k < 0) status |= 0x0200;
      else m.wr8(r + 0x0D, uint8_t(k));
      break;
    }
    case 0x06:  // input status
      if (con && !char_ready()) status |= 0x0200;
      break;
    case 0x08:  // output
    case 0x09: {
      if (con) {
        std::string s(count, '\0');
        m.read(buf.linear(), s.data(), count);
        console_out(s);
      }
      break;
    }
    case 0x00: case 0x07: case 0x0A: case 0x0B: case 0x0D: case 0x0E:
      break;
    default:
      status = 0x8103;  // unknown command
      break;
  }
  m.wr16(r + 3, status);
}

// ---- INT 21h console functions ----
void Dos::Impl::read_key_echo() {  // AH=01h
  uint8_t c;
  if (!getc(c, false)) return;
  if (c == 3) {
    break_hit = true;
    return;
  }
  if (c != 0) stdout_write(std::string(1, char(c)));
  m.set_al(c);
}

void Dos::Impl::write_char() {  // AH=02h
  if (check_break()) return;
  stdout_write(std::string(1, char(m.dl())));
  m.set_al(m.dl());
}

void Dos::Impl::direct_console() {  // AH=06h
  if (m.dl() == 0xFF) {
    if (!char_ready()) {
      if (stdin_file_sft() >= 0) {  // the end of the redirected input: nothing more comes
        m.set_al(0);
        m.set_zf(true);
        return;
      }
      if (m.caller_flags() & flag::IF) m.idle();
      m.set_al(0);
      m.set_zf(true);
      return;
    }
    uint8_t c;
    if (getc(c, false)) m.set_al(c);
    m.set_zf(false);
  } else {
    stdout_write(std::string(1, char(m.dl())));
    m.set_al(m.dl());
  }
}

void Dos::Impl::read_key() {  // AH=07h without, AH=08h with the Ctrl-C check
  uint8_t ah = m.ah();
  uint8_t c;
  if (!getc(c, false)) return;
  if (c == 3 && ah == 0x08) {
    break_hit = true;
    return;
  }
  m.set_al(c);
}

void Dos::Impl::write_string() {  // AH=09h
  if (check_break()) return;
  uint32_t a = lin(Reg::DS, Reg::EDX);
  std::string s;
  for (uint32_t i = 0; i < 0x10000; ++i) {
    char c = char(m.rd8(a + i));
    if (c == '$') break;
    s += c;
  }
  stdout_write(s);
  m.set_al('$');
}

void Dos::Impl::read_buffered() {  // AH=0Ah
  uint32_t a = lin(Reg::DS, Reg::EDX);
  uint8_t max = m.rd8(a);
  if (max == 0) return;
  std::string text;
  int f = stdin_file_sft();
  if (f >= 0) {
    // Redirected: the bytes up to CR (or the file's end), echoed as typed.
    uint8_t c;
    while (stdin_file_byte(f, c) && c != '\r')
      if (text.size() < max - 1u) text += char(c);
    stdout_write(text + "\r");
  } else if (!read_line(text, max - 1u, false)) {
    return;
  }
  m.wr8(a + 1, uint8_t(text.size()));
  m.write(a + 2, text.data(), text.size());
  m.wr8(a + 2 + uint32_t(text.size()), 0x0D);
}

void Dos::Impl::input_status() {  // AH=0Bh
  if (check_break()) return;
  if (char_ready()) {
    m.set_al(0xFF);
  } else {
    if (m.caller_flags() & flag::IF) m.idle();
    m.set_al(0x00);
  }
}

void Dos::Impl::flush_then_read() {  // AH=0Ch: flush the keyboard, then a read function
  uint8_t fn = m.al();
  pending_scan = -1;
  line.clear();
  line_pos = 0;
  uint16_t k;
  while (!stopped && key_peek() >= 0)
    if (!key_wait(k)) return;
  if (fn == 0x01 || fn == 0x06 || fn == 0x07 || fn == 0x08 || fn == 0x0A) {
    m.set_ah(fn);
    int21();
  } else {
    m.set_al(0);
  }
}

}  // namespace vpc
