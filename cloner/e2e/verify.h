// Judging a receiver's disk after a clone, with tools no one here wrote
// where they exist: every sector inside the sender's copy ranges equals the
// sender's, every sector outside them still holds the pattern, `sfdisk -d`
// agrees with the sender's table, `fsck.fat -n` passes on every FAT
// partition, and the files copied out with mcopy equal the originals.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "disks.h"

namespace e2e {

// One copy range: 1-based sector numbers, end exclusive, as the sender
// announces them in its agreement.
struct Range {
  uint32_t start, end;
  bool operator==(const Range&) const = default;
};
bool InRanges(const std::vector<Range>& ranges, uint64_t lba);
std::string RangesText(const std::vector<Range>& ranges);  // "[1,2177) [71681,75209)"

// What a check found: one line per check that passed, one per failure.
struct Findings {
  std::vector<std::string> verified;
  std::vector<std::string> failures;
  bool ok() const { return failures.empty(); }
  std::string text() const;  // failures first, then what passed
  void add(const Findings& f);
};

enum class Expect {
  kCopy,   // the same geometry: every range copied as it is
  kRefit,  // another head count: only the first range, then the table re-fitted
};

struct ReceiverImage {
  std::string label;  // "receiver 2"
  std::string path;
  uint64_t sectors = 0;
  vpc::Geometry geometry;
};

// Checks a receiver's disk against the sender's. scratch is a folder for
// the partitions and files taken out.
Findings VerifyReceiver(const SenderDisk& sender, const ReceiverImage& rx, const std::vector<Range>& ranges,
                        Expect mode, const std::string& scratch);
// Checks a receiver that left in the middle: the sectors its writes
// covered (from the disk's write log) equal the sender's, and every other
// sector still holds the pattern.
Findings VerifyPartial(const SenderDisk& sender, const ReceiverImage& rx, const std::vector<vpc::WriteRecord>& writes);
// Checks that a disk holds nothing but the pattern (a receiver that was
// refused, or a station that only saw bad frames).
Findings VerifyUntouched(const ReceiverImage& rx);

// The sectors of an image file (zeros past its end).
std::vector<uint8_t> ReadImage(const std::string& path, uint64_t lba, uint32_t count);

}  // namespace e2e
