// The memory plan: kernel size, kernel and driver placement, going resident.
#include <gtest/gtest.h>

#include <jq/plan.h>

namespace {

constexpr uint16_t kPsp = 0x1000;
constexpr uint16_t kImageKernel = kPsp + 16 + jq::kFontParas;

jq::Plan Fresh() {
  jq::Plan p;
  p.psp = kPsp;
  p.image_kernel = kImageKernel;
  return p;
}

TEST(Plan, KernelSize) {
  jq::KernelSizes k{0x6D5, 0x675, 0x585};
  EXPECT_EQ(jq::KernelSize(k, false, 6), 0x585);
  EXPECT_EQ(jq::KernelSize(k, true, 6), 0x675);
  EXPECT_EQ(jq::KernelSize(k, true, 3), 0x6D5);
}

TEST(Plan, UpperBlockMustBeLargerThanKernelAndPsp) {
  jq::Plan p = Fresh();
  EXPECT_FALSE(jq::PlaceKernel(p, 0x500, 0xD000, 0x510));  // exactly kernel + 16: not used
  EXPECT_EQ(p.kernel_seg, kImageKernel);
  EXPECT_EQ(p.low_start, kImageKernel - 16);
  EXPECT_EQ(p.low_size, 0x510);
  jq::Plan q = Fresh();
  EXPECT_TRUE(jq::PlaceKernel(q, 0x500, 0xD000, 0x511));
  EXPECT_EQ(q.kernel_seg, 0xD010);
  EXPECT_EQ(q.resident_psp, 0xD000);
  EXPECT_EQ(q.umb_free, 1);
}

TEST(Plan, KernelLowDriverMovedOverTheFont) {
  jq::Plan p = Fresh();
  jq::PlaceKernel(p, 0x500, 0, 0);
  jq::Spot s = jq::PlaceDriver(p, jq::DriverSlot::kFont16, 0x130, false);
  EXPECT_FALSE(s.high);
  EXPECT_EQ(s.seg, kImageKernel + 0x500);  // right behind the kernel
  ASSERT_TRUE(jq::CommitDriver(p, s, 0x20, 0x130));
  jq::Move m = jq::PlanFont16Move(p, s.seg, 0x200);
  ASSERT_TRUE(m.needed);
  EXPECT_EQ(m.from, kImageKernel);
  EXPECT_EQ(m.to, kPsp + 16);
  EXPECT_EQ(m.bytes, 0x500u * 16 + 0x200);
  EXPECT_EQ(m.new_driver, kPsp + 16 + 0x500);
  jq::ApplyFont16Move(p, m);
  EXPECT_EQ(p.kernel_seg, kPsp + 16);
  EXPECT_EQ(jq::LowResidentParas(p), 16 + 0x520);
  // The display driver follows the moved pair.
  EXPECT_EQ(jq::PlaceDriver(p, jq::DriverSlot::kDisplay, 0x300, false).seg, kPsp + 16 + 0x520);
}

TEST(Plan, KeptFontIsNeverOverwritten) {
  // Kernel high, FRAM16 keeps the font, the display driver must go low: it
  // lands behind the font, and what stays resident covers PSP, font, driver.
  jq::Plan p = Fresh();
  p.font_kept = true;
  ASSERT_TRUE(jq::PlaceKernel(p, 0x500, 0xD000, 0x520));
  jq::Spot f = jq::PlaceDriver(p, jq::DriverSlot::kFont16, 0x0B, false);
  ASSERT_TRUE(f.high);
  ASSERT_TRUE(jq::CommitDriver(p, f, 0x07, 0x0B));
  jq::Spot d = jq::PlaceDriver(p, jq::DriverSlot::kDisplay, 0x300, false);
  EXPECT_FALSE(d.high);
  EXPECT_EQ(d.seg, kImageKernel);
  ASSERT_TRUE(jq::CommitDriver(p, d, 0x2D0, 0x300));
  EXPECT_EQ(jq::LowResidentParas(p), 16 + jq::kFontParas + 0x2D0);
  EXPECT_FALSE(jq::PlanFont16Move(p, f.seg, 0x70).needed);
}

TEST(Plan, FailedLoadLeavesThePlan) {
  jq::Plan p = Fresh();
  ASSERT_TRUE(jq::PlaceKernel(p, 0x500, 0xD000, 0x520));
  jq::Spot a = jq::PlaceDriver(p, jq::DriverSlot::kDisplay, 0x300, false);
  EXPECT_EQ(a.seg, kPsp + 16);
  // Not committed (the driver failed): the next try lands in the same place.
  EXPECT_EQ(jq::PlaceDriver(p, jq::DriverSlot::kDisplay, 0x300, false).seg, kPsp + 16);
  EXPECT_EQ(p.low_start, 0);
}

TEST(Plan, ResidentSizeCheckedAgainstTheBlock) {
  jq::Plan p = Fresh();
  ASSERT_TRUE(jq::PlaceKernel(p, 0x500, 0xD000, 0x540));  // 0x30 free
  jq::Spot s = jq::PlaceDriver(p, jq::DriverSlot::kFont16, 0x20, false);
  ASSERT_TRUE(s.high);
  EXPECT_FALSE(jq::CommitDriver(p, s, 0x31, 0x20));
  EXPECT_EQ(p.umb_free, 0x30);
  EXPECT_TRUE(jq::CommitDriver(p, s, 0x30, 0x20));
  EXPECT_EQ(p.umb_free, 0);
  EXPECT_EQ(jq::LowResidentParas(p), 0);  // everything high
}

TEST(Plan, LowDriversStayBelowTheLoadersImage) {
  jq::Plan p = Fresh();
  p.low_limit = kImageKernel + 0x900;
  jq::PlaceKernel(p, 0x500, 0, 0);
  EXPECT_TRUE(jq::PlaceDriver(p, jq::DriverSlot::kDisplay, 0x400, false).ok());
  EXPECT_FALSE(jq::PlaceDriver(p, jq::DriverSlot::kDisplay, 0x401, false).ok());
  jq::Spot s = jq::PlaceDriver(p, jq::DriverSlot::kDisplay, 0x100, false);
  EXPECT_FALSE(jq::CommitDriver(p, s, 0x401, 0x100));  // its work area would reach the loader
  EXPECT_TRUE(jq::CommitDriver(p, s, 0x400, 0x100));   // larger than it was read, but room enough
}

TEST(Plan, ExcludedAndLowOnlyDrivers) {
  jq::Plan p = Fresh();
  ASSERT_TRUE(jq::PlaceKernel(p, 0x500, 0xD000, 0x900));
  EXPECT_FALSE(jq::PlaceDriver(p, jq::DriverSlot::kFont16, 0x10, true).high);  // FHDD16
  jq::Plan q = Fresh();
  jq::PlaceKernel(q, 0x500, 0xD000, 0x100);  // kernel low: a 16-dot driver stays low too
  EXPECT_FALSE(jq::PlaceDriver(q, jq::DriverSlot::kFont16, 0x10, false).high);
}

}  // namespace
