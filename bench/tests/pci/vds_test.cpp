// Virtual DMA Services and bus-master DMA through their translation.
#include "fixture.h"

using namespace pcitest;

namespace {

// Checks the DMA lock services at INT 4Bh and the way bus-master transfers pass through their
// address translation. put_dds writes a request descriptor into guest memory, int4b makes the call
// with ES:DI pointing at it, and the outcome is read from the registers, the descriptor and the
// Vds object. Several tests move physical addresses away from linear ones, so that code confusing
// the two fails. A device's transfers follow the translation once the Vds object has been attached
// to the bus.
constexpr uint32_t DDS = 0x8000;  // 1000:8000
// 16 MB added to each linear address: a lock at 30010h must report 01030010h.
constexpr uint32_t kOffset = 0x01000000;

struct Answer {
  bool cf;
  uint16_t ax, bx, cx, dx, si, di;
};

Answer int4b(vpc::Machine& m, uint16_t ax, uint16_t dx = 0) {
  m.set(vpc::Reg::SS, SEG);
  m.set(vpc::Reg::ESP, 0xFFFE);
  m.set(vpc::Reg::ES, SEG);
  m.set(vpc::Reg::EDI, DDS);
  m.set_ax(ax);
  m.set_dx(dx);
  EXPECT_EQ(m.call_int(0x4B), vpc::Stop::Returned) << m.fault_report();
  return {bool(m.get(vpc::Reg::EFLAGS) & vpc::flag::CF), m.ax(), m.bx(), m.cx(), m.dx(),
          uint16_t(m.get(vpc::Reg::ESI)), uint16_t(m.get(vpc::Reg::EDI))};
}

void put_dds(vpc::Machine& m, uint32_t size, uint32_t off, uint16_t seg) {
  m.wr32(vpc::linear(SEG, DDS), size);
  m.wr32(vpc::linear(SEG, DDS + 4), off);
  m.wr16(vpc::linear(SEG, DDS + 8), seg);
  // The buffer ID and the physical address start as all ones, so the 0 and the address found after
  // a lock must have been written by the service.
  m.wr16(vpc::linear(SEG, DDS + 10), 0xFFFF);
  m.wr32(vpc::linear(SEG, DDS + 12), 0xFFFFFFFF);
}
uint32_t dds_phys(vpc::Machine& m) { return m.rd32(vpc::linear(SEG, DDS + 12)); }

TEST(Vds, InstallsAndAnswersVersion) {
  Board b;
  // Read before the Vds object exists, so that the next check shows its constructor setting the
  // bit.
  EXPECT_FALSE(b.m->rd8(0x47B) & 0x20);
  vpc::Vds v(*b.m);
  EXPECT_TRUE(b.m->rd8(0x47B) & 0x20) << "BIOS data flag";
  Answer a = int4b(*b.m, 0x8102);
  EXPECT_FALSE(a.cf);
  EXPECT_EQ(a.ax, 0x0100);
  EXPECT_EQ(a.si, 0);
  // int4b loads DI with 8000h before the call, so zero here was written by the service.
  EXPECT_EQ(a.di, 0);
  a = int4b(*b.m, 0x8107);
  EXPECT_TRUE(a.cf);
  EXPECT_EQ(a.ax & 0xFF, vpc::vdserr::NOT_SUPPORTED);
}

TEST(Vds, LockUnlockAndErrors) {
  for (uint32_t offset : {0u, kOffset}) {
    SCOPED_TRACE(offset);
    Board b;
    vpc::Vds v(*b.m, {.phys_offset = offset});
    vpc::Machine& m = *b.m;
    struct Row {
      const char* what;
      uint16_t ax, dx;
      uint32_t size, off;
      uint16_t seg;
      uint8_t err;
      uint32_t phys;  // expected physical address after a lock
    };
    // Order matters: "unlock" releases the region of the first row, and "unlock again" fails
    // because it is gone. In the region beyond memory, 30000h + FFFFF000h wraps to 2F000h in 32
    // bits, so a range check that lets the sum overflow would accept it.
    const std::vector<Row> rows = {
        {"lock", 0x8103, 4, 0x1000, 0x0010, 0x3000, 0, 0x30010 + offset},
        {"lock, offset above 64 KB", 0x8103, 0, 0x100, 0x20000, 0x3000, 0, 0x50000 + offset},
        {"lock across 64 KB refused", 0x8103, 0x10, 0x2000, 0xF000, 0x3000, vpc::vdserr::CROSSED_BOUNDARY, 0},
        {"lock under the 64 KB rule, inside a block", 0x8103, 0x10, 0x100, 0, 0x4000, 0, 0x40000 + offset},
        {"reserved flag bit", 0x8103, 0x0100, 0x100, 0, 0x3000, vpc::vdserr::RESERVED_FLAGS, 0},
        {"region beyond memory", 0x8103, 0, 0xFFFFF000, 0, 0x3000, vpc::vdserr::INVALID_REGION, 0},
        {"unlock", 0x8104, 0, 0x1000, 0x0010, 0x3000, 0, 0},
        {"unlock again", 0x8104, 0, 0x1000, 0x0010, 0x3000, vpc::vdserr::NOT_LOCKED, 0},
    };
    for (const Row& r : rows) {
      put_dds(m, r.size, r.off, r.seg);
      Answer a = int4b(m, r.ax, r.dx);
      EXPECT_EQ(a.cf, r.err != 0) << r.what;
      if (r.err) {
        EXPECT_EQ(a.ax & 0xFF, r.err) << r.what;
      } else if (r.ax == 0x8103) {
        EXPECT_EQ(dds_phys(m), r.phys) << r.what;
        EXPECT_EQ(m.rd16(vpc::linear(SEG, DDS + 10)), 0) << "buffer ID";
      }
      if (r.err == vpc::vdserr::CROSSED_BOUNDARY) {
        // The refused region starts at 3000:F000, linear 3F000h, and its 2000h bytes would pass
        // 40000h. The service replaces the size in the descriptor with the 1000h bytes left before
        // that boundary.
        EXPECT_EQ(m.rd32(vpc::linear(SEG, DDS)), 0x40000u - 0x3F000u) << "the size that fits";
      }
    }
    // Three rows lock successfully and one unlocks, which leaves two; the refused calls must add
    // nothing.
    EXPECT_EQ(v.locked().size(), 2u);
  }
}

TEST(Vds, ScatterGatherLock) {
  Board b;
  vpc::Vds v(*b.m, {.phys_offset = kOffset});
  vpc::Machine& m = *b.m;
  put_dds(m, 0x3000, 0, 0x2000);
  // For this call the word at offset 12 holds the number of table entries available and the word
  // at 14 the number used. The entries start at 16, each an address followed by a size.
  m.wr16(vpc::linear(SEG, DDS + 12), 0);  // no room for an entry
  Answer a = int4b(m, 0x8105);
  EXPECT_TRUE(a.cf);
  EXPECT_EQ(a.ax & 0xFF, vpc::vdserr::TABLE_TOO_SMALL);
  EXPECT_EQ(m.rd16(vpc::linear(SEG, DDS + 14)), 1) << "entries needed";
  m.wr16(vpc::linear(SEG, DDS + 12), 4);
  // The same descriptor is used again with only the entry count changed. The region is contiguous,
  // so a single entry covers all 3000h bytes.
  a = int4b(m, 0x8105);
  EXPECT_FALSE(a.cf);
  EXPECT_EQ(m.rd16(vpc::linear(SEG, DDS + 14)), 1);
  EXPECT_EQ(m.rd32(vpc::linear(SEG, DDS + 16)), 0x20000u + kOffset);
  EXPECT_EQ(m.rd32(vpc::linear(SEG, DDS + 20)), 0x3000u);
  EXPECT_FALSE(int4b(m, 0x8106).cf);
  // One unlock empties the list, so the call that failed for lack of table space left no lock
  // behind.
  EXPECT_TRUE(v.locked().empty());
}

TEST(Vds, LockCanBeMadeToFail) {
  Board b;
  vpc::Vds v(*b.m, {.lock_error = vpc::vdserr::UNABLE_TO_LOCK});
  // An ordinary region well inside memory, so the refusal can come only from the configured error.
  put_dds(*b.m, 0x100, 0, 0x3000);
  Answer a = int4b(*b.m, 0x8103);
  EXPECT_TRUE(a.cf);
  EXPECT_EQ(a.ax & 0xFF, vpc::vdserr::UNABLE_TO_LOCK);
}

// A bus master writes where the lock said: with remapping, the address the
// lock returned reaches the buffer, and segment x 16 (what a driver that
// ignores VDS would program) reaches no memory and is recorded.
TEST(Vds, BusMasterDmaGoesThroughTheTranslation) {
  Board b;
  vpc::Vds v(*b.m, {.phys_offset = kOffset});
  b.bus->attach_vds(&v);
  TestDevice d(1);
  b.bus->add(d, 0, 1, 0, 11);
  vpc::Machine& m = *b.m;
  const uint8_t data[4] = {1, 2, 3, 4};
  put_dds(m, 0x1000, 0x0100, 0x3000);
  ASSERT_FALSE(int4b(m, 0x8103, 4).cf);
  const uint32_t phys = dds_phys(m), lin = 0x30100;
  EXPECT_NE(phys, lin);

  EXPECT_FALSE(d.dma_write(phys, data, 4)) << "bus mastering is off";
  // A transfer refused by the command register is not recorded, which the indexes into accesses()
  // below rely on.
  EXPECT_TRUE(v.accesses().empty());
  d.config_write(vpc::pcireg::COMMAND, 2, d.command() | vpc::pcireg::CMD_MASTER);

  EXPECT_TRUE(d.dma_write(phys + 8, data, 4));
  EXPECT_EQ(m.rd32(lin + 8), 0x04030201u);
  uint32_t back = 0;
  EXPECT_TRUE(d.dma_read(phys + 8, &back, 4));
  EXPECT_EQ(back, 0x04030201u);
  EXPECT_EQ(v.strays(), 0u);
  EXPECT_EQ(v.unlocked_accesses(), 0u);

  EXPECT_FALSE(d.dma_write(lin + 16, data, 4)) << "segment x 16 is no physical address here";
  EXPECT_EQ(m.rd32(lin + 16), 0u);
  EXPECT_EQ(v.strays(), 1u);

  // 50000h is real memory but lies outside the locked range 30100h-310FFh, so the write succeeds
  // and is merely counted as unlocked.
  EXPECT_TRUE(d.dma_write(v.to_physical(0x50000), data, 4));
  EXPECT_EQ(v.unlocked_accesses(), 1u) << "memory outside every locked region";
  // The four entries are the write, the read back, the stray write and the unlocked write, in that
  // order, which puts the stray at index 2.
  ASSERT_EQ(v.accesses().size(), 4u);
  EXPECT_TRUE(v.accesses()[2].stray);
  EXPECT_TRUE(v.accesses()[2].write);
  EXPECT_FALSE(v.accesses()[3].locked);
}

TEST(Vds, WithoutVdsDmaIsIdentity) {
  Board b;
  TestDevice d(1);
  b.bus->add(d, 0, 1);
  d.config_write(vpc::pcireg::COMMAND, 2, d.command() | vpc::pcireg::CMD_MASTER);
  const uint8_t data[2] = {0xAB, 0xCD};
  EXPECT_TRUE(d.dma_write(0x30100, data, 2));
  EXPECT_EQ(b.m->rd16(0x30100), 0xCDABu);
  // The first byte would still fit at the last address and the second would not; the transfer is
  // reported as failed.
  EXPECT_FALSE(d.dma_write(b.m->mem_size() - 1, data, 2)) << "past the end of memory";
}

}  // namespace
