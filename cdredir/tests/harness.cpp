/*
 * Plays the CD-ROM driver, the clock and DOS around the redirector core. Building a Rig resets
 * cd::g and aims its DOS pointers into rt::host_memory(); Open, List and ReadAll then place their
 * input there, enter cd::CdDispatch through Call11 and pick the results out of the same memory.
 * CdDeviceCall answers device requests from the global fake and counts them. Set ticks before
 * building the Rig, which passes it to CdInitDrive, and call Open before ReadAll.
 */
#include "harness.h"

namespace cd {
void CdDeviceCall(const Drive&, rt::FarPtr req) {
  auto& f = cdtest::fake;
  auto* h = reinterpret_cast<common::RequestHeader*>(req.p);
  if (h->Command == common::DEV_CMD_READ_LONG) {
    auto* r = reinterpret_cast<common::ReadLongRequest*>(req.p);
    ++f.reads;
    f.sectors += r->SectorCount;
    // A null transfer address stands for the drive buffer, which lies
    // outside host memory so that the sanitizer sees every overrun.
    uint8_t* dst = r->Transfer.is_null() ? Current().buffer : rt::FarPtr(r->Transfer.seg, r->Transfer.off).p;
    if (r->Transfer.is_null() && r->SectorCount != 1) {
      h->Status = 0x810C;
      return;
    }
    for (uint32_t i = 0; i < r->SectorCount; ++i) {
      uint32_t s = r->StartSector + i;
      // The 64-bit sum keeps sector FFFFFFFFh from wrapping to 0 and passing. With a 40960-byte
      // image sector 19 is the last served; sectors copied before a failing one stay in the
      // destination.
      if (f.bad.count(s) || (uint64_t(s) + 1) * 2048 > f.image.size()) {
        h->Status = 0x8102;
        return;
      }
      std::memcpy(dst + size_t(i) * 2048, f.image.data() + size_t(s) * 2048, 2048);
    }
    h->Status = 0x0100;
  } else if (h->Command == common::DEV_CMD_IOCTL_INPUT) {
    ++f.ioctls;
    auto* r = reinterpret_cast<common::IoctlInputRequest*>(req.p);
    uint8_t* blk = r->Transfer.is_null() ? reinterpret_cast<uint8_t*>(&g.media) : rt::FarPtr(r->Transfer.seg, r->Transfer.off).p;
    if (blk[0] == common::CD_IOCTL_MEDIA_CHANGED) blk[1] = f.media_answer;
    h->Status = f.media_status;
  } else {
    h->Status = 0x8103;
  }
}
uint32_t CdTicks() { return cdtest::ticks; }
}  // namespace cd

namespace cdtest {

FakeDrive fake;
uint32_t ticks;

Rig::Rig() {
  cd::g = cd::State{};
  cd::g.drives = &drive;
  cd::g.count = 1;
  cd::g.first = 4;
  cd::Drive& d = cd::g.drives[0];
  d.number = 4;
  d.letter = 'E';
  d.unit = 0;
  cd::CdInitDrive(d, buffer.get(), nodes, ticks);
  cd::g.dos.dta = At(kSda + 0x0C);
  cd::g.dos.fname = At(kSda + 0x9E);
  cd::g.dos.sdb = At(kSda + 0x19E);
  cd::g.dos.sattr = At(kSda + 0x24D);
  cd::g.dos.cds = At(kCds);
  cd::g.dos.cds_size = 88;
  // Stored as offset, then segment: 2000h becomes 0200:0000, written as 02000000h.
  rt::far_write32(cd::g.dos.dta, uint32_t(kDta >> 4) << 16);
}

void SetPath(const std::string& path) {
  rt::far_copy_out(cd::g.dos.fname, path.c_str(), path.size() + 1);
}

Answer Call11(uint8_t al, uint16_t cx) {
  Answer c{};
  c.ax = uint16_t(0x1100 | al);
  c.cx = cx;
  c.es = uint16_t(kSft >> 4);
  c.di = 0;
  cd::CdDispatch(c);
  c.pass = cd::g.pass;
  return c;
}

std::vector<Found> List(const std::string& dir, uint8_t attr, uint16_t* err) {
  std::vector<Found> out;
  SetPath("\\\\E.\\A." + (dir.empty() ? std::string() : "\\" + dir) + "\\????????.???");
  rt::far_write8(cd::g.dos.sattr, attr);
  Answer c = Call11(0x1B);
  // The bound ends a listing that a damaged directory would keep going forever; in that case *err
  // is left unwritten.
  for (int guard = 0; guard < 100000; ++guard) {
    if (c.pass || (c.flags & 1)) {
      if (err) *err = c.pass ? 0xFFFF : c.ax;
      break;
    }
    Found f;
    uint8_t* e = rt::host_memory() + kDta + 21;
    f.name11.assign(reinterpret_cast<char*>(e), 11);
    f.attr = e[0x0B];
    f.time = uint16_t(e[0x16] | e[0x17] << 8);
    f.date = uint16_t(e[0x18] | e[0x19] << 8);
    std::memcpy(&f.size, e + 0x1C, 4);
    out.push_back(f);
    c = Call11(0x1C);
  }
  return out;
}

uint16_t Open(const std::string& path) {
  SetPath("\\\\E.\\A.\\" + path);
  // Clears what the previous open left in the SFT.
  std::memset(rt::host_memory() + kSft, 0, 0x40);
  Answer c = Call11(0x16);
  if (c.pass) return 0xFFFF;
  return (c.flags & 1) ? c.ax : 0;
}

bool ReadAll(uint16_t chunk, std::string& out) {
  out.clear();
  // File data goes to kUser while reading; both exits point the DTA back at kDta, where List looks
  // for its entries.
  rt::far_write32(cd::g.dos.dta, uint32_t(kUser >> 4) << 16);
  for (;;) {
    Answer c = Call11(0x08, chunk);
    if (c.pass || (c.flags & 1)) {
      rt::far_write32(cd::g.dos.dta, uint32_t(kDta >> 4) << 16);
      return false;
    }
    // A short chunk does not end the loop, only a count of zero does.
    if (c.cx == 0) break;
    out.append(reinterpret_cast<char*>(rt::host_memory() + kUser), c.cx);
  }
  rt::far_write32(cd::g.dos.dta, uint32_t(kDta >> 4) << 16);
  return true;
}

}  // namespace cdtest
