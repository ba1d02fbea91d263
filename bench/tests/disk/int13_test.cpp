// The INT 13h engine on a flat memory: geometry answers, transfers, errors,
// injected errors, the write log and the host-side checks of images.
#include <sys/stat.h>

#include "disk_fixture.h"

using namespace disktest;
using vpc::DiskOptions;
using vpc::DiskRegs;
using vpc::Disks;
using vpc::Geometry;

namespace {

constexpr uint32_t BUF = 0x20000;  // 2000:0000
// The same address as BUF in the form the calls take, 0x2000 * 16 = 0x20000. Calls get this
// segment with offset 0 while the checks index mem.b with BUF, so the two must change together.
constexpr uint16_t BUF_SEG = 0x2000;

// GoogleTest builds a new fixture for each test, so drive numbers, the write log and guest memory
// start afresh. The order of the members matters: disks is built on mem, and it is destroyed
// before mem and before tmp removes the image files.
struct Int13 : ::testing::Test {
  TempDir tmp;
  FlatMemory mem;
  Disks disks{mem};

  // Attaches a fully patterned image and returns its drive number, 0x80 for the first. An empty
  // geometry leaves the choice to Disks, which gives 40/16/63 for 40320 sectors. All sectors are
  // really written to the file, so large sizes belong in sparse().
  uint8_t hard(uint64_t sectors, Geometry g = {}, bool ext = true, bool ro = false) {
    DiskOptions o;
    // The number of disks attached so far goes into the name, so a second disk does not overwrite
    // the image of the first.
    o.path = tmp.image("hd" + std::to_string(disks.hard_disks()) + ".img", sectors);
    o.geometry = g;
    o.extensions = ext;
    o.read_only = ro;
    return disks.add_hard_disk(o);
  }
  // A disk of `sectors` sectors over a one-sector file (the rest reads as zeros).
  uint8_t sparse(uint64_t sectors) {
    DiskOptions o;
    o.path = tmp.image("sparse" + std::to_string(disks.hard_disks()) + ".img", 1);
    o.sectors = sectors;
    return disks.add_hard_disk(o);
  }
  // Takes the registers by value and returns the changed copy, so a caller's own set stays as it
  // was.
  DiskRegs call(DiskRegs r) {
    disks.int13(r);
    return r;
  }
  // Packs a CHS call whose buffer is 2000:0000. For example chs(0x02, 0x80, 0, 7, 60, 1) passes
  // AX=0201h, CX=003Ch and DX=0780h. The buffer is not cleared first, so data of an earlier call
  // stays where this one transfers nothing.
  DiskRegs chs(uint8_t fn, uint8_t drive, uint32_t c, uint32_t h, uint32_t s, uint8_t n) {
    DiskRegs r = regs(uint16_t(fn << 8 | n), 0, chs_cx(c, s), uint16_t(h << 8 | drive));
    r.es = BUF_SEG;
    return call(r);
  }
  // Extended call with a packet at 0000:0600.
  DiskRegs ext(uint8_t fn, uint8_t drive, uint64_t lba, uint16_t count, uint8_t al = 0) {
    // Byte 0 is the packet's size, bytes 2-3 the sector count, 4-5 the buffer's offset (0), 6-7
    // its segment and 8-15 the 64-bit sector number, low byte first.
    uint8_t dap[16] = {0x10, 0, uint8_t(count), uint8_t(count >> 8), 0, 0, uint8_t(BUF_SEG), uint8_t(BUF_SEG >> 8)};
    for (int i = 0; i < 8; ++i) dap[8 + i] = uint8_t(lba >> (8 * i));
    mem.write(0x600, dap, 16);
    DiskRegs r = regs(uint16_t(fn << 8 | al), 0, 0, drive);
    r.si = 0x600;
    return call(r);
  }
  // The count word of the packet that ext() built. The call writes back how many sectors it
  // completed, so after an error it tells how far the transfer got. CHS calls report this in AL
  // instead.
  uint16_t dap_count() const { return mem.u16(0x602); }
  // Tells which sector landed at position i of the buffer. Zero is ambiguous: it is the number of
  // sector 0, but also what a hole or an unused buffer gives.
  uint64_t buf_sector(unsigned i) const { return sector_id(&mem.b[BUF + 512 * i]); }
};

// ---------------------------------------------------------------- geometry

// Answers of the QEMU peer's BIOS for IDE disks of these sizes, recorded with
// a probe boot sector whose partition table area is empty (with partitions
// in it, QEMU derives the geometry from them instead): AH=08h CX and DH,
// AH=15h CX:DX, AH=48h flags and cylinders.
struct GeometryCase {
  uint64_t sectors;
  // CH holds the low 8 bits of the highest cylinder, CL bits 6-7 its high bits and CL bits 0-5 the
  // sectors per track. 0x04BF is thus cylinder 0x204 = 516 with 63 sectors.
  uint16_t cx08;
  uint8_t dh08;
  // Cylinders * heads * sectors as AH=08h reports them, not the real size. 40000 sectors make 39
  // whole cylinders of 1008; one is kept back, so 38 * 16 * 63 = 38304 = 0x95A0.
  uint32_t size15;
  // Stays 2 up to 16383 * 16 * 63 = 16514064 sectors and is 0 from the next sector on.
  uint16_t flags48;
  // Sectors / 1008 rounded down, held between 2 and 16383: 2097152 gives 2080, while 1000 gives 2
  // and 20971520 gives 16383.
  uint32_t cyl48;
};
// Several rows sit right at a step. 16450560 is 1024 * 255 * 63, so with one sector less the
// highest cylinder reported drops from 1022 to 1021. In the AH=08h answer the heads grow from 16
// through 32 and 64 to 255 as the disks get larger.
const GeometryCase kPeerGeometry[] = {
    {1000, 0x003F, 0x0F, 0x000003F0, 2, 2},
    {40000, 0x253F, 0x0F, 0x000095A0, 2, 39},
    {40320, 0x263F, 0x0F, 0x00009990, 2, 40},
    {1032192, 0xFEFF, 0x0F, 0x000FBC10, 2, 1024},
    {1033200, 0xFEFF, 0x0F, 0x000FBC10, 2, 1025},
    {1064960, 0xFEFF, 0x0F, 0x000FBC10, 2, 1056},
    {2065392, 0xFEFF, 0x1F, 0x001F7820, 2, 2049},
    {2066400, 0xFEFF, 0x1F, 0x001F7820, 2, 2050},
    {2097152, 0xFEFF, 0x1F, 0x001F7820, 2, 2080},
    {4128768, 0xFEFF, 0x3F, 0x003EF040, 2, 4096},
    {4132800, 0xFEFF, 0x3F, 0x003EF040, 2, 4100},
    {8322048, 0x04BF, 0xFE, 0x007EBBC5, 2, 8256},
    {8388608, 0x08BF, 0xFE, 0x007FB6C9, 2, 8322},
    {15482880, 0xC1FF, 0xFE, 0x00EBD142, 2, 15360},
    {16000000, 0xE1FF, 0xFE, 0x00F3A962, 2, 15873},
    {16450559, 0xFDFF, 0xFE, 0x00FA867E, 2, 16319},
    {16450560, 0xFEFF, 0xFE, 0x00FAC53F, 2, 16320},
    {16514064, 0xFEFF, 0xFE, 0x00FAC53F, 2, 16383},
    {16514065, 0xFEFF, 0xFE, 0x00FAC53F, 0, 16383},
    {20971520, 0xFEFF, 0xFE, 0x00FAC53F, 0, 16383},
};

TEST_F(Int13, DefaultGeometryAnswersAsThePeerBios) {
  for (const auto& c : kPeerGeometry) {
    SCOPED_TRACE("sectors " + std::to_string(c.sectors));
    // A separate Disks for each row makes every disk the first one, 0x80. It goes away at the end
    // of the turn, before g.img is written again.
    Disks d{mem};
    DiskOptions o;
    o.path = tmp.image("g.img", 1);
    o.sectors = c.sectors;
    ASSERT_EQ(d.add_hard_disk(o), 0x80);
    DiskRegs r = regs(0x0800, 0, 0, 0x80);
    d.int13(r);
    EXPECT_FALSE(r.cf);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.cx, c.cx08);
    // DL is the number of hard disks, DH the highest head.
    EXPECT_EQ(r.dx, uint16_t(c.dh08 << 8 | 1));
    r = regs(0x1500, 0, 0, 0x80);
    d.int13(r);
    EXPECT_FALSE(r.cf);
    EXPECT_EQ(r.ah(), 0x03);
    // CX is the high word and DX the low word of the sector count.
    EXPECT_EQ(uint32_t(r.cx) << 16 | r.dx, c.size15);
    // The caller states its buffer size in the first word before the call. 26 bytes end right
    // after the sector size at offset 0x18.
    mem.wr16(0x700, 26);
    r = regs(0x4800, 0, 0, 0x80);
    r.si = 0x700;
    d.int13(r);
    EXPECT_FALSE(r.cf);
    EXPECT_EQ(mem.u16(0x700), 26);
    EXPECT_EQ(mem.u16(0x702), c.flags48);
    EXPECT_EQ(mem.u32(0x704), c.cyl48);
    // AH=48h keeps 16 heads and 63 sectors even in the rows where AH=08h answers with 255 heads.
    EXPECT_EQ(mem.u32(0x708), 16u);
    EXPECT_EQ(mem.u32(0x70C), 63u);
    // The total is a 64-bit field. All rows fit in 32 bits, so its high half at 0x714 must be
    // zero.
    EXPECT_EQ(mem.u32(0x710), uint32_t(c.sectors));
    EXPECT_EQ(mem.u32(0x714), 0u);
    EXPECT_EQ(mem.u16(0x718), 512);
  }
}

TEST_F(Int13, ChosenGeometryIsReportedAsChosen) {
  struct Case {
    Geometry g;
    // Goes to report_all_cylinders. When set, the highest cylinder reported is cylinders - 1,
    // otherwise cylinders - 2 but not below 0: 100 cylinders give 98 = 0x62, and a single cylinder
    // gives 0.
    bool all;
    uint16_t cx, dh;
  } cases[] = {
      {{1024, 255, 63}, true, 0xFFFF, 0xFE},   // every cylinder: the highest is 1023
      {{1024, 255, 63}, false, 0xFEFF, 0xFE},  // one kept back
      {{100, 4, 17}, false, 0x6211, 0x03},
      {{300, 64, 32}, true, 0x2B60, 0x3F},     // cylinder 299: high bits in CL 6-7
      {{1, 1, 1}, false, 0x0001, 0x00},
  };
  for (const auto& c : cases) {
    Disks d{mem};
    DiskOptions o;
    o.path = tmp.image("c.img", 1);
    // The size fits none of the geometries: 1024/255/63 describes far more sectors and 1/1/1 far
    // fewer. The answers must follow the chosen numbers, not the size.
    o.sectors = 1000000;
    o.geometry = c.g;
    o.report_all_cylinders = c.all;
    d.add_hard_disk(o);
    DiskRegs r = regs(0x0800, 0, 0, 0x80);
    d.int13(r);
    EXPECT_EQ(r.cx, c.cx) << c.g.cylinders << "/" << c.g.heads << "/" << c.g.sectors;
    EXPECT_EQ(r.dx >> 8, c.dh);
    mem.wr16(0x700, 30);
    r = regs(0x4800, 0, 0, 0x80);
    r.si = 0x700;
    d.int13(r);
    EXPECT_EQ(mem.u32(0x704), c.g.cylinders);
    EXPECT_EQ(mem.u32(0x708), c.g.heads);
    EXPECT_EQ(mem.u32(0x70C), c.g.sectors);
  }
}

TEST_F(Int13, ParameterRecordFollowsTheCallersBufferSize) {
  hard(40320);
  struct Case {
    uint16_t size;
    bool ok;
    // Below 26 bytes the call is refused, from 26 to 29 it fills 26, and from 30 on it fills 30
    // however large the buffer is.
    uint16_t written;
  } cases[] = {{0, false, 0}, {24, false, 0}, {25, false, 0}, {26, true, 26}, {29, true, 26},
               {30, true, 30}, {66, true, 30}};
  for (const auto& c : cases) {
    // The filler shows which bytes the call touched. It has to go in before the size word, which
    // lies inside the same range.
    std::memset(&mem.b[0x700], 0xCC, 80);
    mem.wr16(0x700, c.size);
    DiskRegs r = regs(0x4800, 0, 0, 0x80);
    r.si = 0x700;
    r = call(r);
    EXPECT_EQ(r.cf, !c.ok) << c.size;
    EXPECT_EQ(r.ah(), c.ok ? 0 : 1) << c.size;
    if (!c.ok) {
      // A refused call leaves both the size word and the bytes behind it alone.
      EXPECT_EQ(mem.u16(0x700), c.size);
      EXPECT_EQ(mem.b[0x702], 0xCC);
      continue;
    }
    EXPECT_EQ(mem.u16(0x700), c.written);
    if (c.written == 30) EXPECT_EQ(mem.u32(0x71A), 0xFFFFFFFFu);  // no parameter table extension
    EXPECT_EQ(mem.b[0x700 + c.written], 0xCC) << "wrote past the record";
  }
}

TEST_F(Int13, InstallationCheckAndExtensionsSwitchedOff) {
  hard(100);
  // This one becomes drive 0x81, with the extensions switched off.
  hard(100, {}, false);
  DiskRegs r = call(regs(0x4100, 0x55AA, 0, 0x80));
  EXPECT_FALSE(r.cf);
  EXPECT_EQ(r.ax, 0x3000);
  // The signature 55AAh comes back with its bytes swapped, which is how a caller recognises the
  // extensions. The refused calls below must therefore leave BX at 55AAh.
  EXPECT_EQ(r.bx, 0xAA55);
  EXPECT_EQ(r.cx, 0x0007);
  for (uint8_t fn : {0x41, 0x42, 0x43, 0x44, 0x47, 0x48}) {
    r = regs(uint16_t(fn << 8), 0x55AA, 0, 0x81);
    r.si = 0x700;
    // A size of 30 is large enough for AH=48h, so its refusal comes from the switched-off
    // extensions and not from a short buffer.
    mem.wr16(0x700, 30);
    r = call(r);
    EXPECT_TRUE(r.cf) << std::hex << int(fn);
    EXPECT_EQ(r.ah(), 0x01) << std::hex << int(fn);
    EXPECT_EQ(r.bx, 0x55AA);
  }
  // The CHS calls still work there.
  r = chs(0x02, 0x81, 0, 0, 1, 1);
  EXPECT_FALSE(r.cf);
  EXPECT_EQ(buf_sector(0), 0u);
}

// ----------------------------------------------------------------- floppies

TEST_F(Int13, FloppyFormatsAndDriveParameters) {
  struct Case {
    uint64_t bytes;
    // Follows from the file size alone: 80 * 2 * 18 * 512 = 1474560.
    Geometry media;
    uint8_t type;
    // Describes the drive, not the disk in it: an 8-sector 160K disk still gives 0x2709, highest
    // cylinder 39 and 9 sectors. Unlike on hard disks no cylinder is kept back, so 80 cylinders
    // give 0x4F = 79.
    uint16_t cx;
  } cases[] = {
      {163840, {40, 1, 8}, 1, 0x2709},  {184320, {40, 1, 9}, 1, 0x2709},
      {327680, {40, 2, 8}, 1, 0x2709},  {368640, {40, 2, 9}, 1, 0x2709},
      {737280, {80, 2, 9}, 3, 0x4F09},  {1228800, {80, 2, 15}, 2, 0x4F0F},
      {1474560, {80, 2, 18}, 4, 0x4F12}, {2949120, {80, 2, 36}, 5, 0x4F24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Disks d{mem};
    DiskOptions o;
    o.path = tmp.image("f.img", c.bytes / 512);
    ASSERT_EQ(d.add_floppy(o), 0);
    EXPECT_EQ(d.geometry(0), c.media);
    DiskRegs r = regs(0x0800, 0, 0, 0x00);
    d.int13(r);
    EXPECT_FALSE(r.cf);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bx, c.type);
    EXPECT_EQ(r.cx, c.cx);
    // Highest head 1 and one drive, even for the single-sided formats.
    EXPECT_EQ(r.dx, 0x0101);
    EXPECT_EQ(mem.b[vpc::linear(r.es, r.di) + 4], c.cx & 0x3F) << "parameter table's sectors per track";
    // The media's last sector reads; one past the track does not.
    r = regs(0x0201, 0, chs_cx(c.media.cylinders - 1, c.media.sectors), uint16_t((c.media.heads - 1) << 8));
    r.es = BUF_SEG;
    d.int13(r);
    EXPECT_FALSE(r.cf);
    EXPECT_EQ(buf_sector(0), c.bytes / 512 - 1);
    r = regs(0x0201, 0, chs_cx(0, c.media.sectors + 1), 0);
    r.es = BUF_SEG;
    d.int13(r);
    // A refused address leaves AL as it was passed, here the count 1. It does not mean that a
    // sector was read.
    EXPECT_EQ(r.ax, 0x0101);
    // Floppy calls leave their status at 0x441, hard disk calls at 0x474.
    EXPECT_EQ(mem.b[0x441], 0x01);
    r = regs(0x4100, 0x55AA, 0, 0);
    d.int13(r);
    EXPECT_TRUE(r.cf);
    EXPECT_EQ(r.ah(), 0x01);
  }
}

TEST_F(Int13, FloppyChangeLineAndDriveType) {
  DiskOptions o;
  o.path = tmp.image("a.img", 2880);
  disks.add_floppy(o);
  // 02h is a floppy drive with a change line; hard disks answer 03h.
  EXPECT_EQ(call(regs(0x1500, 0, 0, 0)).ax >> 8, 0x02);
  DiskRegs r = call(regs(0x1600, 0, 0, 0));
  EXPECT_FALSE(r.cf);
  EXPECT_EQ(r.ah(), 0);
  o.path = tmp.image("b.img", 1440);
  disks.change_floppy(0, o);
  EXPECT_EQ(disks.geometry(0), (Geometry{80, 2, 9}));
  r = call(regs(0x1600, 0, 0, 0));
  EXPECT_TRUE(r.cf);
  EXPECT_EQ(r.ah(), 0x06);
  EXPECT_EQ(call(regs(0x1600, 0, 0, 0)).ah(), 0x06) << "reporting does not clear the change line";
  // The first read after the change succeeds at once; it does not have to fail with 06h first.
  EXPECT_FALSE(chs(0x02, 0, 0, 0, 1, 1).cf);
  r = call(regs(0x1600, 0, 0, 0));
  EXPECT_FALSE(r.cf) << "a read clears it";
  // The drive keeps its type: a 720K disk in the 1.44M drive.
  EXPECT_EQ(call(regs(0x0800, 0, 0, 0)).bx, 4);
}

TEST_F(Int13, FloppyTransferPastTheEndIsSectorNotFound) {
  DiskOptions o;
  o.path = tmp.image("a.img", 2880);
  disks.add_floppy(o);
  // Cylinder 79, head 1, sector 18 is the last; two sectors run past it.
  DiskRegs r = chs(0x02, 0, 79, 1, 18, 2);
  EXPECT_TRUE(r.cf);
  // Here AL does count: sector 2879 arrived before the transfer ran off the disk. A hard disk
  // reports the same case with 0Ch instead of 04h.
  EXPECT_EQ(r.ax, 0x0401);
  EXPECT_EQ(buf_sector(0), 2879u);
  // Reads go on over heads and tracks as the sectors follow each other.
  r = chs(0x02, 0, 0, 0, 17, 4);
  EXPECT_EQ(r.ax, 0x0004);
  // Sector 17 of head 0 is number 16, so 16 and 17 come from head 0 and 18 and 19 from head 1.
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(buf_sector(i), 16 + i);
}

// ---------------------------------------------------------------- transfers

TEST_F(Int13, ChsReadsAndWritesAddressTheRightSectors) {
  // Cylinder 39 can be read although AH=08h reports 38 as the highest. The cylinder kept back is
  // missing from the answer only.
  hard(40320);  // 40/16/63
  struct Case {
    uint32_t c, h, s;
    uint8_t n;
    // (c * 16 + h) * 63 + s - 1, so 5/7/20 is 5040 + 441 + 19 = 5500. The 128 sectors read there
    // are 64 KB and fill the segment exactly.
    uint64_t lba;
  } cases[] = {{0, 0, 1, 1, 0}, {0, 0, 63, 2, 62}, {0, 1, 1, 1, 63}, {1, 0, 1, 3, 1008},
               {39, 15, 63, 1, 40319}, {5, 7, 20, 128, 5 * 1008 + 7 * 63 + 19}};
  for (const auto& c : cases) {
    DiskRegs r = chs(0x02, 0x80, c.c, c.h, c.s, c.n);
    ASSERT_FALSE(r.cf) << c.lba;
    EXPECT_EQ(r.ax, c.n);
    for (unsigned i = 0; i < c.n; ++i) ASSERT_EQ(buf_sector(i), c.lba + i);
  }
  // Write three sectors at 2/3/4 and read them back from the image.
  for (unsigned i = 0; i < 3; ++i) std::memset(&mem.b[BUF + 512 * i], 0xA0 + i, 512);
  DiskRegs r = chs(0x03, 0x80, 2, 3, 4, 3);
  ASSERT_FALSE(r.cf);
  EXPECT_EQ(r.ax, 3);
  uint64_t lba = 2 * 1008 + 3 * 63 + 3;
  // Sectors 2207 to 2211. The write covers 2208 to 2210, and the neighbours on both sides must
  // still hold their own numbers.
  auto back = disks.read_sectors(0x80, lba - 1, 5);
  EXPECT_EQ(sector_id(&back[0]), lba - 1);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(back[512 * (1 + i) + 100], 0xA0 + i);
  EXPECT_EQ(sector_id(&back[512 * 4]), lba + 3);
  ASSERT_EQ(disks.writes().size(), 1u);
  // In order: drive, first sector, sectors asked for, sectors written, status, and whether it was
  // an extended call.
  EXPECT_EQ(disks.writes()[0], (vpc::WriteRecord{0x80, lba, 3, 3, 0, false}));
  // Verify touches no memory.
  std::memset(&mem.b[BUF], 0xEE, 512);
  r = chs(0x04, 0x80, 0, 0, 1, 5);
  EXPECT_FALSE(r.cf);
  EXPECT_EQ(r.ax, 5);
  EXPECT_EQ(mem.b[BUF], 0xEE);
}

TEST_F(Int13, ExtendedReadsAndWrites) {
  hard(5000);
  DiskRegs r = ext(0x42, 0x80, 4321, 7);
  ASSERT_FALSE(r.cf);
  EXPECT_EQ(dap_count(), 7);
  for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(buf_sector(i), 4321 + i);
  // The numbers 9000 and 9001 differ from those that sectors 10 and 11 held, so reading them back
  // proves that the data came from the buffer.
  for (unsigned i = 0; i < 2; ++i) fill_sector(&mem.b[BUF + 512 * i], 9000 + i);
  r = ext(0x43, 0x80, 10, 2);
  ASSERT_FALSE(r.cf);
  auto back = disks.read_sectors(0x80, 10, 2);
  EXPECT_EQ(sector_id(&back[0]), 9000u);
  EXPECT_EQ(sector_id(&back[512]), 9001u);
  r = ext(0x44, 0x80, 4999, 1);
  EXPECT_FALSE(r.cf);
  r = ext(0x42, 0x80, 0, 0);  // nothing asked, nothing done (as the peer answers)
  EXPECT_FALSE(r.cf);
  EXPECT_EQ(dap_count(), 0);
  // Reads, verifies and the empty read leave no record; the one AH=43h call does.
  ASSERT_EQ(disks.writes().size(), 1u);
  EXPECT_EQ(disks.writes()[0], (vpc::WriteRecord{0x80, 10, 2, 2, 0, true}));
  disks.clear_writes();
  EXPECT_TRUE(disks.writes().empty());
}

TEST_F(Int13, SparseDiskReadsZerosAndGrowsWhereWritten) {
  uint8_t d = sparse(1u << 21);  // 1 GB over a one-sector file
  EXPECT_EQ(disks.sectors(d), 1u << 21);
  // With the buffer filled first, a zero afterwards can only come from the read.
  std::memset(&mem.b[BUF], 0xEE, 512);
  DiskRegs r = ext(0x42, d, (1u << 21) - 1, 1);
  ASSERT_FALSE(r.cf);
  EXPECT_EQ(mem.b[BUF + 100], 0);
  fill_sector(&mem.b[BUF], 77);
  ASSERT_FALSE(ext(0x43, d, 1000000, 1).cf);
  struct stat st {};
  ASSERT_EQ(stat(disks.image(d).path().c_str(), &st), 0);
  // Writing sector 1000000 extends the file just to the end of that sector, not to the 1 GB the
  // guest sees.
  EXPECT_EQ(uint64_t(st.st_size), 1000001u * 512);
  // st_blocks counts allocated units of 512 bytes, so this limits the space really used to under 1
  // MB. It relies on a file system under /tmp that supports holes.
  EXPECT_LT(uint64_t(st.st_blocks) * 512, 1u << 20) << "the file should stay sparse";
  EXPECT_EQ(sector_id(disks.read_sectors(d, 1000000, 1).data()), 77u);
}

// ------------------------------------------------------------------- errors

TEST_F(Int13, ChsAddressErrors) {
  hard(40320);
  struct Case {
    const char* what;
    uint16_t ax, cx, dx;
    // Refused calls return AL as passed, hence 0x81 for count 129. Only the last row starts a
    // transfer: 39/15/63 is sector 40319, one of the two sectors fits, and AL is 1.
    uint8_t ah, al;
  } cases[] = {
      {"sector 0", 0x0201, chs_cx(0, 0), 0x0080, 0x01, 0x01},
      {"head past the last", 0x0201, chs_cx(0, 1), 0x1080, 0x01, 0x01},
      {"cylinder past the last", 0x0201, chs_cx(40, 1), 0x0080, 0x01, 0x01},
      {"cylinder 1023", 0x0201, chs_cx(1023, 1), 0x0080, 0x01, 0x01},
      {"count 0", 0x0200, chs_cx(0, 1), 0x0080, 0x01, 0x00},
      {"count 129", 0x0281, chs_cx(0, 1), 0x0080, 0x01, 0x81},
      {"write count 0", 0x0300, chs_cx(0, 1), 0x0080, 0x01, 0x00},
      {"verify sector 0", 0x0401, chs_cx(0, 0), 0x0080, 0x01, 0x01},
      {"drive absent", 0x0201, chs_cx(0, 1), 0x0081, 0x01, 0x01},
      {"unknown function", 0xD0FE, 0, 0x0080, 0x01, 0xFE},
      {"past the end", 0x0202, chs_cx(39, 63), 0x0F80, 0x0C, 0x01},
  };
  for (const auto& c : cases) {
    DiskRegs r = regs(c.ax, 0, c.cx, c.dx);
    r.es = BUF_SEG;
    r = call(r);
    EXPECT_TRUE(r.cf) << c.what;
    EXPECT_EQ(r.ah(), c.ah) << c.what;
    EXPECT_EQ(r.al(), c.al) << c.what;
    EXPECT_EQ(mem.b[0x474], c.ah) << c.what;
    // AH=01h repeats the status of the last call with carry set. For the absent drive 0x81 it is
    // found through drive 0x80, so the hard disks share one status.
    DiskRegs s = call(regs(0x0100, 0, 0, 0x80));
    EXPECT_EQ(s.ah(), c.ah) << c.what;
    EXPECT_TRUE(s.cf);
  }
  // The reset clears the stored status, so the next AH=01h answers 0 without carry.
  EXPECT_FALSE(call(regs(0x0000, 0, 0, 0x80)).cf);
  DiskRegs s = call(regs(0x0100, 0, 0, 0x80));
  EXPECT_EQ(s.ah(), 0);
  EXPECT_FALSE(s.cf);
  EXPECT_TRUE(disks.writes().empty()) << "refused calls write nothing";
}

TEST_F(Int13, ExtendedErrorsAtAndPastTheEnd) {
  hard(40320);
  struct Case {
    const char* what;
    uint8_t fn;
    // The row above 2 TB has 32 zero low bits. Cut to 32 bits it would be sector 0 and would
    // succeed.
    uint64_t lba;
    uint16_t count;
    uint8_t ah;
    // A start at or past the end leaves the packet's count alone. A start inside the disk leaves
    // the sectors done: from 40300, 20 remain up to 40320. A count above 128 transfers nothing and
    // leaves 0; 0x12C is there because its low byte alone, 44, would be accepted.
    uint16_t count_after;
  } cases[] = {
      {"read at the end", 0x42, 40320, 1, 0x01, 1},
      {"verify at the end", 0x44, 40320, 1, 0x01, 1},
      {"seek at the end", 0x47, 40320, 1, 0x01, 1},
      {"read above 2 TB", 0x42, 1ull << 32, 1, 0x01, 1},
      {"read across the end", 0x42, 40319, 2, 0x0C, 1},
      {"read far across the end", 0x42, 40300, 65, 0x0C, 20},
      {"write across the end", 0x43, 40319, 2, 0x0C, 1},
      {"verify across the end", 0x44, 40310, 20, 0x0C, 10},
      {"count above 128", 0x42, 0, 129, 0x09, 0},
      {"count a word", 0x42, 0, 0x12C, 0x09, 0},
  };
  // What lies before the end is read.
  EXPECT_TRUE(ext(0x42, 0x80, 40319, 2).cf);
  EXPECT_EQ(buf_sector(0), 40319u);
  for (const auto& c : cases) {
    std::memset(&mem.b[BUF], 0, 512);
    DiskRegs r = ext(c.fn, 0x80, c.lba, c.count);
    EXPECT_TRUE(r.cf) << c.what;
    EXPECT_EQ(r.ah(), c.ah) << c.what;
    EXPECT_EQ(dap_count(), c.count_after) << c.what;
    EXPECT_EQ(mem.b[0x474], c.ah) << c.what;
  }
  // Within the disk all of them work, up to 128 sectors.
  EXPECT_FALSE(ext(0x42, 0x80, 40319, 1).cf);
  EXPECT_FALSE(ext(0x42, 0x80, 0, 128).cf);
  EXPECT_FALSE(ext(0x47, 0x80, 40319, 0).cf);
  // Of all the calls above just the one AH=43h is logged, with two sectors asked for, one written
  // and status 0Ch.
  ASSERT_EQ(disks.writes().size(), 1u);
  EXPECT_EQ(disks.writes()[0], (vpc::WriteRecord{0x80, 40319, 2, 1, 0x0C, true}));
}

TEST_F(Int13, ReadOnlyDiskRefusesWrites) {
  hard(100, {}, true, true);
  DiskRegs r = chs(0x03, 0x80, 0, 0, 1, 1);
  EXPECT_TRUE(r.cf);
  // AH=03h is write protection, and AL=0 says that nothing was written.
  EXPECT_EQ(r.ax, 0x0300);
  r = ext(0x43, 0x80, 5, 3);
  EXPECT_TRUE(r.cf);
  EXPECT_EQ(r.ah(), 0x03);
  EXPECT_EQ(dap_count(), 0);
  EXPECT_FALSE(chs(0x02, 0x80, 0, 0, 1, 1).cf);
  // Writes refused by a read-only disk are logged with 0 sectors done, while calls refused for a
  // bad address leave no record.
  ASSERT_EQ(disks.writes().size(), 2u);
  EXPECT_EQ(disks.writes()[1], (vpc::WriteRecord{0x80, 5, 3, 0, 0x03, true}));
  EXPECT_EQ(sector_id(disks.read_sectors(0x80, 0, 1).data()), 0u);
}

TEST_F(Int13, InjectedErrorsByAttempt) {
  hard(1000);
  // Drive, sector, status to return, the operations that fail, and how many attempts fail.
  disks.inject_error({0x80, 500, 0x10, vpc::kDiskRead, 2});
  // A read that does not reach sector 500 is no attempt at it.
  EXPECT_FALSE(ext(0x42, 0x80, 400, 100).cf);
  // First attempt: the sectors before 500 arrive, then the error.
  DiskRegs r = ext(0x42, 0x80, 498, 4);
  EXPECT_TRUE(r.cf);
  EXPECT_EQ(r.ah(), 0x10);
  // Sectors 498 and 499 came through before the error at 500.
  EXPECT_EQ(dap_count(), 2);
  EXPECT_EQ(buf_sector(1), 499u);
  // Second attempt, through the CHS call (sector 500 = 0/7/60).
  r = chs(0x02, 0x80, 0, 7, 60, 1);
  EXPECT_EQ(r.ax, 0x1000);
  // Writes were not asked to fail.
  EXPECT_FALSE(ext(0x43, 0x80, 500, 1).cf);
  // Third read attempt succeeds.
  r = ext(0x42, 0x80, 500, 1);
  EXPECT_FALSE(r.cf);
  EXPECT_EQ(dap_count(), 1);

  // A count of 0 has no limit: the error stays until clear_errors().
  disks.inject_error({0x80, 10, 0x04, vpc::kDiskWrite | vpc::kDiskVerify, 0});
  for (int i = 0; i < 3; ++i) {
    r = chs(0x03, 0x80, 0, 0, 10, 4);  // sectors 9-12
    // Sector 10 of the track is number 9 and is written; number 10 then fails, so one sector is
    // done. The verify below starts on number 10 itself and gets 0.
    EXPECT_EQ(r.ax, 0x0401);
    EXPECT_EQ(chs(0x04, 0x80, 0, 0, 11, 1).ax, 0x0400);
  }
  EXPECT_FALSE(chs(0x02, 0x80, 0, 0, 11, 1).cf);
  const auto& w = disks.writes();
  // The successful extended write of sector 500 and the three failed CHS writes; failed writes are
  // logged too.
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w.back(), (vpc::WriteRecord{0x80, 9, 4, 1, 0x04, false}));
  disks.clear_errors();
  EXPECT_FALSE(chs(0x03, 0x80, 0, 0, 10, 4).cf);
}

TEST_F(Int13, OtherFunctions) {
  hard(40320);
  struct Case {
    // All rows go to hard disk 0x80. A seek to cylinder 39 is accepted and one to 40 refused. The
    // change line call AH=16h is an error here, and eject, AH=46h, answers B2h because the disk is
    // not removable.
    uint16_t ax;
    uint16_t cx;
    bool cf;
    uint8_t ah;
  } cases[] = {
      {0x0C00, chs_cx(39, 1), false, 0}, {0x0C00, chs_cx(40, 1), true, 1}, {0x0D00, 0, false, 0},
      {0x1000, 0, false, 0},             {0x1100, 0, false, 0},            {0x1600, 0, true, 1},
      {0x4500, 0, false, 0},             {0x4600, 0, true, 0xB2},          {0x4900, 0, false, 0},
      {0x4E00, 0, true, 1},              {0x0500, 0, true, 1},
  };
  for (const auto& c : cases) {
    DiskRegs r = call(regs(c.ax, 0, c.cx, 0x80));
    EXPECT_EQ(r.cf, c.cf) << std::hex << c.ax;
    EXPECT_EQ(r.ah(), c.ah) << std::hex << c.ax;
  }
  // Absent drives answer nothing.
  for (uint16_t ax : {0x0800, 0x1500, 0x4100, 0x0000}) {
    DiskRegs r = call(regs(ax, 0x55AA, 0, 0x81));
    EXPECT_TRUE(r.cf);
    EXPECT_EQ(r.ah(), 0x01);
    r = call(regs(ax, 0x55AA, 0, 0x00));
    EXPECT_TRUE(r.cf);
    EXPECT_EQ(r.ah(), 0x01);
  }
}

TEST_F(Int13, BiosDataAreaFields) {
  // Stands for equipment bits set by others. Attaching disks must keep them, so 0x20 has to show
  // up in each later value.
  mem.wr16(0x410, 0x0020);
  EXPECT_EQ(mem.b[0x475], 0);
  hard(10);
  hard(10);
  EXPECT_EQ(mem.b[0x475], 2);
  EXPECT_EQ(mem.u16(0x410), 0x0020);
  DiskOptions o;
  o.path = tmp.image("a.img", 2880);
  EXPECT_EQ(disks.add_floppy(o), 0);
  // The first floppy sets bit 0. The second adds 0x40, as bits 6-7 hold the number of floppy
  // drives less one: 0x20 + 0x01 + 0x40 = 0x61.
  EXPECT_EQ(mem.u16(0x410), 0x0021);
  EXPECT_EQ(disks.add_floppy(o), 1);
  EXPECT_EQ(mem.u16(0x410), 0x0061);
  // There is room for two floppy drives, so a third is refused.
  EXPECT_THROW(disks.add_floppy(o), vpc::DiskError);
  // DL counts drives of the kind asked about: two hard disks here, two floppies in the next line.
  EXPECT_EQ(call(regs(0x0800, 0, 0, 0x81)).dx & 0xFF, 2);
  EXPECT_EQ(call(regs(0x0800, 0, 0, 0x01)).dx & 0xFF, 2);
}

// ------------------------------------------------------------- host errors

TEST_F(Int13, BadImagesAreRefusedWithAClearMessage) {
  // Returns the error text, or an empty string when the image is accepted. An accepted image stays
  // attached, which the count at the end takes into account. Exceptions other than DiskError pass
  // through and fail the test.
  auto msg = [&](DiskOptions o, bool floppy = false) -> std::string {
    try {
      if (floppy) disks.add_floppy(o);
      else disks.add_hard_disk(o);
    } catch (const vpc::DiskError& e) {
      return e.what();
    }
    return "";
  };
  DiskOptions o;
  o.path = tmp.path() + "/missing.img";
  EXPECT_NE(msg(o).find("missing.img': cannot open: No such file"), std::string::npos) << msg(o);
  o.path = tmp.file("empty.img", "");
  EXPECT_NE(msg(o).find("empty"), std::string::npos);
  o.path = tmp.file("odd.img", std::string(1000, 'x'));
  EXPECT_NE(msg(o).find("1000 bytes is not a whole number of 512-byte sectors"), std::string::npos);
  o.path = tmp.path();
  EXPECT_NE(msg(o).find("not a regular file"), std::string::npos);
  o.path = tmp.image("odd_floppy.img", 100);
  EXPECT_NE(msg(o, true).find("no standard floppy size"), std::string::npos);
  // 10 * 2 * 5 = 100 sectors, just the size of the file. With a geometry given, a floppy image
  // needs no standard size.
  o.geometry = {10, 2, 5};
  EXPECT_EQ(msg(o, true), "");
  o.path = tmp.image("g.img", 100);
  o.geometry = {10, 256, 5};
  EXPECT_NE(msg(o).find("geometry 10/256/5 is invalid"), std::string::npos);
  // The sector field of CX has six bits, so 63 is the highest sector number a CHS call can name.
  o.geometry = {10, 16, 64};
  EXPECT_NE(msg(o).find("is invalid"), std::string::npos);
  // The same options go from check to check, so the bad geometry must be taken out before the next
  // one.
  o.geometry = {};
  o.path = "";
  EXPECT_NE(msg(o).find("no file name"), std::string::npos);
  if (geteuid() != 0) {  // root opens anything for writing
    o.path = tmp.image("ro.img", 10);
    chmod(o.path.c_str(), 0444);
    EXPECT_NE(msg(o).find("attach it read-only"), std::string::npos);
    o.read_only = true;
    EXPECT_EQ(msg(o), "");
  }
  // The one hard disk accepted is the read-only one, and that step is skipped for root. The odd
  // floppy does not count here.
  EXPECT_EQ(disks.hard_disks(), 0u + (geteuid() != 0));
}

}  // namespace
