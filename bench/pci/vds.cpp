// Virtual DMA Services: region locks with a fixed linear-to-physical offset,
// and the translation bus masters use.
#include "vpc/vds.h"

#include <algorithm>

namespace vpc {
namespace {
// Answers INT 4Bh, AH=81h calls for a guest and checks the physical addresses that bus masters use
// against the regions the guest has locked. A lock adds a Region to locked_, the matching unlock
// removes it, and translate() looks there to classify an access. Physical addresses are linear
// ones plus opt_.phys_offset, so a driver that hands a device an unconverted address can be
// noticed.
constexpr uint32_t BDA_VDS_FLAG = 0x47B;
constexpr uint8_t VDS_PRESENT = 0x20;
constexpr uint16_t LOCK_FLAGS = 0x003E;  // copy, no buffer, no remap, 64 KB, 128 KB
constexpr size_t kKeepAccesses = 10000;
}  // namespace

Vds::Vds(Machine& m, const Options& opt) : m_(m), opt_(opt) {
  m_.set_service(0x4B, [this] { int4b(); });
  m_.wr8(BDA_VDS_FLAG, uint8_t(m_.rd8(BDA_VDS_FLAG) | VDS_PRESENT));
}

Vds::~Vds() {
  m_.set_service(0x4B, nullptr);
  m_.wr8(BDA_VDS_FLAG, uint8_t(m_.rd8(BDA_VDS_FLAG) & ~VDS_PRESENT));
}

bool Vds::fail(uint8_t code) {
  m_.set_al(code);
  m_.set_cf(true);
  return false;
}

// Returns false only for a stray access, and lin is then left unset. An unlocked access is counted
// but still translated. With an offset of 0x100000, physical 0x110000 becomes linear 0x10000.
bool Vds::translate(uint32_t phys, uint32_t size, bool write, uint32_t& lin) {
  Access a{phys, size, write, false, false};
  // The sum is 64 bits wide so that a range ending past 4 GB can't wrap and pass the bounds check.
  uint64_t end = uint64_t(phys) + size;
  if (phys < opt_.phys_offset || end - opt_.phys_offset > m_.mem_size()) {
    a.stray = true;
  } else {
    lin = phys - opt_.phys_offset;
    a.locked = std::any_of(locked_.begin(), locked_.end(), [&](const Region& r) {
      return lin >= r.linear && uint64_t(lin) + size <= uint64_t(r.linear) + r.size;
    });
  }
  if (a.stray) ++strays_;
  else if (!a.locked) ++unlocked_;
  // The counters above keep going after this list is full.
  if (accesses_.size() < kKeepAccesses) accesses_.push_back(a);
  return !a.stray;
}

void Vds::int4b() {
  // Calls with another AH return with registers and flags untouched.
  if (m_.ah() != 0x81) return;
  const uint32_t dds = linear(uint16_t(m_.get(Reg::ES)), uint16_t(m_.get(Reg::EDI)));
  const uint16_t flags = m_.dx();
  // Reads the caller's descriptor: size at 0, offset at 4, segment at 8.
  auto region_of = [&](uint32_t& lin, uint32_t& size) {
    size = m_.rd32(dds);
    lin = linear(m_.rd16(dds + 8), 0) + m_.rd32(dds + 4);
  };
  switch (m_.al()) {
    case 0x02:  // get version
      m_.set_ax(0x0100);
      m_.set_bx(opt_.product);
      m_.set_cx(opt_.revision);
      m_.set16(Reg::ESI, 0);
      m_.set16(Reg::EDI, 0);
      m_.set_dx(0x0008);  // all memory physically contiguous
      m_.set_cf(false);
      return;
    case 0x03:    // lock DMA region
    case 0x05: {  // scatter/gather lock
      if (flags & ~(LOCK_FLAGS | (m_.al() == 0x05 ? 0x40 : 0))) return (void)fail(vdserr::RESERVED_FLAGS);
      if (opt_.lock_error) return (void)fail(opt_.lock_error);
      uint32_t lin, size;
      region_of(lin, size);
      if (uint64_t(lin) + size > m_.mem_size()) return (void)fail(vdserr::INVALID_REGION);
      uint32_t phys = to_physical(lin);
      for (unsigned bit : {16u, 17u}) {
        if (!(flags & (bit == 16 ? 0x10 : 0x20)) || size == 0) continue;
        // Compares the blocks of the first and last byte. For phys 0x1FF00 and size 0x200 the 64
        // KB blocks are 1 and 2, so 0x100 is written back as the size.
        if ((phys >> bit) != ((phys + size - 1) >> bit)) {
          m_.wr32(dds, (((phys >> bit) + 1) << bit) - phys);  // what fits before the boundary
          return (void)fail(vdserr::CROSSED_BOUNDARY);
        }
      }
      if (m_.al() == 0x05) {
        uint16_t avail = m_.rd16(dds + 0x0C);
        // The count goes out before the table size is checked, so a caller whose table is too
        // small still learns that it needs one entry.
        m_.wr16(dds + 0x0E, 1);
        if (avail < 1) return (void)fail(vdserr::TABLE_TOO_SMALL);
        m_.wr32(dds + 0x10, phys);
        m_.wr32(dds + 0x14, size);
      } else {
        m_.wr16(dds + 0x0A, 0);
        m_.wr32(dds + 0x0C, phys);
      }
      locked_.push_back(Region{lin, size, phys});
      ++locks_;
      m_.set_cf(false);
      return;
    }
    case 0x04:    // unlock DMA region
    case 0x06: {  // scatter/gather unlock
      uint32_t lin, size;
      region_of(lin, size);
      // An unlock must repeat the exact start and size of a lock. A region locked twice has two
      // entries and needs two unlocks.
      auto it = std::find_if(locked_.begin(), locked_.end(),
                             [&](const Region& r) { return r.linear == lin && r.size == size; });
      if (it == locked_.end()) return (void)fail(vdserr::NOT_LOCKED);
      locked_.erase(it);
      ++unlocks_;
      m_.set_cf(false);
      return;
    }
    default:
      fail(vdserr::NOT_SUPPORTED);
      return;
  }
}

}  // namespace vpc
