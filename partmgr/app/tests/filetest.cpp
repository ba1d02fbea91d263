// FILETEST.EXE: the program's file wrappers and the stdio under them, on
// a real DOS (the bench's): each step prints one line "name=value" for the
// test to compare, and the files it leaves are read on the host.
//
// Start-up as the program does it: the drive-swap state at start, then the
// swap off.
#include <rt/print.h>
#include <rt/stdio.h>

#include "kv/dosfile.h"

namespace {

void Show(const char* name, long v) { rt::printf("%s=%ld\n", name, v); }

}  // namespace

extern "C" int dos_main(char*) {
  kv::DriveSwapAtStart = int16_t(kv::QueryDriveSwap());
  Show("start", kv::DriveSwapAtStart);
  Show("off", kv::SetDriveSwap(0));

  rt::File* f = kv::d_fopen("C:\\OUT.TXT", "w");
  Show("open", f != nullptr);
  if (!f) return 1;
  Show("printf", kv::d_fprintf(f, "line %d\n", 1));
  Show("putc", kv::d_fputc('x', f));
  Show("write", long(kv::d_fwrite("yz\n", 1, 3, f)));
  Show("flush", kv::d_fflush(f));
  Show("close", kv::d_fclose(f));

  rt::Stat st{};
  Show("stat", kv::d_stat("C:\\OUT.TXT", &st));
  Show("size", long(st.size));
  Show("access", kv::d_access("C:\\OUT.TXT", rt::kAccessWrite));
  Show("access_missing", kv::d_access("C:\\NONE.TXT", rt::kAccessExists));

  // Text mode: CR LF reads as '\n'.
  f = kv::d_fopen("C:\\OUT.TXT", "r");
  char text[32];
  int n = 0, c;
  while ((c = kv::d_fgetc(f)) != rt::kEof && n < 31) text[n++] = char(c == '\n' ? '|' : c);
  text[n] = 0;
  rt::printf("text=%s\n", text);
  Show("eof", kv::d_feof(f));
  Show("seek", kv::d_fseek(f, 5, rt::kSeekSet));
  Show("eof_after_seek", kv::d_feof(f));
  Show("getc_at_5", kv::d_fgetc(f));
  kv::d_fclose(f);

  // Binary: the bytes as they are.
  f = kv::d_fopen("C:\\OUT.TXT", "rb");
  uint8_t raw[32] = {};
  Show("read", long(kv::d_fread(raw, 1, sizeof raw, f)));
  Show("raw6", raw[6]);
  Show("raw_eof", kv::d_feof(f));
  kv::d_fclose(f);

  // Append, then read-write in place.
  f = kv::d_fopen("C:\\OUT.TXT", "ab");
  kv::d_fwrite("more", 1, 4, f);
  kv::d_fclose(f);
  f = kv::d_fopen("C:\\OUT.TXT", "r+b");
  kv::d_fseek(f, 0, rt::kSeekSet);
  kv::d_fputc('L', f);
  Show("getc_after_put", kv::d_fgetc(f));
  kv::d_fclose(f);

  // A stream left open: closing everything (as the exit does) writes its bytes.
  f = kv::d_fopen("C:\\LEFT.TXT", "w");
  kv::d_fprintf(f, "left open");
  int old = kv::PushDriveSwap(1);  // as the exit has the swap on
  Show("closed_all", rt::fcloseall());
  kv::SetDriveSwap(old);
  kv::d_stat("C:\\LEFT.TXT", &st);
  Show("left_size", long(st.size));

  Show("unlink", kv::d_unlink("C:\\LEFT.TXT") == 0 ? 1 : 0);
  Show("unlink_missing", kv::d_unlink("C:\\LEFT.TXT"));
  Show("open_missing", kv::d_fopen("C:\\NONE.TXT", "r") != nullptr);
  Show("error", rt::stdio_error());
  kv::d_fprintf(rt::std_out, "to stdout %d\n", 7);
  return 0;
}
