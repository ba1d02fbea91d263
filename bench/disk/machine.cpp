// The disks on a Machine: INT 13h and INT 19h services, the diskette
// parameter tables in ROM, and booting.
#include <cstdio>
#include <stdexcept>

#include "disk_internal.h"

namespace vpc {

struct Disks::MachineMemory : DiskMemory {
  explicit MachineMemory(Machine& m) : m(m) {}
  void read(uint32_t a, void* dst, size_t n) override { m.read(a, dst, n); }
  void write(uint32_t a, const void* src, size_t n) override { m.write(a, src, n); }
  Machine& m;
};

Disks::Disks(Machine& m) : m_(&m) {
  own_mem_ = std::make_unique<MachineMemory>(m);
  mem_ = own_mem_.get();
  for (int t = 1; t <= 5; ++t) dpt_[t] = m.rom_code(parameter_table(t), 11);
  on_change_ = [this] {
    // INT 1Eh points at the first floppy's parameter table (1.44M without floppies).
    const Drive* f = find(0);
    m_->set_vector(0x1E, dpt_[f ? f->type : 4]);
  };
  update_bda();

  // The wait for the disk: sti; <trap: done? else on to the next event>;
  // jmp wait, then IRET. Interrupts that fall due meanwhile are taken at
  // the jump, as a BIOS waiting for its disk takes them.
  const uint8_t iret = 0xCF;
  iret_ = m.rom_code(&iret, 1);
  const uint8_t sti = 0xFB;
  wait_loop_ = m.rom_code(&sti, 1);
  Far check = m.trap_point([this] {
    if (m_->now_ns() < wait_until_) {
      m_->idle_until(wait_until_);
      return;
    }
    waiting_ = false;
    m_->jump(iret_);
  });
  const uint8_t jmp[2] = {0xEB, uint8_t(-4)};
  Far j = m.rom_code(jmp, 2);
  if (check.off != wait_loop_.off + 1 || j.off != wait_loop_.off + 2) throw std::logic_error("vpc: disk wait loop");

  m.set_service(0x13, [this] {
    Machine& mm = *m_;
    DiskRegs r;
    r.ax = mm.ax(), r.bx = mm.bx(), r.cx = mm.cx(), r.dx = mm.dx();
    r.si = uint16_t(mm.get(Reg::ESI)), r.di = uint16_t(mm.get(Reg::EDI));
    r.ds = uint16_t(mm.get(Reg::DS)), r.es = uint16_t(mm.get(Reg::ES));
    int13(r);
    mm.set_ax(r.ax), mm.set_bx(r.bx), mm.set_cx(r.cx), mm.set_dx(r.dx);
    mm.set16(Reg::EDI, r.di);
    mm.set(Reg::ES, r.es);
    mm.set_cf(r.cf);
    // The transfer's time passes with interrupts served; a call made from
    // an interrupt handler while the BIOS waits returns at once.
    uint64_t busy = take_busy_ns();
    if (busy && !waiting_) {
      waiting_ = true;
      wait_until_ = mm.now_ns() + busy;
      mm.jump(wait_loop_);
    }
  });

  m.set_service(0x19, [this] {
    int drive = boot_drive_;
    if (drive < 0) drive = present(0) ? 0 : 0x80;
    try {
      boot(uint8_t(drive));
    } catch (const DiskError& e) {
      boot_error_ = std::string("INT 19h: ") + e.what();
      m_->request_stop(Stop::Requested);
    }
  });
}

void Disks::load_boot_sector(uint8_t drive) {
  Drive* d = find(drive);
  if (!d) {
    char num[8];
    std::snprintf(num, sizeof num, "%02Xh", drive);
    throw DiskError(std::string("boot: no disk in drive ") + num);
  }
  uint8_t sec[512];
  d->img->read(0, 1, sec);
  if (sec[510] != 0x55 || sec[511] != 0xAA)
    throw DiskError("boot: disk image '" + d->img->path() +
                    "' is not bootable (no 55h AAh signature at the end of sector 0)");
  mem_->write(0x7C00, sec, 512);
}

void Disks::boot(uint8_t drive) {
  if (!m_) throw DiskError("boot: the disks are not on a machine");
  load_boot_sector(drive);
  boot_drive_ = drive;
  boot_error_.clear();
  Machine& m = *m_;
  m.set(Reg::EAX, 0xAA55);
  m.set(Reg::EBX, 0);
  m.set(Reg::ECX, 0);
  m.set(Reg::EDX, drive);
  m.set(Reg::ESI, 0);
  m.set(Reg::EDI, 0);
  m.set(Reg::EBP, 0);
  m.set(Reg::DS, 0);
  m.set(Reg::ES, 0);
  m.set(Reg::SS, 0);
  m.set(Reg::ESP, 0x7C00);
  m.set(Reg::EFLAGS, 0x0202);
  m.jump(Far{0, 0x7C00});
}

}  // namespace vpc
