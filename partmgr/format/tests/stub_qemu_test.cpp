// The boot stub on a formatted floppy, booted by QEMU's own BIOS: its text
// on the screen, and after a key a new boot that shows it again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "kv/format.h"
#include "peers.h"

using namespace std::chrono_literals;

namespace {

// WriteFatVolume gets this as its sector writer, with the open file as ctx; a failed seek or a
// short write gives -1.
int WriteFile(void* ctx, uint32_t lba, uint32_t count, const void* buffer) {
  FILE* f = static_cast<FILE*>(ctx);
  if (fseek(f, long(lba) * 512, SEEK_SET)) return -1;
  return fwrite(buffer, 512, count, f) == count ? 0 : -1;
}

// The text screen (VGA memory through the monitor).
std::string Screen(peers::Qemu& q) {
  std::istringstream in(q.monitor("xp /2000hx 0xb8000"));
  std::string text, tok;
  // Each cell is a 16-bit word with the character in its low byte: 0x0754 gives 54h, "T". The
  // monitor's address labels fail the six-character test and drop out.
  while (in >> tok)
    if (tok.size() == 6 && tok.rfind("0x", 0) == 0) text += char(std::stoi(tok.substr(2), nullptr, 16) & 0xFF);
  return text;
}

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// The guest boots in its own time, so the screen is polled up to 100 times with 100 ms between
// looks, about ten seconds plus the monitor's replies.
bool ShowsTimes(peers::Qemu& q, const std::string& what, size_t times) {
  for (int i = 0; i < 100; ++i) {
    if (Count(Screen(q), what) >= times) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace

TEST(BootStubQemu, FloppyShowsItsTextAndBootsAgainOnAKey) {
  peers::TempDir dir("kvformat");
  std::string img = (dir.path() / "a.img").string();
  FILE* f = fopen(img.c_str(), "w+b");
  ASSERT_TRUE(f);
  ASSERT_EQ(ftruncate(fileno(f), 2880 * 512), 0);
  kv::FatLayout l;
  ASSERT_EQ(kv::ChooseFatLayout(0x01, 2880, &l), kv::FORMAT_OK);
  kv::FatFormatTarget t{0, 0, 18, 2, 1};
  ASSERT_EQ(kv::WriteFatVolume(&l, &t, WriteFile, f, nullptr), 0);
  // Closing flushes the buffered sectors; QEMU must not open the image before that.
  fclose(f);

  peers::QemuOptions opt;
  peers::QemuDrive d;
  d.image = img;
  d.kind = peers::QemuDrive::Floppy;
  opt.drives.push_back(d);
  opt.boot = 'a';
  peers::Qemu q(opt);
  const std::string text = "The disk is Non-System disk !";
  ASSERT_TRUE(ShowsTimes(q, text, 1)) << Screen(q);
  // Exactly one copy before the key, so that a second one can only come from the new boot.
  EXPECT_EQ(Count(Screen(q), text), 1u);
  q.sendkey("spc");
  // Both copies must be on the screen at once, the old text included.
  EXPECT_TRUE(ShowsTimes(q, text, 2)) << Screen(q);
  q.finish(1s);
}
