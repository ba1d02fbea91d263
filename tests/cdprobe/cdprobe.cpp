// CDPROBE.COM: asks DOS and the CD-ROM extension what a program would, one
// command per run, and prints the answers (for the redirector's tests).
//
//   L pattern attr        find first/next: "NAME attr size date time" lines, then "END err"
//   C src chunk dst       copies src to dst reading chunk bytes at a time: "OK bytes" or "ERR e at bytes"
//   K src dst             reads 100 bytes at 0, 1, 2047, 2048, 2049, end-10 (seek from end) and at
//                         end+5; writes them to dst: "OK" and the positions the seeks answered
//   G path                get attributes: "ATTR x" or "ERR e"
//   H dir drive           chdir then current directory of the drive: "CWD path" or "ERR e"
//   D drive               disk space: "AX BX CX DX"
//   E ax cx dx si di [file] [path]  INT 2Fh with ES:BX = a 4 KB buffer (path copied in first) and,
//                         for 150Fh, SI:DI = a second one; prints AX BX CX DX CF and writes the
//                         buffer to file; "-" for no file
//   O path                opens a file and ends without closing it: "OPEN handle" or "ERR e"
//   M cx                  AX=1510h with an IOCTL input media-changed request: "ANSWER x STATUS x"
#include <rt/cmdline.h>
#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/num.h>
#include <rt/print.h>
#include <rt/regs.h>
#include <rt/start.h>

namespace {

uint8_t buf[4096];
uint8_t buf2[512];
uint8_t dta[128];

uint32_t num(const char* s, unsigned base = 10) {
  uint32_t v = 0;
  rt::parse_uint(s, nullptr, v, base);
  return v;
}

uint16_t open_read(const char* path, uint16_t& h) {
  rt::Regs r;
  r.ax = 0x3D00;
  r.dx = uint16_t(uintptr_t(path));
  rt::intr<0x21>(r);
  h = r.ax;
  return (r.flags & rt::flags::CF) ? r.ax : 0;
}

int list(const char* pattern, uint8_t attr) {
  rt::Regs r;
  r.ah = 0x1A;
  r.dx = uint16_t(uintptr_t(dta));
  rt::intr<0x21>(r);
  r = rt::Regs();
  r.ah = 0x4E;
  r.cx = attr;
  r.dx = uint16_t(uintptr_t(pattern));
  rt::intr<0x21>(r);
  while (!(r.flags & rt::flags::CF)) {
    uint32_t size;
    memcpy(&size, dta + 0x1A, 4);
    rt::printf("%s %02X %lu %04X %04X\n", reinterpret_cast<char*>(dta + 0x1E), dta[0x15], (unsigned long)size,
               dta[0x18] | dta[0x19] << 8, dta[0x16] | dta[0x17] << 8);
    r = rt::Regs();
    r.ah = 0x4F;
    rt::intr<0x21>(r);
  }
  rt::printf("END %u\n", r.ax);
  return 0;
}

int copy(const char* src, uint16_t chunk, const char* dst) {
  uint16_t in, out;
  if (uint16_t e = open_read(src, in)) return rt::printf("ERR %u at 0\n", e), 1;
  if (rt::dos::create(dst, 0, out)) return rt::printf("ERR create\n"), 1;
  uint32_t total = 0;
  uint16_t seg;
  if (rt::dos::alloc(0x1000, seg)) return rt::printf("ERR memory\n"), 1;
  for (;;) {
    rt::Regs r;
    r.ah = 0x3F;
    r.bx = in;
    r.cx = chunk;
    r.ds = seg;
    r.dx = 0;
    rt::intr<0x21>(r);
    if (r.flags & rt::flags::CF) {
      rt::printf("ERR %u at %lu\n", r.ax, (unsigned long)total);
      return 1;
    }
    if (r.ax == 0) break;
    uint16_t done;
    rt::dos::write_far(out, rt::FarPtr(seg, 0), r.ax, done);
    total += r.ax;
  }
  rt::dos::close(out);
  rt::dos::close(in);
  rt::printf("OK %lu\n", (unsigned long)total);
  return 0;
}

uint32_t seek(uint16_t h, uint8_t how, int32_t off) {
  rt::Regs r;
  r.ax = uint16_t(0x4200 | how);
  r.bx = h;
  r.cx = uint16_t(uint32_t(off) >> 16);
  r.dx = uint16_t(off);
  rt::intr<0x21>(r);
  return uint32_t(r.dx) << 16 | r.ax;
}

int seeks(const char* src, const char* dst) {
  uint16_t in, out;
  if (uint16_t e = open_read(src, in)) return rt::printf("ERR %u\n", e), 1;
  rt::dos::create(dst, 0, out);
  struct { uint8_t how; int32_t off; } at[] = {{0, 0}, {0, 1}, {0, 2047}, {0, 2048}, {0, 2049}, {2, -10}, {2, 5}};
  rt::printf("OK");
  for (auto& a : at) {
    uint32_t p = seek(in, a.how, a.off);
    uint16_t got = 0, done;
    rt::dos::read(in, buf, 100, got);
    rt::dos::write(out, buf, got, done);
    rt::printf(" %lu:%u", (unsigned long)p, got);
  }
  rt::printf("\n");
  rt::dos::close(out);
  rt::dos::close(in);
  return 0;
}

}  // namespace

extern "C" int dos_main(char* tail) {
  char* argv[10];
  int argc = rt::split_args(tail, argv, 10);
  if (argc < 1 || argc > 10) return rt::printf("usage\n"), 2;
  switch (argv[0][0]) {
    case 'L':
      return argc == 3 ? list(argv[1], uint8_t(num(argv[2], 16))) : 2;
    case 'C':
      return argc == 4 ? copy(argv[1], uint16_t(num(argv[2])), argv[3]) : 2;
    case 'K':
      return argc == 3 ? seeks(argv[1], argv[2]) : 2;
    case 'G': {
      rt::Regs r;
      r.ax = 0x4300;
      r.dx = uint16_t(uintptr_t(argv[1]));
      rt::intr<0x21>(r);
      if (r.flags & rt::flags::CF) return rt::printf("ERR %u\n", r.ax), 1;
      return rt::printf("ATTR %x\n", r.cx), 0;
    }
    case 'H': {
      rt::Regs r;
      r.ah = 0x3B;
      r.dx = uint16_t(uintptr_t(argv[1]));
      rt::intr<0x21>(r);
      if (r.flags & rt::flags::CF) return rt::printf("ERR %u\n", r.ax), 1;
      r = rt::Regs();
      r.ah = 0x47;
      r.dl = uint8_t((argv[2][0] & ~0x20) - 'A' + 1);
      r.si = uint16_t(uintptr_t(buf));
      rt::intr<0x21>(r);
      return rt::printf("CWD %s\n", reinterpret_cast<char*>(buf)), 0;
    }
    case 'D': {
      rt::Regs r;
      r.ah = 0x36;
      r.dl = uint8_t((argv[1][0] & ~0x20) - 'A' + 1);
      rt::intr<0x21>(r);
      return rt::printf("%04X %04X %04X %04X\n", r.ax, r.bx, r.cx, r.dx), 0;
    }
    case 'E': {
      if (argc < 6) return 2;
      memset(buf, 0xEE, sizeof buf);
      memset(buf2, 0xEE, sizeof buf2);
      if (argc >= 8) memcpy(buf, argv[7], strlen(argv[7]) + 1);
      rt::Regs r;
      r.ax = uint16_t(num(argv[1], 16));
      r.cx = uint16_t(num(argv[2], 16));
      r.dx = uint16_t(num(argv[3], 16));
      r.si = uint16_t(num(argv[4], 16));
      r.di = uint16_t(num(argv[5], 16));
      if (r.ax == 0x150F) {
        r.si = rt::data_seg();
        r.di = uint16_t(uintptr_t(buf2));
      }
      r.bx = uint16_t(uintptr_t(buf));
      rt::intr<0x2F>(r);
      rt::printf("%04X %04X %04X %04X %u\n", r.ax, r.bx, r.cx, r.dx, r.flags & rt::flags::CF);
      if (argc >= 7 && argv[6][0] != '-') {
        uint16_t out, done;
        rt::dos::create(argv[6], 0, out);
        rt::dos::write(out, r.ax == 0x150F || num(argv[1], 16) == 0x150F ? buf2 : buf,
                       num(argv[1], 16) == 0x150F ? sizeof buf2 : sizeof buf, done);
        rt::dos::close(out);
      }
      return 0;
    }
    case 'O': {
      uint16_t h;
      if (uint16_t e = open_read(argv[1], h)) return rt::printf("ERR %u\n", e), 1;
      return rt::printf("OPEN %u\n", h), 0;
    }
    case 'M': {
      uint8_t blk[2] = {9, 0x77};
      uint8_t req[26] = {};
      req[0] = 26;
      req[2] = 3;
      req[0x0E] = uint8_t(uintptr_t(blk));
      req[0x0F] = uint8_t(uintptr_t(blk) >> 8);
      req[0x10] = uint8_t(rt::data_seg());
      req[0x11] = uint8_t(rt::data_seg() >> 8);
      req[0x12] = 1;
      rt::Regs r;
      r.ax = 0x1510;
      r.cx = uint16_t(num(argv[1], 16));
      r.bx = uint16_t(uintptr_t(req));
      rt::intr<0x2F>(r);
      return rt::printf("ANSWER %02X STATUS %04X CF %u\n", blk[1], req[3] | req[4] << 8, r.flags & rt::flags::CF), 0;
    }
    default:
      return rt::printf("unknown command\n"), 2;
  }
}
