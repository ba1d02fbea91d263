// Device drivers from CONFIG.SYS: INIT, the break address, the memory that
// goes back, the device chain, and requests afterwards.
#include <gtest/gtest.h>

#include "vpc/fixture.h"

namespace vpc {
namespace {

class Drivers : public PcTest {
 protected:
  static constexpr uint16_t kResidentEnd = 0xA4;  // `resident_end` in tstdrv.S
};

TEST_F(Drivers, DriverKeepsItsResidentPartAndAnswersIoctl) {
  put_file("DRV/TSTDRV.SYS", BLOB_TSTDRV);
  config("REM a test\r\nFILES=30\r\nDEVICE=C:\\DRV\\TSTDRV.SYS /X 42\r\n");
  ASSERT_EQ(dos().drivers().size(), 1u);
  const Dos::DriverLoad& d = dos().drivers()[0];
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.status, 0x0100);
  EXPECT_EQ(d.break_address, Far(d.segment, kResidentEnd));
  EXPECT_EQ(d.kept_paras, (kResidentEnd + 15) / 16);
  EXPECT_GT(d.freed_paras, 0x8000);
  // Its block belongs to DOS and carries its name; the memory above the
  // break address is free again.
  std::vector<Mcb> chain = mcbs();
  size_t i = 0;
  while (i < chain.size() && chain[i].data() != d.segment) ++i;
  ASSERT_LT(i + 1, chain.size()) << to_string(chain);
  EXPECT_EQ(chain[i].owner, McbChain::kOwnerDos);
  EXPECT_EQ(chain[i].size, d.kept_paras);
  EXPECT_EQ(chain[i].name, "TSTDRV");
  EXPECT_EQ(chain[i + 1].seg, d.segment + d.kept_paras);
  // INIT saw the text after DEVICE= and printed through DOS.
  uint32_t base = uint32_t(d.segment) << 4;
  EXPECT_EQ(mem_string(base + 0x1A, 16), "C:\\DRV\\TSTDRV.SY");
  EXPECT_NE(dos().console_text().find("TSTDRV installed\r\n"), std::string::npos);
  // Linked right after NUL.
  auto devs = dos().devices();
  ASSERT_GE(devs.size(), 2u);
  EXPECT_EQ(devs[1].first, "TSTDRV$ ");
  EXPECT_EQ(devs[1].second, Far(d.segment, 0));
  EXPECT_EQ(dos().find_device("tstdrv$"), Far(d.segment, 0));

  EXPECT_EQ(out(), "TSTDRV installed\r\n");
  clear_out();
  Pc::Result r = run_blob(BLOB_IOCTL, "IOCTL.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(), "3D+0005 44+C8C0 44+0004 PONG3E+3E04 44-0001 3D+0005 3E+3E05 ");
  // OPEN and CLOSE reached it for both opens.
  EXPECT_EQ(machine().rd16(base + 0x16), 2);
  EXPECT_EQ(machine().rd16(base + 0x18), 2);
  expect_no_unknown_calls();
}

TEST_F(Drivers, FailingInitLeavesNothingBehind) {
  std::vector<Mcb> clean = mcbs();
  auto vectors = dos().vectors();
  reset();
  put_file("TSTDRV.SYS", BLOB_TSTDRV);
  config("DEVICE=TSTDRV.SYS FAIL\n");
  ASSERT_EQ(dos().drivers().size(), 1u);
  const Dos::DriverLoad& d = dos().drivers()[0];
  EXPECT_EQ(d.status, 0x810C);
  EXPECT_EQ(d.break_address, Far(d.segment, 0));
  EXPECT_EQ(d.kept_paras, 0);
  EXPECT_FALSE(d.ok());
  EXPECT_TRUE(d.headers.empty());
  EXPECT_EQ(mcbs(), clean) << "the memory chain as on a machine without the driver";
  EXPECT_EQ(dos().vectors(), vectors);
  EXPECT_EQ(dos().devices().size(), 5u);
  EXPECT_EQ(dos().find_device("TSTDRV$"), Far());
  EXPECT_NE(dos().console_text().find("TSTDRV failed"), std::string::npos);
}

TEST_F(Drivers, BrokenDriversAreReportedAndTheMachineGoesOn) {
  std::vector<Mcb> clean = mcbs();
  reset();
  // A header whose strategy entry is an invalid opcode, a missing file, and
  // a file too short for a header.
  std::string bad(32, '\0');
  bad[0] = bad[1] = bad[2] = bad[3] = '\xFF';
  bad[4] = '\x00';
  bad[5] = '\x80';
  bad[6] = 0x12;  // strategy at 12h: FF FF
  bad[8] = 0x12;
  bad[0x12] = bad[0x13] = '\xFF';
  put("BAD.SYS", bad);
  put("SHORT.SYS", "abc");
  put_file("GOOD.SYS", BLOB_TSTDRV);
  config("DEVICE=BAD.SYS\nDEVICE=MISSING.SYS\nDEVICE=SHORT.SYS\nDEVICE=GOOD.SYS\nBOGUS=1\n");
  const auto& ds = dos().drivers();
  ASSERT_EQ(ds.size(), 4u);
  EXPECT_NE(ds[0].error.find("INIT did not return"), std::string::npos) << ds[0].error;
  EXPECT_NE(ds[1].error.find("not found"), std::string::npos) << ds[1].error;
  EXPECT_NE(ds[2].error.find("too short"), std::string::npos) << ds[2].error;
  EXPECT_TRUE(ds[3].ok()) << ds[3].error;
  EXPECT_EQ(ds[3].segment, ds[0].segment) << "the faulting driver's memory went back";
  ASSERT_EQ(dos().warnings().size(), 1u);
  EXPECT_NE(dos().warnings()[0].find("BOGUS"), std::string::npos);
  Pc::Result r = run_blob(BLOB_IOCTL, "IOCTL.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_NE(out().find("PONG"), std::string::npos);
}

TEST_F(Drivers, OneFileWithTwoDevicesInitialisesAndLinksBoth) {
  put_file("TSTDRV.SYS", BLOB_TSTDRV);
  put_file("TWODEV.SYS", BLOB_TWODEV);
  config("DEVICE=TSTDRV.SYS\nDEVICE=TWODEV.SYS\n");
  ASSERT_EQ(dos().drivers().size(), 2u);
  const Dos::DriverLoad& d = dos().drivers()[1];
  ASSERT_TRUE(d.ok()) << d.error;
  EXPECT_EQ(d.headers, (std::vector<Far>{{d.segment, 0}, {d.segment, 0x12}}));
  EXPECT_EQ(machine().rd16((uint32_t(d.segment) << 4) + 0x28), 2);  // INIT for each header
  EXPECT_EQ(d.kept_paras, 7);  // resident_end at 63h
  // Newest driver first after NUL, its headers in file order, then the older one.
  std::vector<std::string> names;
  for (auto& [name, hdr] : dos().devices()) names.push_back(name);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[1], "TWO1$   ");
  EXPECT_EQ(names[2], "TWO2$   ");
  EXPECT_EQ(names[3], "TSTDRV$ ");
}

}  // namespace
}  // namespace vpc
