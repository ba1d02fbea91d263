// INT 13h over the attached images: the classic CHS calls and the
// extensions, answered as the QEMU peer's BIOS answers them (see disk.h).
#include <algorithm>
#include <cstring>

#include "disk_internal.h"

namespace vpc {

namespace {

// Keeps the list of attached drives and answers INT 13h requests from their images. A request
// enters at int13, which finds the drive by DL and dispatches on AH. CHS and extended calls decode
// their different addresses into a linear sector number and meet in transfer, which moves the
// data, applies injected errors and adds up the time. finish leaves the status in AH, the carry
// flag and the BIOS data area, where AH=01h later reads it. New drives go through attach, which
// brings the BIOS data area's drive counts up to date.
constexpr uint32_t kBdaEquipment = 0x410;
constexpr uint32_t kBdaFloppyStatus = 0x441;
constexpr uint32_t kBdaHardStatus = 0x474;
constexpr uint32_t kBdaHardCount = 0x475;
constexpr uint64_t kMaxValidChs = uint64_t(16383) * 16 * 63;  // AH=48h geometry valid up to here

struct FloppyType {
  // The two maxima are highest indexes, not counts: 79 and 1 mean 80 cylinders and 2 heads. spt is
  // a count, since sectors are numbered from 1.
  uint8_t max_cyl, max_head, spt;
  uint8_t table[11];  // diskette parameter table
};
// Drive types 1-5: 360K, 1.2M, 720K, 1.44M, 2.88M.
constexpr FloppyType kFloppyTypes[6] = {
    {},
    {39, 1, 9, {0xDF, 0x02, 0x25, 0x02, 0x09, 0x2A, 0xFF, 0x50, 0xF6, 0x0F, 0x08}},
    {79, 1, 15, {0xDF, 0x02, 0x25, 0x02, 0x0F, 0x1B, 0xFF, 0x54, 0xF6, 0x0F, 0x08}},
    {79, 1, 9, {0xDF, 0x02, 0x25, 0x02, 0x09, 0x2A, 0xFF, 0x50, 0xF6, 0x0F, 0x08}},
    {79, 1, 18, {0xAF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08}},
    {79, 1, 36, {0xAF, 0x02, 0x25, 0x02, 0x24, 0x1B, 0xFF, 0x53, 0xF6, 0x0F, 0x08}},
};

// The tests run from smallest to largest and the first match wins, so odd geometries land on the
// smallest type that has enough sectors. 80/2/18 passes the first three tests and becomes type 4.
uint8_t floppy_type_for(const Geometry& g) {
  if (g.cylinders <= 40) return 1;
  if (g.sectors <= 9) return 3;
  if (g.sectors <= 15) return 2;
  if (g.sectors <= 18) return 4;
  return 5;
}

std::string hex2(unsigned v) {
  static const char* d = "0123456789ABCDEF";
  return std::string{d[(v >> 4) & 15], d[v & 15]} + "h";
}

void check_geometry(const std::string& path, const Geometry& g) {
  if (g.heads < 1 || g.heads > 255 || g.sectors < 1 || g.sectors > 63 || g.cylinders < 1 ||
      g.cylinders > 65535)
    throw DiskError("disk image '" + path + "': geometry " + std::to_string(g.cylinders) + "/" +
                    std::to_string(g.heads) + "/" + std::to_string(g.sectors) +
                    " is invalid (cylinders 1-65535, heads 1-255, sectors per track 1-63)");
}

}  // namespace


// type indexes the array directly and must be 1 to 5; entry 0 is an empty filler.
const uint8_t* Disks::parameter_table(int type) { return kFloppyTypes[type].table; }

Disks::Disks(DiskMemory& mem) : mem_(&mem) {
  for (int t = 1; t <= 5; ++t) {
    // The five 11-byte tables lie back to back, so type 4 starts at EFC7h + 33 = EFE8h.
    dpt_[t] = Far{0xF000, uint16_t(0xEFC7 + 11 * (t - 1))};
    mem_->write(dpt_[t].linear(), parameter_table(t), 11);
  }
  update_bda();
}

Disks::~Disks() = default;

Disks::Drive* Disks::find(uint8_t drive) {
  for (auto& d : drives_)
    if (d->number == drive) return d.get();
  return nullptr;
}
const Disks::Drive* Disks::find(uint8_t drive) const {
  for (auto& d : drives_)
    if (d->number == drive) return d.get();
  return nullptr;
}

bool Disks::present(uint8_t drive) const { return find(drive) != nullptr; }

unsigned Disks::floppies() const {
  return unsigned(std::count_if(drives_.begin(), drives_.end(), [](auto& d) { return d->floppy; }));
}
unsigned Disks::hard_disks() const { return unsigned(drives_.size()) - floppies(); }

// An absent drive gives an empty geometry, and sectors gives 0, while image throws.
Geometry Disks::geometry(uint8_t drive) const {
  auto* d = find(drive);
  return d ? d->chs : Geometry{};
}
uint64_t Disks::sectors(uint8_t drive) const {
  auto* d = find(drive);
  return d ? d->total() : 0;
}
DiskImage& Disks::image(uint8_t drive) {
  auto* d = find(drive);
  if (!d) throw DiskError("no disk in drive " + hex2(drive));
  return *d->img;
}

namespace {

// g is set once the geometry is accepted. If a check throws, the unique_ptr closes the image just
// opened.
std::unique_ptr<DiskImage> open_floppy(const DiskOptions& o, Geometry& g) {
  auto img = std::make_unique<DiskImage>(o.path, o.read_only, o.sectors);
  if (!o.geometry.empty()) {
    check_geometry(o.path, o.geometry);
    if (o.geometry.heads > 2 || o.geometry.cylinders > 80)
      throw DiskError("floppy image '" + o.path + "': a floppy has at most 80 cylinders and 2 heads");
    g = o.geometry;
  } else if (auto fg = floppy_geometry(img->sectors() * 512)) {
    g = *fg;
  } else {
    throw DiskError("floppy image '" + o.path + "': " + std::to_string(img->sectors() * 512) +
                    " bytes is no standard floppy size (160K, 180K, 320K, 360K, 720K, 1.2M, "
                    "1.44M or 2.88M); give its geometry");
  }
  return img;
}

}  // namespace

uint8_t Disks::add_floppy(const DiskOptions& o) {
  // Picks the lowest free number; 2 stands for no room and is turned into an error on the next
  // line.
  uint8_t number = find(0) ? (find(1) ? 2 : 1) : 0;
  if (number > 1) throw DiskError("floppy image '" + o.path + "': both floppy drives are in use");
  auto d = std::make_unique<Drive>();
  d->number = number;
  d->floppy = true;
  d->timing = o.timing.value_or(kNoDiskTime);
  d->img = open_floppy(o, d->chs);
  d->reported = d->chs;
  d->extensions = false;
  d->type = floppy_type_for(d->chs);
  attach(std::move(d));
  return number;
}

uint8_t Disks::add_hard_disk(const DiskOptions& o) {
  // Numbers follow the count of hard disks, 80h for the first and 8Fh for the sixteenth. This
  // relies on disks being added and not removed, or two could share a number.
  uint8_t number = uint8_t(0x80 + hard_disks());
  if (hard_disks() >= 16) throw DiskError("disk image '" + o.path + "': too many hard disks");
  auto d = std::make_unique<Drive>();
  d->number = number;
  d->img = std::make_unique<DiskImage>(o.path, o.read_only, o.sectors);
  uint64_t total = d->img->sectors();
  if (!o.geometry.empty()) {
    check_geometry(o.path, o.geometry);
    d->chs = d->reported = o.geometry;
  } else {
    d->chs = default_geometry(total);
    // The reported geometry keeps 16 heads and up to 16383 cylinders, without the translation in
    // chs. A disk of 4194304 sectors is 520/128/63 for the CHS calls but 4161/16/63 here.
    uint64_t cyl = std::clamp<uint64_t>(total / (16 * 63), 2, 16383);
    d->reported = {uint32_t(cyl), 16, 63};
  }
  d->chs_valid = total <= kMaxValidChs;
  // Past the limit even a geometry given by the caller is replaced in the report, while the CHS
  // calls go on using it.
  if (!d->chs_valid) d->reported = {16383, 16, 63};
  d->extensions = o.extensions;
  d->timing = o.timing.value_or(kIdeDiskTiming);
  d->all_cylinders = o.report_all_cylinders;
  attach(std::move(d));
  return number;
}

void Disks::change_floppy(uint8_t drive, const DiskOptions& o) {
  Drive* d = find(drive);
  if (!d || !d->floppy) throw DiskError("no floppy drive " + hex2(drive));
  Geometry g;
  // The new image is opened into locals first, so a failure leaves the old one in the drive.
  auto img = open_floppy(o, g);
  d->img = std::move(img);
  d->chs = d->reported = g;
  d->changed = true;  // the drive type stays: it is the same drive
}

// The drive must be in the list before update_bda runs, because the counts are taken from the
// list.
void Disks::attach(std::unique_ptr<Drive> d) {
  drives_.push_back(std::move(d));
  update_bda();
}

void Disks::update_bda() {
  unsigned fl = floppies();
  // Clears bit 0 (floppies present) and bits 6-7 (their number less one) and keeps the rest of the
  // word. Two floppies set 0041h.
  uint16_t eq = mem_->rd16(kBdaEquipment) & ~0x00C1;
  if (fl) eq |= 0x0001 | ((fl - 1) << 6);
  mem_->wr16(kBdaEquipment, eq);
  mem_->wr8(kBdaHardCount, uint8_t(hard_disks()));
  // Runs after the counts are stored. On a machine the callback points INT 1Eh at the first
  // floppy's table.
  if (on_change_) on_change_();
}

std::vector<uint8_t> Disks::read_sectors(uint8_t drive, uint64_t lba, uint32_t count) const {
  const Drive* d = find(drive);
  if (!d) throw DiskError("no disk in drive " + hex2(drive));
  // A request that does not fit is refused whole, unlike transfer, which moves the part that fits
  // and then reports an error.
  if (lba + count > d->total()) throw DiskError("read past the end of drive " + hex2(drive));
  std::vector<uint8_t> buf(size_t(count) * 512);
  d->img->read(lba, count, buf.data());
  return buf;
}

void Disks::write_sectors(uint8_t drive, uint64_t lba, const void* data, uint32_t count) {
  Drive* d = find(drive);
  if (!d) throw DiskError("no disk in drive " + hex2(drive));
  if (lba + count > d->total()) throw DiskError("write past the end of drive " + hex2(drive));
  d->img->write(lba, count, data);
}

// The 0 is the hit count, which transfer raises at each attempt that reaches the sector.
void Disks::inject_error(const InjectedError& e) { injected_.push_back({e, 0}); }
void Disks::clear_errors() { injected_.clear(); }

// Bit 7 of DL chooses which status byte is written, and AH is overwritten. Callers that return
// something else in AH must set it after this call.
void Disks::finish(DiskRegs& r, uint8_t status) {
  r.set_ah(status);
  r.cf = status != 0;
  mem_->wr8((r.dx & 0x80) ? kBdaHardStatus : kBdaFloppyStatus, status);
}

// Moves up to count sectors, sets done to the number completed and returns the status. A failed
// call can still have done above 0. op is a bit that is matched against an injected error's ops
// mask.
uint8_t Disks::transfer(Drive& d, unsigned op, uint64_t lba, uint32_t count, uint32_t buf,
                        uint32_t& done, bool extended) {
  done = 0;
  uint8_t status = disk_status::ok;
  // Captures by reference, so an entry holds done and status as they stand when log is called.
  // Refused and failed writes are recorded too.
  auto log = [&] {
    if (op == kDiskWrite) writes_.push_back({d.number, lba, count, done, status, extended});
  };
  // Refused before the injected errors are looked at, so this uses up none of their attempts and
  // adds no time.
  if (op == kDiskWrite && d.img->read_only()) {
    status = disk_status::write_protected;
    log();
    return status;
  }
  uint64_t total = d.total();
  uint32_t n = count;
  // lba is compared first, so the subtraction below cannot wrap. On a 2880-sector floppy, 4
  // sectors from 2878 give n = 2 and status not_found: two sectors move, then the call fails.
  if (lba >= total) n = 0;
  else if (lba + count > total) n = uint32_t(total - lba);
  if (n < count) status = d.floppy ? disk_status::not_found : disk_status::bad_track;

  // Injected errors, met in the order of their sectors: an attempt that
  // fails before reaching a sector is no attempt at it.
  std::vector<Injected*> hit;
  for (auto& i : injected_)
    if (i.e.drive == d.number && (i.e.ops & op) && i.e.lba >= lba && i.e.lba < lba + n)
      hit.push_back(&i);
  // The sort is stable, so errors on the same sector keep the order in which they were injected.
  std::stable_sort(hit.begin(), hit.end(), [](auto* a, auto* b) { return a->e.lba < b->e.lba; });
  for (Injected* i : hit) {
    ++i->hits;
    // attempts 0 fails every time. With attempts 2 the first two tries fail and the third passes
    // on to the next error in the list.
    if (i->e.attempts == 0 || i->hits <= i->e.attempts) {
      // Only the sectors before the bad one are moved: a call from 100 with an error at 103 gives
      // n = 3. The injected status replaces one set for running off the end.
      n = uint32_t(i->e.lba - lba);
      status = i->e.status;
      break;
    }
  }

  try {
    if (n > 0 && op == kDiskRead) {
      // The image is read in full into a temporary, so a host read error leaves guest memory as it
      // was.
      std::vector<uint8_t> tmp(size_t(n) * 512);
      d.img->read(lba, n, tmp.data());
      mem_->write(buf, tmp.data(), tmp.size());
    } else if (n > 0 && op == kDiskWrite) {
      std::vector<uint8_t> tmp(size_t(n) * 512);
      mem_->read(buf, tmp.data(), tmp.size());
      d.img->write(lba, n, tmp.data());
    }
    // Verify moves no data and still counts its sectors. If the image throws, this line is skipped
    // and done stays 0.
    done = n;
  } catch (const DiskError& e) {
    // The guest sees just a controller error; the host's message is kept here.
    host_error_ = e.what();
    status = disk_status::controller;
  }
  if (status == disk_status::ok) d.changed = false;
  // Time is charged for the sectors completed, not for those asked for.
  uint64_t cost = d.timing.cost(done);
  busy_ns_ += cost;
  busy_total_ns_ += cost;
  log();
  return status;
}

void Disks::chs_call(Drive& d, DiskRegs& r, unsigned op) {
  uint32_t count = r.al();
  uint32_t sector = r.cx & 0x3F;
  // CH holds the low eight bits and the top two bits of CL become bits 8-9. CX = 2C41h is sector 1
  // of cylinder 2Ch + 100h = 300.
  uint32_t cyl = (r.cx >> 8) | ((r.cx & 0xC0) << 2);
  uint32_t head = r.dx >> 8;
  const Geometry& g = d.chs;
  // Just the starting address is held to the geometry. The run may go on across heads and
  // cylinders, and transfer checks its end.
  if (count == 0 || count > 128 || sector == 0 || sector > g.sectors || head >= g.heads ||
      cyl >= g.cylinders) {
    finish(r, disk_status::bad_command);
    return;
  }
  // Sectors count from 1, hence the - 1. On 80/2/18, cylinder 1, head 0, sector 1 is (1 * 2 + 0) *
  // 18 = 36.
  uint64_t lba = (uint64_t(cyl) * g.heads + head) * g.sectors + sector - 1;
  uint32_t done = 0;
  uint8_t st = transfer(d, op, lba, count, linear(r.es, r.bx), done, false);
  r.set_al(uint8_t(done));
  finish(r, st);
}

// Takes its arguments from a packet at DS:SI: count at 2, buffer offset at 4 and segment at 6,
// 64-bit sector number at 8. An op of 0 means seek, which is range-checked but moves nothing.
void Disks::ext_call(Drive& d, DiskRegs& r, unsigned op) {
  uint32_t dap = linear(r.ds, r.si);
  uint16_t count = mem_->rd16(dap + 2);
  uint32_t buf = linear(mem_->rd16(dap + 6), mem_->rd16(dap + 4));
  uint64_t lba = uint64_t(mem_->rd16(dap + 8)) | uint64_t(mem_->rd16(dap + 10)) << 16 |
                 uint64_t(mem_->rd16(dap + 12)) << 32 | uint64_t(mem_->rd16(dap + 14)) << 48;
  bool seek = op == 0;
  if (!seek && count > 128) {
    mem_->wr16(dap + 2, 0);
    finish(r, disk_status::boundary);
    return;
  }
  if (lba >= d.total()) {
    finish(r, disk_status::bad_command);
    return;
  }
  if (seek || count == 0) {
    finish(r, disk_status::ok);
    return;
  }
  uint32_t done = 0;
  uint8_t st = transfer(d, op, lba, count, buf, done, true);
  // The packet's count becomes the number of sectors done, on failure as well, so the caller can
  // tell how far the transfer got.
  mem_->wr16(dap + 2, uint16_t(done));
  finish(r, st);
}

void Disks::ext_params(Drive& d, DiskRegs& r) {
  uint32_t p = linear(r.ds, r.si);
  uint16_t size = mem_->rd16(p);
  if (size < 26) {
    finish(r, disk_status::bad_command);
    return;
  }
  uint8_t rec[30] = {};
  auto put16 = [&](int at, uint32_t v) { rec[at] = uint8_t(v); rec[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](int at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
  // The caller's size selects one of two record lengths: 28 gets 26 bytes, 30 or more gets 30. The
  // last field is filled in either way but is written out just with the longer record.
  size_t n = size >= 30 ? 30 : 26;
  put16(0, uint32_t(n));
  put16(2, d.chs_valid ? 0x0002 : 0x0000);  // bit 1: cylinders/heads/sectors are valid
  put32(4, d.reported.cylinders);
  put32(8, d.reported.heads);
  put32(12, d.reported.sectors);
  put32(16, uint32_t(d.total()));
  put32(20, uint32_t(d.total() >> 32));
  put16(24, 512);
  put32(26, 0xFFFFFFFF);  // no device parameter table extension
  mem_->write(p, rec, n);
  finish(r, disk_status::ok);
}

void Disks::int13(DiskRegs& r) {
  if (int13_observer_) int13_observer_(r.ax);
  uint8_t fn = r.ah();
  uint8_t dl = uint8_t(r.dx);
  if (fn == 0x01) {  // status of the last call on this kind of drive
    // Does not go through finish, so asking leaves the stored status unchanged. It also comes
    // before the drive lookup and so works for a drive that is not there.
    uint8_t s = mem_->rd8((dl & 0x80) ? kBdaHardStatus : kBdaFloppyStatus);
    r.set_ah(s);
    r.cf = s != 0;
    return;
  }
  Drive* d = find(dl);
  if (!d) {
    finish(r, disk_status::bad_command);
    return;
  }
  bool ext = !d->floppy && d->extensions;
  switch (fn) {
    case 0x00:  // reset
      d->changed = false;
      finish(r, disk_status::ok);
      return;
    case 0x02: chs_call(*d, r, kDiskRead); return;
    case 0x03: chs_call(*d, r, kDiskWrite); return;
    case 0x04: chs_call(*d, r, kDiskVerify); return;
    case 0x08: {  // drive parameters
      uint32_t maxc, maxh, spt;
      if (d->floppy) {
        // The answer describes the drive type, not the image: a 40/2/8 image is type 1 and is
        // reported with 9 sectors per track.
        const FloppyType& t = kFloppyTypes[d->type];
        maxc = t.max_cyl, maxh = t.max_head, spt = t.spt;
        r.bx = d->type;
        r.es = dpt_[d->type].seg;
        r.di = dpt_[d->type].off;
        r.dx = uint16_t(maxh << 8 | floppies());
      } else {
        uint32_t c = std::min<uint32_t>(d->chs.cylinders, 1024);
        // The result is a highest index, and by default the last cylinder is held back as well:
        // 1024 cylinders give 1022, or 1023 with all_cylinders.
        maxc = d->all_cylinders ? c - 1 : (c >= 2 ? c - 2 : 0);
        maxh = d->chs.heads - 1, spt = d->chs.sectors;
        r.dx = uint16_t(maxh << 8 | hard_disks());
      }
      // Packs the cylinder as the CHS calls unpack it. maxc 1022 (3FEh) with 63 sectors gives CH =
      // FEh, CL = FFh.
      r.cx = uint16_t((maxc & 0xFF) << 8 | ((maxc >> 2) & 0xC0) | (spt & 0x3F));
      r.ax = 0;
      finish(r, disk_status::ok);
      return;
    }
    case 0x0C:  // seek
      if (d->floppy) break;
      if ((r.dx >> 8) >= d->chs.heads || ((r.cx >> 8) | ((r.cx & 0xC0) << 2)) >= d->chs.cylinders) {
        finish(r, disk_status::bad_command);
        return;
      }
      finish(r, disk_status::ok);
      return;
    case 0x0D: case 0x10: case 0x11:  // alternate reset, test ready, recalibrate
      if (d->floppy) break;
      finish(r, disk_status::ok);
      return;
    case 0x15:  // drive type
      // Has to come before the results are loaded: finish takes DL from the caller's DX and
      // overwrites AH, which here carries a drive type, not an error.
      finish(r, disk_status::ok);
      if (d->floppy) {
        r.set_ah(0x02);  // floppy with change line
      } else {
        uint32_t c = std::min<uint32_t>(d->chs.cylinders, 1024);
        uint32_t cyls = d->all_cylinders ? c : (c >= 2 ? c - 1 : 1);
        // With 520/128/63 one cylinder is held back, so 519 * 128 * 63 = 4185216 (3FDC80h) returns
        // as CX = 003Fh, DX = DC80h.
        uint32_t n = cyls * d->chs.heads * d->chs.sectors;
        r.set_ah(0x03);
        r.cx = uint16_t(n >> 16);
        r.dx = uint16_t(n);
      }
      return;
    case 0x16:  // change line
      if (!d->floppy) break;
      // Asking does not clear the mark; a reset or a successful transfer does.
      finish(r, d->changed ? disk_status::media_changed : disk_status::ok);
      return;
    case 0x41:  // extensions installation check
      if (!ext) break;
      finish(r, disk_status::ok);
      r.set_ah(0x30);   // version 3.0
      r.bx = 0xAA55;
      r.cx = 0x0007;    // extended access, removable-media calls, parameter table
      return;
    case 0x42: if (!ext) break; ext_call(*d, r, kDiskRead); return;
    case 0x43: if (!ext) break; ext_call(*d, r, kDiskWrite); return;
    case 0x44: if (!ext) break; ext_call(*d, r, kDiskVerify); return;
    case 0x47: if (!ext) break; ext_call(*d, r, 0); return;  // extended seek
    case 0x45: case 0x49:  // lock/unlock, media change: a fixed disk neither locks nor changes
      if (!ext) break;
      finish(r, disk_status::ok);
      return;
    case 0x46:  // eject
      if (!ext) break;
      finish(r, disk_status::not_removable);
      return;
    case 0x48: if (!ext) break; ext_params(*d, r); return;
    default: break;
  }
  // Unknown functions end here, as do those that broke out because the drive is of the wrong kind
  // or has no extensions.
  finish(r, disk_status::bad_command);
}

}  // namespace vpc
