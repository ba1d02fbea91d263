// SNAP.COM: runs a program and takes a picture of its screen for tests on
// machines whose screen cannot be read from outside (DOSBox).
//
//   SNAP <console state offset, hex> <program> [arguments]
//
// It hooks INT 21h and runs the program (EXEC 4B00h). When the program has
// asked for a key (AH=0Bh) 50 times in a row without getting one, or when it
// ends (AH=4Ch), SNAP writes SNAP.BIN: "SNAP", the four video planes
// (38,400 bytes each), the ROM font (INT 10h AX=1130h BH=06h, 4,096 bytes),
// 16 bytes at the program's DS:0271h and 4,096 bytes at DS:<state offset>
// (the console state with its shadow screen; the program's DS as it was at
// the call). A program still waiting is then
// ended (AH=4Ch AL=0); SNAP puts the whole vector table back as it was
// before the run and exits with 0, or 1 when the program could not be run.
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/regs.h>

extern "C" {
void hook_21();
rt::FarPtr old_int21;
}

namespace {

uint16_t g_state = 0;
bool g_done = false;
uint16_t g_polls = 0;
uint8_t g_vectors[1024];

struct __attribute__((packed)) ExecBlock {
  uint16_t env;
  uint16_t tail_off, tail_seg;
  uint16_t fcb1_off, fcb1_seg;
  uint16_t fcb2_off, fcb2_seg;
};

bool write(uint16_t h, rt::FarPtr from, uint16_t n) {
  uint16_t done;
  return !rt::dos::write_far(h, from, n, done) && done == n;
}

void dump(uint16_t ds) {
  g_done = true;  // the file calls below pass straight through the hook
  uint16_t h;
  if (rt::dos::create("SNAP.BIN", 0, h)) return;
  static const char magic[4] = {'S', 'N', 'A', 'P'};
  bool ok = write(h, rt::far_of(magic), 4);
  uint8_t index = rt::inb(0x3CE);
  rt::outb(0x3CE, 4);
  uint8_t map = rt::inb(0x3CF);
  for (uint8_t p = 0; p < 4 && ok; ++p) {
    rt::outb(0x3CE, 4);
    rt::outb(0x3CF, p);
    ok = write(h, rt::FarPtr(0xA000, 0), 38400);
  }
  rt::outb(0x3CE, 4);
  rt::outb(0x3CF, map);
  rt::outb(0x3CE, index);
  rt::Regs r;
  r.ax = 0x1130;
  r.bx = 0x0600;
  rt::intr<0x10>(r);
  ok = ok && write(h, rt::FarPtr(r.es, r.bp), 4096);
  ok = ok && write(h, rt::FarPtr(ds, 0x0271), 16);
  ok = ok && write(h, rt::FarPtr(ds, g_state), 4096);
  rt::dos::close(h);
  if (!ok) rt::dos::remove("SNAP.BIN");
}

bool hex_word(const char*& s, uint16_t& v) {
  v = 0;
  int n = 0;
  for (; *s && *s != ' '; ++s, ++n) {
    char c = char(*s | 0x20);
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = uint16_t(v << 4 | d);
  }
  return n > 0 && n <= 4;
}

}  // namespace

extern "C" int snap_int21(rt::Frame* f) {
  if (g_done) return 1;
  if (f->ah == 0x4C) {
    dump(f->ds);
    return 1;
  }
  if (f->ah != 0x0B) {
    g_polls = 0;
    return 1;
  }
  rt::Regs r;
  r.ax = f->ax;
  r.ds = f->ds;
  r.es = f->es;
  rt::call_handler(old_int21, r);
  f->al = r.al;
  if (r.al != 0 || ++g_polls < 50) return 0;
  dump(f->ds);
  r.ax = 0x4C00;
  rt::call_handler(old_int21, r);  // ends the program: DOS returns to our EXEC
  return 0;
}

extern "C" int dos_main(char* tail) {
  while (*tail == ' ') ++tail;
  const char* p = tail;
  if (!hex_word(p, g_state)) return 1;
  while (*p == ' ') ++p;
  static char path[80];
  static char args[128];
  uint16_t n = 0;
  for (; *p && *p != ' ' && n + 1u < sizeof path; ++p) path[n++] = *p;
  path[n] = 0;
  n = 0;
  for (; *p && n + 3u < sizeof args; ++p) args[1 + n++] = *p;
  args[0] = char(n);
  args[1 + n] = '\r';

  rt::far_copy_in(g_vectors, rt::FarPtr(0, 0), sizeof g_vectors);
  old_int21 = rt::dos::get_vector(0x21);
  rt::dos::set_vector(0x21, rt::FarPtr(rt::data_seg(), uint16_t(uintptr_t(hook_21))));

  static ExecBlock block;
  uint16_t ds = rt::data_seg();
  block.env = 0;
  block.tail_off = uint16_t(uintptr_t(args));
  block.tail_seg = ds;
  block.fcb1_off = 0x5C;
  block.fcb1_seg = ds;
  block.fcb2_off = 0x6C;
  block.fcb2_seg = ds;
  rt::Regs r;
  r.ax = 0x4B00;
  r.dx = uint16_t(uintptr_t(path));
  r.bx = uint16_t(uintptr_t(&block));
  rt::intr<0x21>(r);
  bool ran = !r.cf();

  asm volatile("cli");
  rt::far_copy_out(rt::FarPtr(0, 0), g_vectors, sizeof g_vectors);
  asm volatile("sti");
  return ran ? 0 : 1;
}
