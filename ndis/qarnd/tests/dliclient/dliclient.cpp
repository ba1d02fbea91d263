// DLICLI.COM: a test program on the driver's DLI (INT 7Ch). Its arguments
// are commands, run in order:
//   QUERY            function 0: prints "query AX DX CL"
//   UNINSTALL        function 1: prints "uninstall AX"
//   IFLAGS           function 0 by PUSHF and a far call to INT 7Ch's
//                    handler, with interrupts on and then off: prints
//                    "iflags A B", the interrupt flag (0/1) after each
//   HOOK nn          points vector nn (hex) at a handler that only chains
//                    on; the program stays resident at the end
//   OPEN flags type  opens a client (hex flags and type value) whose
//                    receive callback records every frame (length and the
//                    first 64 bytes) and takes it; prints "open AX"; the
//                    program stays resident at the end
//   READ name        opens a device or file and reads a byte: prints
//                    "read E O R" (the DOS errors of open and read, and the
//                    bytes read)
//   DUMP file        writes what the resident client recorded, one line a
//                    frame: "length hex-bytes", to file
// A program that stays resident does so after its last command.
#include <stdint.h>

#include <rt/cmdline.h>
#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/print.h>
#include <rt/regs.h>

extern "C" {
extern char cli_receive[], cli_feedback[], cli_event[], cli_hook[];
uint32_t cli_hook_prev;
extern char __break[];
uint16_t cli_flags_after(uint32_t target, uint16_t ifOn);
}

namespace {

// What the resident client recorded: found by a later run through the
// client's description pointer (DLI function 0Ch), which points at kDesc
// at the start of this record.
constexpr unsigned kMaxFrames = 32, kKeep = 128;
struct __attribute__((packed)) Record {
  char desc[16];  // "DLICLI client"
  uint16_t count;
  uint16_t events;
  uint16_t len[kMaxFrames];
  uint8_t bytes[kMaxFrames][kKeep];
};
Record rec = {"DLICLI client", 0, 0, {}, {}};

struct __attribute__((packed)) ClientBlock {
  uint16_t type, flags;
  uint32_t receive, feedback, event, desc;
  uint16_t handle;
} block;

uint32_t far_of(const void* p) { return uint32_t(rt::code_seg()) << 16 | uint16_t(uintptr_t(p)); }

rt::Regs dli(uint16_t ax) {
  rt::Regs r;
  r.eax = ax;
  return r;
}

uint16_t parse_hex(const char* s) {
  uint16_t v = 0;
  for (; *s; ++s) {
    char c = *s;
    v = uint16_t(v << 4);
    if (c >= '0' && c <= '9') v = uint16_t(v | (c - '0'));
    else if (c >= 'a' && c <= 'f') v = uint16_t(v | (c - 'a' + 10));
    else if (c >= 'A' && c <= 'F') v = uint16_t(v | (c - 'A' + 10));
  }
  return v;
}

int dump(const char* file) {
  // Our own client's record: the first client whose description says so.
  uint16_t handles[8];
  rt::Regs r = dli(0x0B);
  r.ecx = 8;
  r.edi = uint16_t(uintptr_t(handles));
  rt::intr<0x7C>(r);
  unsigned n = r.cx < 8 ? r.cx : 8;
  for (unsigned i = 0; i < n; ++i) {
    uint8_t info[10];
    rt::Regs q = dli(0x0C);
    q.ebx = handles[i];
    q.edi = uint16_t(uintptr_t(info));
    rt::intr<0x7C>(q);
    rt::FarPtr d(uint16_t(info[2] | info[3] << 8), uint16_t(info[0] | info[1] << 8));
    char desc[16];
    rt::far_copy_in(desc, d, 16);
    if (memcmp(desc, rec.desc, sizeof rec.desc) != 0) continue;
    static Record theirs;
    rt::far_copy_in(&theirs, d, sizeof theirs);
    uint16_t h;
    if (rt::dos::create(file, 0, h) != 0) return 3;
    char line[16 + 2 * kKeep];
    for (unsigned k = 0; k < theirs.count && k < kMaxFrames; ++k) {
      int len = rt::snprintf(line, sizeof line, "%u ", theirs.len[k]);
      unsigned keep = theirs.len[k] < kKeep ? theirs.len[k] : kKeep;
      for (unsigned b = 0; b < keep; ++b) len += rt::snprintf(line + len, sizeof line - len, "%02X", theirs.bytes[k][b]);
      line[len++] = '\n';
      uint16_t done;
      rt::dos::write(h, line, uint16_t(len), done);
    }
    rt::dos::close(h);
    return 0;
  }
  rt::printf("no client\n");
  return 2;
}

}  // namespace

// Takes every frame: keeps its length and first bytes, gives the buffer
// back to the DLI (function 5).
extern "C" void cli_receive_handler(rt::Frame* f) {
  rt::FarPtr d(f->es, f->bx);
  uint16_t off = rt::far_read16(d + 4), len = rt::far_read16(d + 8);
  rt::FarPtr data(rt::far_read16(d + 0x0E), uint16_t(rt::far_read16(d + 0x0C) + off));
  if (rec.count < kMaxFrames) {
    rec.len[rec.count] = len;
    rt::far_copy_in(rec.bytes[rec.count], data, len < kKeep ? len : kKeep);
  }
  ++rec.count;
  rt::Regs r = dli(0x05);
  r.es = f->es;
  r.ebx = f->bx;
  rt::intr<0x7C>(r);
  f->set_cf(false);
}

extern "C" void cli_feedback_handler(rt::Frame* f) { f->set_cf(true); }
extern "C" void cli_event_handler(rt::Frame*) { ++rec.events; }
extern "C" int cli_hook_handler(rt::Frame*) { return 1; }

extern "C" int dos_main(char* tail) {
  char* argv[12];
  int argc = rt::split_args(tail, argv, 12);
  if (argc > 12) argc = 12;  // the count includes words that did not fit
  bool stay = false;
  for (int i = 0; i < argc; ++i) {
    if (rt::str_icmp(argv[i], "QUERY") == 0) {
      rt::Regs r = dli(0);
      rt::intr<0x7C>(r);
      rt::printf("query %04X %04X %02X\n", r.ax, r.dx, r.cl);
    } else if (rt::str_icmp(argv[i], "UNINSTALL") == 0) {
      rt::Regs r = dli(1);
      rt::intr<0x7C>(r);
      rt::printf("uninstall %04X\n", r.ax);
    } else if (rt::str_icmp(argv[i], "IFLAGS") == 0) {
      const uint32_t dli = rt::dos::get_vector(0x7C).to_u32();
      const uint16_t on = cli_flags_after(dli, 1), off = cli_flags_after(dli, 0);
      rt::printf("iflags %u %u\n", (on >> 9) & 1, (off >> 9) & 1);
    } else if (rt::str_icmp(argv[i], "HOOK") == 0 && i + 1 < argc) {
      uint8_t v = uint8_t(parse_hex(argv[++i]));
      rt::FarPtr old = rt::dos::get_vector(v);
      cli_hook_prev = old.to_u32();
      rt::dos::set_vector(v, rt::FarPtr(rt::code_seg(), uint16_t(uintptr_t(cli_hook))));
      stay = true;
    } else if (rt::str_icmp(argv[i], "OPEN") == 0 && i + 2 < argc) {
      block.flags = parse_hex(argv[++i]);
      block.type = parse_hex(argv[++i]);
      block.receive = far_of(cli_receive);
      block.feedback = far_of(cli_feedback);
      block.event = far_of(cli_event);
      block.desc = far_of(&rec);
      rt::Regs r = dli(7);
      r.ebx = uint16_t(uintptr_t(&block));
      rt::intr<0x7C>(r);
      rt::printf("open %04X\n", r.ax);
      stay = stay || r.ax == 0;
    } else if (rt::str_icmp(argv[i], "READ") == 0 && i + 1 < argc) {
      uint16_t h = 0, got = 0, re = 0;
      char c;
      uint16_t oe = rt::dos::open(argv[++i], rt::dos::kRead, h);
      if (oe == 0) {
        re = rt::dos::read(h, &c, 1, got);
        rt::dos::close(h);
      }
      rt::printf("read %u %u %u\n", oe, re, got);
    } else if (rt::str_icmp(argv[i], "DUMP") == 0 && i + 1 < argc) {
      int rc = dump(argv[++i]);
      if (rc) return rc;
    } else {
      rt::printf("unknown command %s\n", argv[i]);
      return 1;
    }
  }
  if (stay) rt::dos::keep(0, uint16_t((uintptr_t(__break) + 15) / 16));
  return 0;
}
