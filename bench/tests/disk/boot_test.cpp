// Disks on a Machine: booting, INT 19h, and INT 13h as a guest program sees
// it, checked against what the QEMU peer's BIOS answered the same probe.

#include "disk_fixture.h"
#include "benchtest/blob.h"
#include "vpc/bios.h"
#include "vpc/machine.h"

using namespace disktest;
using namespace vpc;

namespace {

struct Pc {
  Machine m;
  Bios bios{m};
  Disks disks{m};
  TempDir tmp;

  // A disk of `sectors` sectors whose sector 0 is `boot` (the rest zeros).
  DiskOptions image(const std::string& name, const std::vector<uint8_t>& boot, uint64_t sectors) {
    DiskOptions o;
    o.path = tmp.file(name, std::string(boot.begin(), boot.end()));
    o.sectors = sectors;
    return o;
  }
};

std::vector<uint8_t> hex(const char* s) {
  std::vector<uint8_t> v;
  for (const char* p = s; p[0] && p[1];) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    v.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return v;
}

// The probe's console output under qemu-system-i386 7.2 (its SeaBIOS), for
// an IDE disk of 40320 sectors as 80h and a 1.44 MB floppy as 00h. One word
// differs by design: SP at entry, which that BIOS leaves at 6F04h and the
// bench at 7C00h (marked below).
const char* kPeerAnswers =
    "0000 307c 0000 0000 0000 "
    "SPSP "  // SP
    "0202 55aa 0000 0000 8000 "
    // AH=41h: CF AX BX CX
    "0000 0030 55aa 0700 "
    // AH=48h, 26 bytes: CF AX record
    "0000 0000 1a00 0200 2800 0000 1000 0000 3f00 0000 809d 0000 0000 0000 0002 "
    // AH=48h, 30 bytes: CF AX first 26 bytes of the record
    "0000 0000 1e00 0200 2800 0000 1000 0000 3f00 0000 809d 0000 0000 0000 0002 "
    // AH=08h 80h: CF AX CX DX; 00h: CF AX BX CX DX
    "0000 0000 3f26 010f 0000 0000 0400 124f 0101 "
    // AH=42h at the end: CF AX count; across it
    "0100 0001 0100 0100 000c 0100 "
    // AH=02h across the end: CF AX; AH=41h on the floppy: CF AX
    "0100 010c 0100 0001 "
    // after INT 19h: the marker of a freshly loaded sector
    "11";

TEST(Boot, ProbeSectorSeesWhatThePeerBiosShows) {
  Pc pc;
  auto boot = benchtest::read_blob(BLOB_PROBE);
  ASSERT_EQ(boot.size(), 512u);
  EXPECT_EQ(pc.disks.add_hard_disk(pc.image("hd.img", boot, 40320)), 0x80);
  EXPECT_EQ(pc.disks.add_floppy(pc.image("fd.img", {}, 2880)), 0x00);
  pc.disks.boot(0x80);
  ASSERT_EQ(pc.m.run(), Stop::Exited) << pc.m.fault_report() << pc.disks.boot_error();
  EXPECT_EQ(pc.m.debug_exit_code(), 2) << "booted twice";
  std::string want = kPeerAnswers;
  want.replace(want.find("SPSP"), 4, "007c");
  std::vector<uint8_t> got(pc.m.debug_console().begin(), pc.m.debug_console().end());
  EXPECT_EQ(got, hex(want.c_str()));
}

TEST(Boot, LoadsSectorZeroAndSetsTheRegisters) {
  Pc pc;
  std::vector<uint8_t> sector(512, 0x90);
  sector[0] = 0xF4;  // hlt
  sector[510] = 0x55, sector[511] = 0xAA;
  pc.disks.add_floppy(pc.image("a.img", sector, 2880));
  pc.disks.add_hard_disk(pc.image("c.img", sector, 100));
  for (uint8_t drive : {0x00, 0x80}) {
    pc.m.wr16(0x7C00, 0);
    pc.disks.boot(drive);
    EXPECT_EQ(pc.m.rd8(0x7C00), 0xF4);
    EXPECT_EQ(pc.m.rd16(0x7DFE), 0xAA55);
    EXPECT_EQ(pc.m.get(Reg::CS), 0u);
    EXPECT_EQ(pc.m.get(Reg::EIP), 0x7C00u);
    EXPECT_EQ(pc.m.dl(), drive);
    EXPECT_EQ(pc.m.dh(), 0);
    EXPECT_EQ(pc.m.get(Reg::SS), 0u);
    EXPECT_EQ(pc.m.get(Reg::ESP), 0x7C00u);
    EXPECT_EQ(pc.m.get(Reg::EFLAGS) & 0xFFFF, 0x0202u);
  }
}

TEST(Boot, RefusesDrivesThatCannotBoot) {
  Pc pc;
  std::vector<uint8_t> plain(512, 0);
  pc.disks.add_hard_disk(pc.image("c.img", plain, 100));
  try {
    pc.disks.boot(0x80);
    ADD_FAILURE() << "booted without a signature";
  } catch (const DiskError& e) {
    EXPECT_NE(std::string(e.what()).find("no 55h AAh signature"), std::string::npos) << e.what();
  }
  EXPECT_THROW(pc.disks.boot(0x00), DiskError);
  EXPECT_THROW(pc.disks.boot(0x81), DiskError);
}

TEST(Boot, Int19WithNothingBootableStopsTheRun) {
  Pc pc;
  const uint8_t code[] = {0xCD, 0x19, 0xF4};  // int 19h; hlt
  pc.m.write(0x600, code, sizeof code);
  pc.m.jump(Far{0, 0x600});
  EXPECT_EQ(pc.m.run(), Stop::Requested);
  EXPECT_NE(pc.disks.boot_error().find("INT 19h: boot: no disk"), std::string::npos) << pc.disks.boot_error();
}

TEST(Boot, BiosDataAreaAndInt11SeeTheDisks) {
  Pc pc;
  pc.disks.add_floppy(pc.image("a.img", {}, 2880));
  pc.disks.add_floppy(pc.image("b.img", {}, 1440));
  pc.disks.add_hard_disk(pc.image("c.img", {}, 100));
  EXPECT_EQ(pc.m.rd16(0x410), 0x0061);
  EXPECT_EQ(pc.m.rd8(0x475), 1);
  pc.m.set_ax(0);
  ASSERT_EQ(pc.m.call_int(0x11), Stop::Returned);
  EXPECT_EQ(pc.m.ax(), 0x0061);
  // INT 1Eh points at the first floppy's parameter table.
  Far t = pc.m.vector(0x1E);
  EXPECT_EQ(pc.m.rd8(t.linear() + 4), 18);
}

// A transfer takes the disk's time per request and per sector, and the BIOS
// serves interrupts while it waits: the timer ticks on during a long read.
TEST(Boot, TransfersTakeTheDisksTimeWithInterruptsServed) {
  struct Row {
    const char* what;
    std::optional<DiskTiming> timing;
    uint64_t want_ns;  // of a read of 100 sectors
  };
  const Row rows[] = {
      {"IDE disk by default", std::nullopt, kIdeDiskTiming.cost(100)},
      {"chosen", DiskTiming{1'000'000, 1'000'000}, 101'000'000},
      {"none", kNoDiskTime, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Pc pc;
    DiskOptions o = pc.image("c.img", {}, 1000);
    o.timing = row.timing;
    pc.disks.add_hard_disk(o);
    pc.m.set(Reg::SS, 0);
    pc.m.set(Reg::ESP, 0x7000);
    pc.m.set(Reg::EFLAGS, 0x0002);  // called with interrupts off: the BIOS enables them while it waits
    pc.m.set_ax(0x0264);            // read 100 sectors
    pc.m.set_cx(0x0001);
    pc.m.set_dx(0x0080);
    pc.m.set(Reg::ES, 0x2000);
    pc.m.set_bx(0);
    uint32_t ticks = pc.m.rd32(0x46C);
    uint64_t t0 = pc.m.now_ns();
    ASSERT_EQ(pc.m.call_int(0x13), Stop::Returned);
    uint64_t took = pc.m.now_ns() - t0;
    EXPECT_EQ(pc.m.ah(), 0);
    EXPECT_EQ(pc.m.get(Reg::EFLAGS) & flag::CF, 0u);
    EXPECT_GE(took, row.want_ns);
    EXPECT_LT(took, row.want_ns + 100'000);
    EXPECT_EQ(pc.disks.busy_total_ns(), row.want_ns);
    // 101 ms hold one or two ticks of 54.9 ms.
    if (row.want_ns > 100'000'000) EXPECT_GE(pc.m.rd32(0x46C) - ticks, 1u);
  }
}

}  // namespace
