// BIOS services (see rt/bios.h).
#include <rt/bios.h>
#include <rt/regs.h>

namespace rt::bios {
namespace {

// Carry decides, not AH: with carry clear the result is 0 whatever AH holds. Carry with AH = 0
// becomes 0xFF, so a failure cannot read as success.
uint8_t disk_status(const Regs& r) {
  if (!r.cf()) return 0;
  return r.ah ? r.ah : 0xFF;
}

uint8_t disk_chs(uint8_t fn, uint8_t drive, uint16_t cyl, uint8_t head, uint8_t sector,
                 uint8_t count, FarPtr buf, uint8_t* done) {
  Regs r;
  r.ah = fn;
  r.al = count;
  r.ch = uint8_t(cyl);
  // CH takes the low 8 cylinder bits, and CL packs bits 8-9 above the 6-bit sector: cylinder
  // 0x2A5, sector 3 gives CH = 0xA5, CL = 0x83. Cylinders above 1023 lose their upper bits.
  r.cl = uint8_t((sector & 0x3F) | ((cyl >> 2) & 0xC0));
  r.dh = head;
  r.dl = drive;
  r.es = buf.seg;
  r.bx = buf.off;
  intr<0x13>(r);
  if (done) *done = r.cf() ? 0 : r.al;
  return disk_status(r);
}

}  // namespace

void teletype(char c, uint8_t page) {
  Regs r;
  r.ah = 0x0E;
  r.al = uint8_t(c);
  r.bh = page;
  r.bl = 0x07;
  intr<0x10>(r);
}

void set_video_mode(uint8_t mode) {
  Regs r;
  r.ah = 0x00;
  r.al = mode;
  intr<0x10>(r);
}

VideoMode get_video_mode() {
  Regs r;
  r.ah = 0x0F;
  intr<0x10>(r);
  return VideoMode{r.al, r.ah, r.bh};
}

uint16_t read_key() {
  Regs r;
  r.ah = 0x00;
  intr<0x16>(r);
  return r.ax;
}

bool peek_key(uint16_t* key) {
  Regs r;
  r.ah = 0x01;
  intr<0x16>(r);
  // ZF set means no key is waiting, and *key stays unwritten. A key found here remains in the BIOS
  // buffer for read_key to take.
  if (r.zf()) return false;
  if (key) *key = r.ax;
  return true;
}

uint32_t ticks(bool* midnight) {
  Regs r;
  r.ah = 0x00;
  intr<0x1A>(r);
  // The BIOS clears its midnight flag on this call, so passing null loses the rollover for later
  // callers.
  if (midnight) *midnight = r.al != 0;
  return uint32_t(r.cx) << 16 | r.dx;
}

// Reads the counter from the BIOS data area without INT 1Ah, which leaves the midnight flag alone.
uint32_t bda_ticks() { return far_read32(FarPtr(0x0040, 0x006C)); }

uint8_t disk_reset(uint8_t drive) {
  Regs r;
  r.ah = 0x00;
  r.dl = drive;
  intr<0x13>(r);
  return disk_status(r);
}

uint8_t disk_read(uint8_t drive, uint16_t cyl, uint8_t head, uint8_t sector, uint8_t count,
                  FarPtr buf, uint8_t* done) {
  return disk_chs(0x02, drive, cyl, head, sector, count, buf, done);
}

uint8_t disk_write(uint8_t drive, uint16_t cyl, uint8_t head, uint8_t sector, uint8_t count,
                   FarPtr buf, uint8_t* done) {
  return disk_chs(0x03, drive, cyl, head, sector, count, buf, done);
}

uint8_t disk_geometry(uint8_t drive, Geometry& g) {
  Regs r;
  r.ah = 0x08;
  r.dl = drive;
  intr<0x13>(r);
  uint8_t st = disk_status(r);
  if (!st) {
    // The BIOS returns the highest cylinder number, hence the + 1: CH = 0xFF with CL = 0xFF gives
    // 0x3FF + 1 = 1024 cylinders and 63 sectors. On failure g is untouched.
    g.cylinders = uint16_t((r.ch | uint16_t(r.cl & 0xC0) << 2) + 1);
    g.sectors = r.cl & 0x3F;
    g.heads = uint8_t(r.dh + 1);
    g.drives = r.dl;
  }
  return st;
}

bool disk_ext_present(uint8_t drive, uint16_t* support) {
  Regs r;
  r.ah = 0x41;
  r.bx = 0x55AA;
  r.dl = drive;
  intr<0x13>(r);
  if (r.cf() || r.bx != 0xAA55) return false;
  if (support) *support = r.cx;
  return true;
}

uint8_t disk_ext_read(uint8_t drive, DiskAddressPacket& dap) {
  Regs r;
  r.ah = 0x42;
  r.dl = drive;
  // The BIOS takes the packet at DS:SI; Regs() has already set DS to our data segment, so the near
  // offset is enough.
  r.si = uint16_t(uintptr_t(&dap));
  intr<0x13>(r);
  return disk_status(r);
}

uint8_t disk_ext_write(uint8_t drive, DiskAddressPacket& dap) {
  Regs r;
  r.ax = 0x4300;
  r.dl = drive;
  r.si = uint16_t(uintptr_t(&dap));
  intr<0x13>(r);
  return disk_status(r);
}

uint8_t disk_ext_params(uint8_t drive, DriveParams& p) {
  Regs r;
  r.ah = 0x48;
  r.dl = drive;
  r.si = uint16_t(uintptr_t(&p));
  intr<0x13>(r);
  return disk_status(r);
}

}  // namespace rt::bios
