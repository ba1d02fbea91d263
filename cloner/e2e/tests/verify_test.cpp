// The verifier itself, on the host: a receiver disk made by copying the
// sender's partition over a pattern disk passes, and each kind of damage a
// faulty clone could leave is caught by the check meant for it.
#include <fcntl.h>
#include <unistd.h>

#include "e2e.h"

namespace e2e {
namespace {

void Poke(const std::string& path, uint64_t offset, uint8_t v) {
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, &v, 1, off_t(offset)), 1);
  close(fd);
}

TEST_F(CloneTest, VerifierCatchesEachKindOfDamage) {
  const SenderDisk& s = sender(Layout::kSmall);
  ASSERT_FALSE(s.path.empty());
  const Partition& p = s.parts[0];
  const std::vector<Range> ranges = {{1, p.start + p.size + 1}};
  std::vector<uint8_t> part = ReadImage(s.path, 0, p.start + p.size);
  std::vector<uint8_t> boot = ReadImage(s.path, p.start, 1);
  uint64_t fat = p.start + (boot[14] | boot[15] << 8);

  struct Row {
    const char* damage;
    uint64_t offset;  // the byte changed on the receiver; UINT64_MAX: none
    const char* caught_by;
  } rows[] = {
      {"none", UINT64_MAX, nullptr},
      {"a byte inside the range", (p.start + 300) * 512 + 7, "inside the ranges differ"},
      {"a byte outside the range", (p.start + p.size + 10) * 512 + 3, "lost their pattern"},
      {"the partition's type in the table", 446 + 4, "sfdisk -d differs"},
      {"the FAT's media entry", fat * 512, "fsck.fat -n on partition 1 failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.damage);
    ReceiverImage rx{"receiver", dir() + "/rx.img", s.sectors, s.geometry};
    ASSERT_TRUE(MakePatternDisk(rx.path, rx.sectors));
    int fd = open(rx.path.c_str(), O_RDWR);
    ASSERT_EQ(pwrite(fd, part.data(), part.size(), 0), ssize_t(part.size()));
    close(fd);
    if (row.offset != UINT64_MAX) Poke(rx.path, row.offset, 0x5A);
    Findings f = VerifyReceiver(s, rx, ranges, Expect::kCopy, scratch());
    if (!row.caught_by) {
      ExpectOk(f);
      EXPECT_EQ(f.verified.size(), 5u) << f.text();
      continue;
    }
    EXPECT_FALSE(f.ok());
    EXPECT_NE(f.text().find(row.caught_by), std::string::npos) << f.text();
  }
}

}  // namespace
}  // namespace e2e
