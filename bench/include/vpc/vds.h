// Virtual DMA Services stand-in (INT 4Bh, AX=81xxh), as a memory manager
// that runs DOS under paging would offer them.
//
// Installing sets bit 5 of the BIOS data byte 0040:007Bh. Functions:
//   8102h get version: AX = version (1.00), BX = product, CX = revision,
//         SI:DI = largest DMA buffer (0: none), DX = flags.
//   8103h lock DMA region: ES:DI = DDS (+0 size, +4 offset, +8 segment,
//         +0Ah buffer ID, +0Ch physical address), DX = flags (bit 4: must not
//         cross a 64 KB boundary, bit 5: nor a 128 KB one); fills in the
//         physical address and buffer ID 0.
//   8104h unlock DMA region: ES:DI = DDS as returned by the lock.
//   8105h scatter/gather lock: ES:DI = extended DDS (+0 size, +4 offset,
//         +8 segment, +0Ch entries available, +0Eh entries used, +10h
//         entries of physical address and size); 8106h its unlock.
// Failures return carry set and AL = the error code; other functions answer
// "function not supported" (0Fh).
//
// Addresses: physical = linear + phys_offset. With phys_offset 0 the map is
// the identity, as without paging; with another value the physical
// addresses a lock returns are not segment x 16 + offset, as under a memory
// manager that remaps memory, so a driver that computes them itself hands
// its chip addresses that reach the wrong memory. Bus-master DMA of the PCI
// models goes through translate(), which maps physical back to linear and
// records every access that falls outside guest memory (a stray access) or
// outside every locked region.
//
// Construct after the BIOS (it writes the BIOS data area), destroy before
// the Machine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vpc/machine.h"

namespace vpc {

namespace vdserr {
constexpr uint8_t NOT_CONTIGUOUS = 0x01, CROSSED_BOUNDARY = 0x02, UNABLE_TO_LOCK = 0x03,
                  INVALID_REGION = 0x07, NOT_LOCKED = 0x08, TABLE_TOO_SMALL = 0x09,
                  NOT_SUPPORTED = 0x0F, RESERVED_FLAGS = 0x10;
}

class Vds {
 public:
  struct Options {
    uint32_t phys_offset = 0;  // physical = linear + this
    uint8_t lock_error = 0;    // non-zero: every lock fails with this code
    uint16_t product = 0x5650, revision = 0x0100;  // get version BX, CX
  };
  struct Region {
    uint32_t linear, size, phys;
  };
  struct Access {
    uint32_t phys, size;
    bool write;
    bool stray;   // no guest memory there: nothing was transferred
    bool locked;  // inside a locked region
  };

  Vds(Machine& m, const Options& opt);
  explicit Vds(Machine& m) : Vds(m, Options{}) {}
  ~Vds();  // before the Machine: clears the flag and the service
  Vds(const Vds&) = delete;
  Vds& operator=(const Vds&) = delete;

  uint32_t to_physical(uint32_t lin) const { return lin + opt_.phys_offset; }
  // A bus master's access to [phys, phys+size): the linear address, or false
  // when it lies outside guest memory. Counted always; the first 10,000
  // accesses are kept in accesses().
  bool translate(uint32_t phys, uint32_t size, bool write, uint32_t& lin);

  const std::vector<Region>& locked() const { return locked_; }
  const std::vector<Access>& accesses() const { return accesses_; }
  uint64_t strays() const { return strays_; }               // accesses that reached no memory
  uint64_t unlocked_accesses() const { return unlocked_; }  // accesses outside every locked region
  uint64_t locks() const { return locks_; }
  uint64_t unlocks() const { return unlocks_; }
  const Options& options() const { return opt_; }

 private:
  void int4b();
  bool fail(uint8_t code);
  Machine& m_;
  Options opt_;
  std::vector<Region> locked_;
  std::vector<Access> accesses_;
  uint64_t locks_ = 0, unlocks_ = 0, strays_ = 0, unlocked_ = 0;
};

}  // namespace vpc
