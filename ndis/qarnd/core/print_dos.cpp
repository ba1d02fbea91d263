// Load-time output through DOS: banner, numbered messages from RKM.MSG or
// the built-in table, raw texts and formatted texts (see core.h).
#include <stdarg.h>

#include <core/core.h>
#include <chip/chip.h>
#include <qarnd/format.h>
#include <qarnd/msg.h>
#include <rt/dos.h>
#include <rt/io.h>

namespace qarnd {

// The load-time buffers lie in the adapter interrupt's stack area: during
// INIT every interrupt runs on INIT's own stack (SS is ours then), so that
// area is not in use, and the buffers are not needed afterwards.
extern "C" char qarnd_irq_stack_area[];
extern char* const g_msg_path = qarnd_irq_stack_area;  // 256 bytes
char* const g_text = qarnd_irq_stack_area + 256;  // kMsgBufSize bytes

namespace {

bool g_banner_done RT_INIT_DATA;

struct DosFile {
  uint16_t handle;
};

RT_INIT bool f_open(void* self, const char* path) {
  return rt::dos::open(path, rt::dos::kRead, static_cast<DosFile*>(self)->handle) == 0;
}
RT_INIT bool f_seek(void* self, uint32_t at) {
  uint32_t pos;
  return rt::dos::seek(static_cast<DosFile*>(self)->handle, int32_t(at), rt::dos::kSeekSet, pos) == 0 && pos == at;
}
RT_INIT int f_read(void* self, void* buf, unsigned n) {
  uint16_t got;
  if (rt::dos::read(static_cast<DosFile*>(self)->handle, buf, uint16_t(n), got) != 0) return -1;
  return got;
}
RT_INIT void f_close(void* self) { rt::dos::close(static_cast<DosFile*>(self)->handle); }

}  // namespace

RT_INIT void PrintRaw(const char* text) {
  while (*text) rt::dos::put_char(*text++);
}

RT_INIT void PrintBanner() {
  if (g_banner_done) return;
  g_banner_done = true;
  PrintRaw(oem::kAdapterName);
  char line[sizeof oem::kModuleLine];
  for (unsigned i = 0; i < sizeof line; ++i) line[i] = oem::kModuleLine[i];
  if (g_settings.ndis_minor == 2) {
    // " NDIS 2.0.1 ...": the revision's last digit.
    for (unsigned i = 0; i + 5 < sizeof line; ++i)
      if (line[i] == '2' && line[i + 1] == '.' && line[i + 2] == '0' && line[i + 3] == '.') {
        line[i + 4] = '2';
        break;
      }
  }
  PrintRaw(line);
  PrintRaw("\r\n");
  PrintRaw(oem::kNotice);
  PrintRaw("\r\n");
}

// g_text: the one text buffer of the load-time output (PrintMessage and
// FormatPrint never run inside each other).

RT_INIT void PrintMessage(unsigned n, const char* arg) {
  PrintBanner();
  char* buf = g_text;
  DosFile df{0};
  MsgFile f{&df, f_open, f_seek, f_read, f_close};
  msg_build(buf, n, arg, &f, g_msg_path);
  PrintRaw(buf);
}

// Formats into the 150-byte buffer and prints with DOS function 02h, LF as
// CR LF, interrupts disabled meanwhile; a result of 150 characters or more
// prints a notice instead and answers -1. The chip layer's quiet flag
// keeps everything off the screen.
RT_INIT int FormatPrint(const char* fmt, ...) {
  constexpr unsigned kCap = 150;
  const uint16_t flags = rt::save_flags();
  rt::cli();
  va_list ap;
  va_start(ap, fmt);
  unsigned len = format_text(g_text, kCap, fmt, ap);
  va_end(ap);
  int result = -1;
  if (len >= kCap) {
    if (!chip::g_quiet) PrintRaw(">> Internal error: String too long. <<");
  } else {
    if (!chip::g_quiet)
      for (unsigned i = 0; i < len; ++i) {
        if (g_text[i] == '\n') rt::dos::put_char('\r');
        rt::dos::put_char(g_text[i]);
      }
    result = int(len);
  }
  rt::restore_flags(flags);
  return result;
}

}  // namespace qarnd
