// Stand-ins for the memory services that DOS programs find beside DOS:
//
// ExtMove: INT 15h AH=87h, the BIOS's block move between any two 24-bit
//   (or, with the descriptors' high base bytes, 32-bit) addresses, through
//   the caller's descriptor table at ES:SI (source at +10h, destination at
//   +18h, base in bytes 2-4 and 7). CX words. Every other INT 15h call goes
//   on to the handler it was installed in front of.
//
// Xms: an XMS driver. INT 2Fh AX=4300h answers AL=80h, AX=4310h gives
//   ES:BX = its entry. Functions 00h (version 3.00, HMA present), 08h (free
//   memory: AX largest block, DX total, KB), 09h (allocate DX KB), 0Ah
//   (free), 0Bh (move, handle 0 = a real-mode segment:offset), 0Ch/0Dh
//   (lock: DX:BX the block's address; unlock), 0Eh (handle information),
//   10h (request an upper memory block of DX paragraphs: BX segment, DX
//   size; too large: BL=B0h and DX the largest; none: BL=B1h) and 11h
//   (release the block at DX). Extended memory blocks are carved from the
//   machine's memory above 1 MB + 64 KB; upper memory blocks from the
//   segments given. Errors: AX=0 and BL as XMS has them (A0h no memory, A2h
//   bad handle, A7h bad length, ABh locked, B0h/B1h, B2h bad segment).
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "vpc/machine.h"

namespace vpc {

class ExtMove {
 public:
  explicit ExtMove(Machine& m);
  ExtMove(const ExtMove&) = delete;
  ExtMove& operator=(const ExtMove&) = delete;
  unsigned moves() const { return moves_; }

 private:
  void service();
  Machine& m_;
  Far old_;
  unsigned moves_ = 0;
};

class Xms {
 public:
  struct Umb {
    uint16_t seg = 0, paras = 0;
  };
  struct Options {
    uint32_t kb = 4096;       // extended memory the driver manages
    std::vector<Umb> umbs;    // upper memory blocks it hands out
  };
  Xms(Machine& m, Options opt);
  Xms(const Xms&) = delete;
  Xms& operator=(const Xms&) = delete;

  Far entry() const { return entry_; }
  uint32_t free_kb() const;
  size_t handles() const { return blocks_.size(); }
  size_t umbs_in_use() const;
  uint32_t block_address(uint16_t handle) const;  // 0 for no such handle

 private:
  struct Block {
    uint32_t addr = 0, kb = 0;
    unsigned locks = 0;
  };
  void multiplex();
  void service();
  bool allocate(uint32_t kb, uint32_t& addr) const;
  uint32_t largest_kb() const;
  Machine& m_;
  Options opt_;
  uint32_t base_ = 0;
  Far old2f_, entry_;
  uint16_t next_handle_ = 1;
  std::map<uint16_t, Block> blocks_;
  std::vector<bool> umb_used_;
};

}  // namespace vpc

namespace vpc {

// Windows' side of INT 2Fh: AX=1600h answers AL=0 (not running) or 03h
// (enhanced mode, version 3.x in AL/AH: AL=03h, AH=0Ah), AX=1683h the
// virtual machine id in BX, AX=1684h with BX = a device id the device's
// entry in ES:DI (0:0 for an unknown device). broadcast_start() and
// broadcast_end() issue the start-up and exit broadcasts (AX=1605h and
// 1606h) through INT 2Fh, as Windows does when it starts and ends. Every
// other call goes on to the handler it was installed in front of.
class WindowsHost {
 public:
  explicit WindowsHost(Machine& m);
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  void set_enhanced(bool on) { enhanced_ = on; }
  void set_vm_id(uint16_t id) { vm_id_ = id; }
  void add_device(uint16_t id, Far entry) { devices_[id] = entry; }
  Stop broadcast_start();
  Stop broadcast_end();

 private:
  void service();
  Machine& m_;
  Far old_;
  bool enhanced_ = false;
  uint16_t vm_id_ = 1;
  std::map<uint16_t, Far> devices_;
};

}  // namespace vpc

namespace vpc {

// An EMS driver's presence and counts: INT 67h points into a segment whose
// device header names "EMMXXXX0" (at offset 0Ah); AH=46h answers the
// version (AL, BCD 4.0), AH=42h the total (DX) and free (BX) 16 KB pages,
// AH=41h the page frame segment (BX); with `vcpi` AX=DE00h answers AH=0 and
// BX = version 1.0. Every answer has AH=0 unless said otherwise; other
// functions answer AH=84h.
class EmsHost {
 public:
  struct Options {
    uint16_t total_pages = 256, free_pages = 200;
    uint16_t frame = 0xE000;
    bool vcpi = false;
  };
  EmsHost(Machine& m, Options opt);
  EmsHost(const EmsHost&) = delete;
  EmsHost& operator=(const EmsHost&) = delete;

 private:
  void service();
  Machine& m_;
  Options opt_;
};

// A mouse driver: INT 33h AX=0000h (reset) and AX=0021h (software reset)
// answer AX=FFFFh and BX = 2 buttons; AX=0003h the position (CX, DX) and
// buttons (BX); AX=0001h/0002h show and hide (a counter, 0 shown, -1
// after a reset); AX=0004h sets the position; AX=0007h/0008h the
// horizontal and vertical ranges (0-639 and 0-199 after a reset, the
// position kept inside them); AX=000Ch records the event mask (CX) and
// routine (ES:DX). move() puts the pointer at (x, y), inside the ranges,
// and, when the mask has a bit of the condition, far-calls the routine as a driver
// does: AX = condition (1 moved), BX buttons, CX, DX position, SI, DI the
// motion. Other functions leave the registers.
class MouseHost {
 public:
  explicit MouseHost(Machine& m);
  unsigned resets() const { return resets_; }
  Far routine() const { return routine_; }
  uint16_t mask() const { return mask_; }
  int shown() const { return shown_; }
  struct Range { uint16_t min, max; };
  Range x_range() const { return {min_x_, max_x_}; }
  Range y_range() const { return {min_y_, max_y_}; }
  Stop move(uint16_t x, uint16_t y, uint16_t buttons = 0);

 private:
  Machine& m_;
  unsigned resets_ = 0;
  void clamp();
  uint16_t x_ = 0, y_ = 0, buttons_ = 0, mask_ = 0;
  uint16_t min_x_ = 0, max_x_ = 639, min_y_ = 0, max_y_ = 199;
  int shown_ = -1;
  Far routine_{0, 0};
};

}  // namespace vpc

namespace vpc {

// The paging side of a VCPI host (its INT 67h presence answer is EmsHost's
// `vcpi`): a page directory at `directory` in extended memory whose first
// entry points at a page table right behind it that maps the first 4 MB
// one to one (entries with flags 067h), and CR3 pointing at the directory,
// so that a program that reads CR3 and walks the tables with INT 15h
// AH=87h finds the entries of a V86 host.
class VcpiHost {
 public:
  VcpiHost(Machine& m, uint32_t directory = 0x00200000);
  uint32_t page_table() const { return directory_ + 0x1000; }
  uint32_t entry(uint32_t linear) const;  // the page-table entry that maps `linear`

 private:
  Machine& m_;
  uint32_t directory_;
};

}  // namespace vpc
