// Where the kernel and its drivers go with the memory a machine has, and
// that quitting leaves the memory as it found it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <jq/image.h>
#include <jq/kernel_config.h>
#include <jq/plan.h>
#include "jq_fixture.h"
#include "vpc/memory_hosts.h"

namespace {

using vpc::Far;

class JqMemory : public jqtest::JqFixture {
 protected:
  // The paragraphs of the kernel that the loader keeps resident, from the
  // sizes JQ.EXE's image directory carries: these machines have no
  // STORE.DAT, so the message translation and the patterns behind it are
  // dropped at load.
  static uint16_t KernelParas() {
    const std::string exe = read_host(JQ_EXE);
    const size_t at = exe.find(std::string(jq::kImageMagic, sizeof jq::kImageMagic));
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos || exe.size() - at < sizeof(jq::ImageDir)) return 0;
    jq::ImageDir dir;
    std::memcpy(&dir, exe.data() + at, sizeof dir);
    EXPECT_LT(dir.kernel_no_translation, (read_host(JQ_KERNEL).size() + 15) / 16);
    return jq::KernelSize({dir.kernel_full, dir.kernel_no_old_dos, dir.kernel_no_translation}, false, 5);
  }
  std::vector<Far> Vectors() {
    std::vector<Far> v;
    for (uint8_t n : jq::kcfg::kHookVectorList) v.push_back(machine().vector(n));
    v.push_back(machine().vector(0x15));
    return v;
  }
  struct Case {
    const char* name;
    uint32_t ext_kb;
    bool xms;
    std::vector<vpc::Xms::Umb> umbs;
    bool kernel_high;
    uint8_t font_kind;
    uint16_t dos_umb = 0;  // paragraphs of upper memory that DOS manages at D000h
    bool utility = false;  // a utility (/CK) runs beside the resident copy
  };
  void RunCase(const Case& c) {
    SCOPED_TRACE(c.name);
    reset();
    options().ext_kb = c.ext_kb;
    options().dos_umb_first = c.dos_umb ? 0xD000 : 0;
    options().dos_umb_end = uint16_t(c.dos_umb ? 0xD000 + c.dos_umb : 0);
    pc();
    vpc::ExtMove ext(machine());
    std::unique_ptr<vpc::Xms> xms;
    if (c.xms) xms = std::make_unique<vpc::Xms>(machine(), vpc::Xms::Options{2048, c.umbs});
    const std::vector<Far> before = Vectors();
    const std::vector<vpc::Mcb> chain = mcbs();
    const uint32_t free_kb = xms ? xms->free_kb() : 0;
    const std::vector<vpc::Mcb> upper = dos().upper_mcbs();
    auto r = jq();
    ASSERT_TRUE(r.ok()) << r.message << out();
    ASSERT_EQ(exit_code(), 0) << out();
    const uint16_t kseg = machine().vector(0x10).seg;
    EXPECT_EQ(kseg >= 0xA000, c.kernel_high) << std::hex << kseg;
    EXPECT_EQ(machine().rd8(uint32_t(kseg) * 16 + jq::kcfg::kFont16Kind), c.font_kind);
    if (xms) {
      EXPECT_EQ(xms->umbs_in_use(), c.kernel_high ? 1u : 0u);  // an unused block goes back
    }
    if (c.dos_umb) {
      // The link is off again; the kernel's block owns itself (the unload
      // frees it), is named "JQ" and was shrunk to what it keeps.
      EXPECT_FALSE(dos().upper_linked());
      const std::vector<vpc::Mcb> now = dos().upper_mcbs();
      if (c.kernel_high) {
        ASSERT_GE(now.size(), 2u) << vpc::to_string(now);
        EXPECT_EQ(now[0].owner, now[0].seg + 1) << vpc::to_string(now);
        EXPECT_EQ(now[0].name, "JQ");
        EXPECT_EQ(now[1].owner, 0) << vpc::to_string(now);
      } else {
        EXPECT_EQ(now, upper) << vpc::to_string(now);
      }
    }
    // The glyph service answers from wherever the font went.
    machine().set_dx(0xD6D0);
    ASSERT_EQ(machine().call_int(0x7F), vpc::Stop::Returned);
    const std::string font = read_host(JQ_FONT16);
    EXPECT_EQ(mem_string(uint32_t(machine().dx()) * 16, 32), font.substr(((0xD6 - 0xA1) * 94 + 0xD0 - 0xA1) * 32, 32));
    if (c.utility) {
      r = jq("/CK");
      ASSERT_TRUE(r.ok()) << r.message;
      EXPECT_EQ(exit_code(), 0) << out();
    }
    clear_out();
    r = jq("/Q");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(out(), "\r\nQuilvane KDS successfully removed.\r\n");
    EXPECT_EQ(Vectors(), before);
    EXPECT_EQ(mcbs(), chain) << vpc::to_string(mcbs());
    EXPECT_EQ(dos().upper_mcbs(), upper) << vpc::to_string(dos().upper_mcbs());
    if (xms) {
      EXPECT_EQ(xms->free_kb(), free_kb);
      EXPECT_EQ(xms->handles(), 0u);
      EXPECT_EQ(xms->umbs_in_use(), 0u);
    }
  }
};

TEST_F(JqMemory, Situations) {
  const uint16_t k = KernelParas();
  // An upper block with the room of the drivers behind kernel and PSP.
  const uint16_t roomy = uint16_t(k + 16 + jq::kLowRoom);
  const Case cases[] = {
      {"no upper memory, RAM font", 0, false, {}, false, 1},
      {"no upper memory, extended-memory font", 1024, false, {}, false, 2},
      {"no upper memory, XMS font", 1024, true, {}, false, 0},
      {"XMS upper block, RAM font stays low", 0, true, {{0xD000, roomy}}, true, 1},
      {"XMS upper block holds everything", 0x2000, true, {{0xD000, roomy}}, true, 0},
      {"upper block exactly kernel + PSP: not used", 1024, true, {{0xD000, uint16_t(k + 16)}}, false, 0},
      {"upper block one paragraph larger", 1024, true, {{0xD000, uint16_t(k + 17)}}, true, 0},
      {"DOS upper memory holds everything", 0x2000, false, {}, true, 2, roomy},
      {"DOS upper memory, RAM font stays low", 0, false, {}, true, 1, roomy},
      {"DOS upper block too small for the kernel", 1024, false, {}, false, 2, uint16_t(k + 16)},
  };
  for (const Case& c : cases) RunCase(c);
}

// The same with a kernel of 48 KB, as large as it may grow: the font kept
// low beside it still leaves room for the utilities and the quit, and the
// upper blocks are used or not by its size.
TEST_F(JqMemory, SituationsWithALargerKernel) {
  const uint16_t k = 49152 / 16;
  const Case cases[] = {
      {"no upper memory, RAM font", 0, false, {}, false, 1, 0, true},
      {"no upper memory, XMS font", 1024, true, {}, false, 0, 0, true},
      {"XMS upper block of 64 KB, RAM font stays low", 0, true, {{0xD000, 0x1000}}, true, 1, 0, true},
      {"DOS upper block of 32 KB: too small", 1024, false, {}, false, 2, 0x0800, true},
      {"DOS upper block one paragraph larger than kernel + PSP", 0x2000, false, {}, true, 2, uint16_t(k + 18), true},
  };
  for (const Case& c : cases) {
    put_file("JQ/JQ.EXE", JQBIG_EXE);
    RunCase(c);
  }
}

}  // namespace

namespace {

// Under a VCPI host the loader prepares the 386 text-window mapping: the
// host's entries for B0000h-BFFFFh read through CR3, and 16 pages of a
// locked XMS block with their flags. The display driver maps the B000h
// window for its shadow; quitting maps it back and gives the block back.
TEST_F(JqMemory, TextWindowPagesUnderAVcpiHost) {
  options().ext_kb = 8 * 1024;
  pc();
  vpc::ExtMove move(machine());
  vpc::Xms xms(machine(), {2048, {}});
  vpc::EmsHost ems(machine(), {256, 256, 0xE000, true});
  vpc::VcpiHost vcpi(machine());
  const uint32_t free_kb = xms.free_kb();
  uint32_t host[16];
  for (uint32_t i = 0; i < 16; ++i) host[i] = vcpi.entry(0xB0000 + 0x1000 * i);
  auto r = jq();
  ASSERT_TRUE(r.ok()) << r.message << out();
  ASSERT_EQ(exit_code(), 0) << out();
  const uint32_t k = uint32_t(machine().vector(0x10).seg) * 16 + jq::kcfg::kMapBlock;
  EXPECT_EQ(machine().rd8(k), 0x18);
  EXPECT_EQ(machine().rd32(k + 1), vcpi.page_table() + 0x2C0);
  EXPECT_EQ(machine().rd32(k + 5), vcpi.page_table() + 0x2E0);
  const uint16_t handle = machine().rd16(uint32_t(machine().vector(0x10).seg) * 16 + jq::kcfg::kXmsHandle);
  ASSERT_NE(handle, 0);
  const uint32_t pages = xms.block_address(handle) & ~0xFFFu;
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(machine().rd32(k + 9 + 4 * i), host[i]) << i;
    EXPECT_EQ(machine().rd32(k + 0x49 + 4 * i), (pages + 0x1000 * (i + 1)) | 0x067) << i;
    EXPECT_EQ(vcpi.entry(0xB0000 + 0x1000 * i), i < 8 ? machine().rd32(k + 0x49 + 4 * i) : host[i]) << i;
  }
  EXPECT_EQ(xms.handles(), 2u);  // the mapping's block and the font's
  r = jq("/Q");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(xms.handles(), 0u);
  EXPECT_EQ(xms.free_kb(), free_kb);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(vcpi.entry(0xB0000 + 0x1000 * i), host[i]) << i;
}

TEST_F(JqMemory, NoTextWindowPagesWithN3) {
  options().ext_kb = 1024;
  pc();
  vpc::Xms xms(machine(), {2048, {}});
  vpc::EmsHost ems(machine(), {256, 256, 0xE000, true});
  vpc::VcpiHost vcpi(machine());
  auto r = jq("/N3");
  ASSERT_TRUE(r.ok()) << r.message << out();
  const uint32_t kseg = uint32_t(machine().vector(0x10).seg) * 16;
  EXPECT_EQ(machine().rd8(kseg + jq::kcfg::kMapBlock), 0);
  EXPECT_EQ(machine().rd16(kseg + jq::kcfg::kXmsHandle), 0);
  EXPECT_EQ(xms.handles(), 1u);
  ASSERT_TRUE(jq("/Q").ok());
}

}  // namespace

namespace {

// An installation that fails gives back its upper memory block and its XMS
// block, and leaves no vector hooked.
TEST_F(JqMemory, FailedInstallGivesEverythingBack) {
  options().ext_kb = 1024;
  put("JQ/FEXT16.FDV", std::string(100, 'x'));  // found before the built-in copy, and no driver
  pc();
  vpc::ExtMove move(machine());
  vpc::Xms xms(machine(), {200, {{0xD000, 0x0800}}});
  vpc::EmsHost ems(machine(), {256, 256, 0xE000, true});
  vpc::VcpiHost vcpi(machine());
  const std::vector<Far> before = Vectors();
  const std::vector<vpc::Mcb> chain = mcbs();
  auto r = jq();
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 255);
  EXPECT_NE(out().find("\nCan't load display font or font not found !\n"), std::string::npos) << out();
  EXPECT_EQ(Vectors(), before);
  EXPECT_EQ(mcbs(), chain);
  EXPECT_EQ(xms.handles(), 0u);
  EXPECT_EQ(xms.umbs_in_use(), 0u);
  EXPECT_EQ(xms.free_kb(), 200u);
}

}  // namespace

namespace {

// With memory for the load module but not for the font and the kernel
// behind it, the installation says so and leaves everything as it was;
// the utilities still run there.
TEST_F(JqMemory, TooLittleConventionalMemoryForTheFont) {
  options().conv_kb = 320;
  pc();
  const std::vector<Far> before = Vectors();
  const std::vector<vpc::Mcb> chain = mcbs();
  auto r = jq();
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 255);
  EXPECT_NE(out().find("\nNot enough memory to install the system !\n"), std::string::npos) << out();
  EXPECT_EQ(Vectors(), before);
  EXPECT_EQ(mcbs(), chain);
  clear_out();
  r = jq("/Q");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 0) << out();
}

}  // namespace
