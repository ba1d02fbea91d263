// DOS services (see rt/dos.h).
#include <rt/dos.h>

namespace rt::dos {
namespace {

// Each wrapper loads a fresh Regs, passes it here and reads the answer from the same record.
// Regs() presets DS to our data segment, which is why near pointers need only their offset in DX.
void call(Regs& r) { intr<0x21>(r); }

// AX on success, else the error code in AX.
Err result(const Regs& r) { return r.cf() ? (r.ax ? r.ax : 0xFFFF) : 0; }

}  // namespace

void put_char(char c) {
  Regs r;
  r.ah = 0x02;
  r.dl = uint8_t(c);
  call(r);
}

// DOS prints up to a '$', not a NUL, so s must contain one.
void print_dollar(const char* s) {
  Regs r;
  r.ah = 0x09;
  r.dx = uint16_t(uintptr_t(s));
  call(r);
}

// Waits for a key without echo. An extended key arrives as 0 first, and the next call returns its
// scan code.
uint8_t read_char() {
  Regs r;
  r.ah = 0x08;
  call(r);
  return r.al;
}

bool char_ready() {
  Regs r;
  r.ah = 0x0B;
  call(r);
  return r.al != 0;
}

Version version() {
  Regs r;
  r.ax = 0x3000;
  call(r);
  return Version{r.al, r.ah, r.bh};
}

FarPtr get_vector(uint8_t n) {
  Regs r;
  r.ah = 0x35;
  r.al = n;
  call(r);
  return FarPtr(r.es, r.bx);
}

void set_vector(uint8_t n, FarPtr fn) {
  Regs r;
  r.ah = 0x25;
  r.al = n;
  // DOS takes the new vector from DS:DX, so the default DS is replaced by the handler's segment.
  r.ds = fn.seg;
  r.dx = fn.off;
  call(r);
}

Err alloc(uint16_t paras, uint16_t& seg, uint16_t* largest) {
  Regs r;
  r.ah = 0x48;
  r.bx = paras;
  call(r);
  if (r.cf()) {
    // On failure BX holds the largest free block in paragraphs, and seg keeps its old value.
    if (largest) *largest = r.bx;
    return result(r);
  }
  seg = r.ax;
  return 0;
}

Err free(uint16_t seg) {
  Regs r;
  r.ah = 0x49;
  r.es = seg;
  call(r);
  return result(r);
}

Err resize(uint16_t seg, uint16_t paras, uint16_t* largest) {
  Regs r;
  r.ah = 0x4A;
  r.es = seg;
  r.bx = paras;
  call(r);
  if (r.cf() && largest) *largest = r.bx;
  return result(r);
}

Err open(const char* path, uint8_t mode, uint16_t& handle) {
  Regs r;
  r.ah = 0x3D;
  r.al = mode;
  r.dx = uint16_t(uintptr_t(path));
  call(r);
  // AX is a handle only when carry is clear; otherwise it is the error code, and handle stays as
  // it was.
  if (!r.cf()) handle = r.ax;
  return result(r);
}

Err create(const char* path, uint16_t attr, uint16_t& handle) {
  Regs r;
  r.ah = 0x3C;
  r.cx = attr;
  r.dx = uint16_t(uintptr_t(path));
  call(r);
  if (!r.cf()) handle = r.ax;
  return result(r);
}

Err close(uint16_t handle) {
  Regs r;
  r.ah = 0x3E;
  r.bx = handle;
  call(r);
  return result(r);
}

Err read_far(uint16_t handle, FarPtr buf, uint16_t n, uint16_t& got) {
  Regs r;
  r.ah = 0x3F;
  r.bx = handle;
  r.cx = n;
  r.ds = buf.seg;
  r.dx = buf.off;
  call(r);
  // With carry set AX is an error code, not a count, so got becomes 0. Success with got = 0 for a
  // nonzero n means end of file.
  got = r.cf() ? 0 : r.ax;
  return result(r);
}

Err read(uint16_t handle, void* buf, uint16_t n, uint16_t& got) {
  return read_far(handle, far_of(buf), n, got);
}

Err write_far(uint16_t handle, FarPtr buf, uint16_t n, uint16_t& done) {
  Regs r;
  r.ah = 0x40;
  r.bx = handle;
  r.cx = n;
  r.ds = buf.seg;
  r.dx = buf.off;
  call(r);
  // A full disk is no error to DOS: the result is 0 with done < n, so callers must compare the
  // two, as raw_write in stdio.cpp does. A write with n = 0 sets the file's length to the current
  // position.
  done = r.cf() ? 0 : r.ax;
  return result(r);
}

Err write(uint16_t handle, const void* buf, uint16_t n, uint16_t& done) {
  return write_far(handle, far_of(buf), n, done);
}

Err seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t& pos) {
  Regs r;
  r.ah = 0x42;
  r.al = whence;
  r.bx = handle;
  // The offset travels as CX:DX: -2 becomes CX = 0xFFFF, DX = 0xFFFE. The new position comes back
  // in DX:AX and is stored only on success.
  r.cx = uint16_t(uint32_t(offset) >> 16);
  r.dx = uint16_t(offset);
  call(r);
  if (!r.cf()) pos = uint32_t(r.dx) << 16 | r.ax;
  return result(r);
}

Err remove(const char* path) {
  Regs r;
  r.ah = 0x41;
  r.dx = uint16_t(uintptr_t(path));
  call(r);
  return result(r);
}

Err ioctl_info(uint16_t handle, uint16_t& info) {
  Regs r;
  r.ax = 0x4400;
  r.bx = handle;
  call(r);
  if (!r.cf()) info = r.dx;
  return result(r);
}

Err ioctl_read(uint16_t handle, void* buf, uint16_t n, uint16_t& got) {
  Regs r;
  r.ax = 0x4402;
  r.bx = handle;
  r.cx = n;
  r.dx = uint16_t(uintptr_t(buf));
  call(r);
  got = r.cf() ? 0 : r.ax;
  return result(r);
}

Err ioctl_write(uint16_t handle, const void* buf, uint16_t n, uint16_t& done) {
  Regs r;
  r.ax = 0x4403;
  r.bx = handle;
  r.cx = n;
  r.dx = uint16_t(uintptr_t(buf));
  call(r);
  done = r.cf() ? 0 : r.ax;
  return result(r);
}

uint16_t psp() {
  Regs r;
  r.ah = 0x62;
  call(r);
  return r.bx;
}

void exit(uint8_t code) {
  Regs r;
  r.ah = 0x4C;
  r.al = code;
  call(r);
  // DOS does not return from AH=4Ch, so no code is needed after the call.
  __builtin_unreachable();
}

void keep(uint8_t code, uint16_t paras) {
  Regs r;
  r.ah = 0x31;
  r.al = code;
  // The size to keep resident is counted in paragraphs from the PSP, which it includes; memory of
  // that block beyond it goes back to DOS.
  r.dx = paras;
  call(r);
  __builtin_unreachable();
}

FarPtr list_of_lists() {
  Regs r;
  r.ah = 0x52;
  call(r);
  return FarPtr(r.es, r.bx);
}

}  // namespace rt::dos
