/*
 * Moves sectors between the first hard disk and far memory through INT 13h, and keeps the block
 * that network packets are cut from or gathered into. Probe has to succeed before any transfer,
 * because it chooses between the extended and the CHS form and stores the geometry that the CHS
 * form divides by. The block methods check their buffer and count and then go through Transfer,
 * while the packet methods only copy within memory. The block's segment is a global shared with
 * the packet driver binding, and reading ahead fills a second buffer that is later swapped with
 * it.
 */
#include "disk.h"

#include <rt/bios.h>
#include <rt/dos.h>
#include <rt/regs.h>

#include "cloner/logic/frame.h"
#include "cloner/net/pktdrv.h"

namespace tandrel {

using cloner::GeometryCheck;

bool BiosDisk::Probe(GeometryCheck* why) {
  GeometryCheck c;
  // The BIOS geometry first: the CHS form needs it, and without the
  // extensions it is the disk's geometry as well.
  rt::Regs r;
  r.ah = 0x08;
  r.dl = kDrive;
  rt::intr<0x13>(r);
  cloner::DiskGeometry chs{};
  GeometryCheck chsCheck = cloner::GeometryFromAh08(r.cf(), r.ch, r.cl, r.dh, chs);
  // A bad answer here is not final: with the extensions present the result depends on AH=48h
  // alone.
  if (chsCheck == GeometryCheck::kOk) {
    chsHeads_ = chs.heads;
    chsSectors_ = chs.sectorsPerTrack;
  }

  rt::Regs e;
  e.ah = 0x41;
  // 55AAh is the signature the installation check requires; a BIOS with the extensions answers
  // AA55h in BX.
  e.bx = 0x55AA;
  e.dl = kDrive;
  rt::intr<0x13>(e);
  ext_ = cloner::ExtensionsPresent(e.cf(), e.bx, e.cx);
  if (ext_) {
    common::DISK_SIZE_TYPE p;
    rt::Regs q;
    q.ah = 0x48;
    q.dl = kDrive;
    // AH=48h fills the buffer at DS:SI and only the offset is set here, so p must lie in the
    // segment DS addresses.
    q.si = uint16_t(uintptr_t(&p));
    rt::intr<0x13>(q);
    // There is no fall back to the AH=08h geometry when this check fails; Probe then returns
    // false.
    c = cloner::GeometryFromExtParams(q.cf(), p, geo_);
  } else {
    c = chsCheck;
    if (c == GeometryCheck::kOk) geo_ = chs;
  }
  if (why) *why = c;
  return c == GeometryCheck::kOk;
}

bool BiosDisk::Transfer(bool write, uint32_t lba, uint16_t count, rt::FarPtr buffer) {
  // 127 sectors are 65024 bytes and stay within one segment; 128 would be 65536, more than a
  // 16-bit offset can span.
  if (count == 0 || count > 127) return false;
  uint16_t cx = 0;
  uint8_t dh = 0;
  if (!ext_ && !cloner::ChsForTransfer(lba, count, chsHeads_, chsSectors_, cx, dh)) return false;
  for (int i = 0; i < kTries; ++i) {
    uint8_t err;
    if (ext_) {
      // The packet is built anew for each try because the BIOS may change its count after an
      // error.
      rt::bios::DiskAddressPacket dap;
      dap.count = count;
      dap.buf_off = buffer.off;
      dap.buf_seg = buffer.seg;
      dap.lba = lba;
      err = write ? rt::bios::disk_ext_write(kDrive, dap) : rt::bios::disk_ext_read(kDrive, dap);
    } else {
      // CX holds the low eight cylinder bits in CH and the high two in bits 6-7 of CL: 2C41h gives
      // 2Ch + 100h = cylinder 300, sector 1.
      uint16_t cyl = uint16_t((cx >> 8) | ((cx & 0xC0) << 2));
      uint8_t sec = uint8_t(cx & 0x3F);
      err = write ? rt::bios::disk_write(kDrive, cyl, dh, sec, uint8_t(count), buffer)
                  : rt::bios::disk_read(kDrive, cyl, dh, sec, uint8_t(count), buffer);
    }
    if (err == 0) return true;
    rt::bios::disk_reset(kDrive);
  }
  return false;
}

// Packets count from 1, so packet 1 lies at offset 0. The index is not checked here; callers do
// that first.
rt::FarPtr FarBlock::At(uint8_t index) {
  return rt::FarPtr(cloner::wBlockSegment, uint16_t((index - 1u) * cloner::PACKET_DATA_SIZE));
}

bool FarBlock::AllocateAhead() {
  // A buffer already held is kept, and a failed allocation leaves 0, which the other methods read
  // as no buffer.
  if (!ahead_ && rt::dos::alloc(cloner::BLOCK_PARAGRAPHS, ahead_) != 0) ahead_ = 0;
  return ahead_ != 0;
}

void FarBlock::FreeAhead() {
  if (ahead_) rt::dos::free(ahead_);
  ahead_ = 0;
}

bool FarBlock::ReadAhead(uint32_t lba, uint16_t count) {
  // The block itself is not touched, so its packets can still be fetched while the next block is
  // read.
  if (!ahead_ || count > cloner::SECTORS_PER_BLOCK) return false;
  return disk_.Transfer(false, lba, count, rt::FarPtr(ahead_, 0));
}

// The two buffers change places: the block's segment is the one the packet
// driver binding gives back at the end, whichever it is then.
void FarBlock::SwapAhead() {
  // Both segments must exist, or the swap would leave the block without a buffer.
  if (!ahead_ || !cloner::wBlockSegment) return;
  uint16_t s = cloner::wBlockSegment;
  cloner::wBlockSegment = ahead_;
  ahead_ = s;
}

bool FarBlock::ReadBlock(uint32_t lba, uint16_t count) {
  if (!cloner::wBlockSegment || count > cloner::SECTORS_PER_BLOCK) return false;
  return disk_.Transfer(false, lba, count, rt::FarPtr(cloner::wBlockSegment, 0));
}

bool FarBlock::WriteBlock(uint32_t lba, uint16_t count) {
  if (!cloner::wBlockSegment || count > cloner::SECTORS_PER_BLOCK) return false;
  return disk_.Transfer(true, lba, count, rt::FarPtr(cloner::wBlockSegment, 0));
}

void FarBlock::ClearBlock() {
  if (cloner::wBlockSegment)
    rt::far_fill(rt::FarPtr(cloner::wBlockSegment, 0), 0, cloner::SECTORS_PER_BLOCK * 512u);
}

void FarBlock::ClearPacket(uint8_t index) {
  // An index outside the block would reach memory beyond its packets, so it is ignored.
  if (!cloner::wBlockSegment || index < 1 || index > cloner::PACKETS_PER_BLOCK) return;
  rt::far_fill(At(index), 0, cloner::PACKET_DATA_SIZE);
}

void FarBlock::GetPacket(uint8_t index, uint8_t* to1024) {
  if (!cloner::wBlockSegment || index < 1 || index > cloner::PACKETS_PER_BLOCK) return;
  rt::far_copy_in(to1024, At(index), cloner::PACKET_DATA_SIZE);
}

// Reads from the read-ahead buffer before it is swapped in; when there is none, the caller's
// buffer stays unchanged.
void FarBlock::GetSecondPacket(uint8_t index, uint8_t* to1024) {
  if (!ahead_ || index < 1 || index > cloner::PACKETS_PER_BLOCK) return;
  rt::far_copy_in(to1024, rt::FarPtr(ahead_, uint16_t((index - 1u) * cloner::PACKET_DATA_SIZE)), cloner::PACKET_DATA_SIZE);
}

void FarBlock::PutPacket(uint8_t index, const uint8_t* from1024) {
  if (!cloner::wBlockSegment || index < 1 || index > cloner::PACKETS_PER_BLOCK) return;
  rt::far_copy_out(At(index), from1024, cloner::PACKET_DATA_SIZE);
}

}  // namespace tandrel
