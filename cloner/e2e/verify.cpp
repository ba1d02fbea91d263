/*
 * Compares a receiver's disk image with what it should hold, sector by sector in memory and
 * through sfdisk, fsck.fat and mcopy, and gathers the outcomes as lines of a Findings.
 * VerifyReceiver learns from the announced ranges which sectors must equal the sender's,
 * VerifyPartial learns it from the write log, and VerifyUntouched expects the pattern everywhere.
 * Most failed checks do not end the work, so one report can hold several failures. The images must
 * stay unchanged during a check, because sectors are judged from a copy in memory while the tools
 * read files.
 */
#include "verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace e2e {

// Moves the 0-based LBA up by one to meet the 1-based ranges. With {1, 127}, LBA 0 is sector 1 and
// inside, LBA 125 is sector 126 and the last one inside, and LBA 126 is sector 127 and outside. An
// empty list holds no sector, nor does a range whose start is not below its end.
bool InRanges(const std::vector<Range>& ranges, uint64_t lba) {
  for (const Range& r : ranges)
    if (lba + 1 >= r.start && lba + 1 < r.end) return true;
  return false;
}

std::string RangesText(const std::vector<Range>& ranges) {
  std::string s;
  for (const Range& r : ranges) {
    if (!s.empty()) s += ' ';
    s += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + ")";
  }
  return s;
}

std::string Findings::text() const {
  std::string s;
  for (const std::string& f : failures) s += "FAILED: " + f + "\n";
  for (const std::string& v : verified) s += "ok: " + v + "\n";
  return s;
}

// Appends f's lines behind the present ones, so a single failure in f makes ok() false for the
// whole.
void Findings::add(const Findings& f) {
  verified.insert(verified.end(), f.verified.begin(), f.verified.end());
  failures.insert(failures.end(), f.failures.begin(), f.failures.end());
}

// The result has count * 512 bytes whatever happens: a file that cannot be opened, or a read that
// fails, leaves zeros just as the end of the file does. Callers can therefore index it by sector
// without checking its size.
std::vector<uint8_t> ReadImage(const std::string& path, uint64_t lba, uint32_t count) {
  // Widened before the multiplication, since 8,388,608 sectors of 512 bytes would already wrap a
  // 32-bit product to 0.
  std::vector<uint8_t> v(size_t(count) * 512, 0);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return v;
  size_t done = 0;
  while (done < v.size()) {
    // pread may return fewer bytes than asked for, so each turn goes on from the bytes already
    // read.
    ssize_t n = pread(fd, v.data() + done, v.size() - done, off_t(lba * 512 + done));
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  return v;
}

namespace {

// One partition as sfdisk prints it: start and size in sectors, type as hex text without a prefix,
// kept as text to be compared with Hex().
struct TableLine {
  uint32_t start = 0, size = 0;
  std::string type;
};

// `sfdisk -d` with the image's path taken out, so that two disks compare.
std::string Dump(const std::string& image, int* status) {
  // Error output is merged in, so that a finding that quotes the dump also shows why sfdisk
  // failed.
  std::string out = Shell("sfdisk -d '" + image + "' 2>&1", status);
  std::string s;
  size_t at = 0;
  while ((at = out.find(image, at)) != std::string::npos) out.replace(at, image.size(), "DISK");
  return out;
}

// Keeps the lines that describe a partition, in table order. "start= 63, size= 1000, type=6" gives
// {63, 1000, "6"}; header lines do not match and are skipped, so the size of the result is the
// number of partitions listed.
std::vector<TableLine> Lines(const std::string& dump) {
  std::vector<TableLine> v;
  std::regex re(R"(start=\s*(\d+), size=\s*(\d+), type=([0-9a-fA-F]+))");
  std::istringstream in(dump);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, re)) v.push_back({uint32_t(std::stoul(m[1])), uint32_t(std::stoul(m[2])), m[3]});
  }
  return v;
}

void WriteFile(const std::string& path, const uint8_t* p, size_t n) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(p), std::streamsize(n));
}

// Lower case and no leading zero, the way sfdisk writes a type: 0x06 gives "6" and 0x0C gives "c".
// Two digits and the terminating zero fit in the buffer.
std::string Hex(uint8_t t) {
  char b[4];
  snprintf(b, sizeof b, "%x", t);
  return b;
}

// fsck.fat -n on the partition at start (size sectors) of the image, then
// every file of that partition copied out with mcopy and compared.
void CheckVolume(Findings& f, const std::string& label, const std::vector<uint8_t>& disk, uint32_t start,
                 uint32_t size, int number, const std::vector<HostFile>& files, const std::string& scratch,
                 const std::string& image_path) {
  std::string part = scratch + "/part" + std::to_string(number) + ".img";
  if (uint64_t(start + size) * 512 > disk.size()) {
    f.failures.push_back(label + ": partition " + std::to_string(number) + " passes the disk's end");
    return;
  }
  // fsck.fat gets the partition as a file of its own, so that the boot sector lies at offset 0.
  WriteFile(part, disk.data() + size_t(start) * 512, size_t(size) * 512);
  int st = 0;
  std::string out = Shell("fsck.fat -n '" + part + "'", &st);
  if (st != 0)
    f.failures.push_back(label + ": fsck.fat -n on partition " + std::to_string(number) + " failed:\n" + out);
  else
    f.verified.push_back(label + ": fsck.fat -n passes on partition " + std::to_string(number));
  Shell("rm -f '" + part + "'");
  unsigned same = 0, n = 0;
  for (const HostFile& h : files) {
    if (h.partition != number) continue;
    n++;
    std::string got = scratch + "/got.bin";
    // Removed first, so that mcopy does not meet the file left by the previous turn.
    Shell("rm -f '" + got + "'");
    // mcopy reads the partition within the whole image, at the byte offset behind "@@": a start of
    // 63 gives 32256. cmp runs only if the copy succeeded, so st covers both steps.
    std::string cmd = "mcopy -n -i '" + image_path + "@@" + std::to_string(uint64_t(start) * 512) + "' " + h.dos_path +
                      " '" + got + "' && cmp '" + got + "' '" + h.host_path + "'";
    out = Shell(cmd, &st);
    if (st != 0)
      f.failures.push_back(label + ": " + h.dos_path + " on partition " + std::to_string(number) +
                           " does not copy out equal:\n" + out);
    else
      same++;
  }
  // A partition for which no files are listed gets no line here, neither passed nor failed.
  if (n && same == n)
    f.verified.push_back(label + ": " + std::to_string(n) + " files copied out of partition " + std::to_string(number) +
                         " with mcopy equal the originals");
}

}  // namespace

// A clean kCopy run with one FAT partition that has files gives five passed lines: inside,
// outside, table, fsck.fat and files.
Findings VerifyReceiver(const SenderDisk& s, const ReceiverImage& rx, const std::vector<Range>& ranges, Expect mode,
                        const std::string& scratch) {
  Findings f;
  const std::string& L = rx.label;
  std::vector<uint8_t> src = ReadImage(s.path, 0, s.sectors);
  std::vector<uint8_t> dst = ReadImage(rx.path, 0, uint32_t(rx.sectors));
  if (ranges.empty()) {
    f.failures.push_back(L + ": no copy ranges were announced");
    return f;
  }
  std::vector<Range> copied = ranges;
  // Later ranges are not copied in a re-fit, so their sectors must still hold the pattern and
  // count as outside. The early return above ensures that there is a first range to keep.
  if (mode == Expect::kRefit) copied.resize(1);

  // The sectors the re-fit may change: the MBR and the first partition's
  // boot sector, FSInfo and their FAT32 backups.
  std::vector<uint64_t> refit;
  const Partition* p1 = s.parts.empty() ? nullptr : &s.parts.front();
  // For a partition that starts at 63 these are LBAs 0, 63, 64, 69 and 70.
  if (mode == Expect::kRefit && p1) refit = {0, p1->start, p1->start + 1u, p1->start + 6u, p1->start + 7u};
  auto refitted = [&](uint64_t lba) {
    for (uint64_t r : refit)
      if (r == lba) return true;
    return false;
  };

  uint64_t inside = 0, outside = 0, bad_in = 0, bad_out = 0;
  std::string first_in, first_out;
  uint8_t pat[512];
  for (uint64_t lba = 0; lba < rx.sectors; lba++) {
    const uint8_t* d = &dst[lba * 512];
    if (InRanges(copied, lba)) {
      inside++;
      // Counted as inside but not compared; what the re-fit put there is judged further down by
      // sfdisk, the geometry check and fsck.fat.
      if (refitted(lba)) continue;
      static const uint8_t zero[512] = {};
      // A range may reach past the sender's last sector; zeros are expected there.
      const uint8_t* want = lba < s.sectors ? &src[lba * 512] : zero;
      // The counter moves only on a mismatch, and its old value 0 marks the first one, whose LBA
      // is kept.
      if (std::memcmp(d, want, 512) != 0 && bad_in++ == 0) first_in = std::to_string(lba);
    } else {
      outside++;
      PatternSector(lba, pat);
      if (std::memcmp(d, pat, 512) != 0 && bad_out++ == 0) first_out = std::to_string(lba);
    }
  }
  if (bad_in)
    f.failures.push_back(L + ": " + std::to_string(bad_in) + " sectors inside the ranges differ from the sender's (first LBA " +
                         first_in + ")");
  else
    f.verified.push_back(L + ": all " + std::to_string(inside) + " sectors inside the ranges " + RangesText(copied) +
                         " equal the sender's" + (refit.empty() ? "" : " (MBR and boot sectors re-fitted)"));
  if (bad_out)
    f.failures.push_back(L + ": " + std::to_string(bad_out) + " sectors outside the ranges lost their pattern (first LBA " +
                         first_out + ")");
  else
    f.verified.push_back(L + ": all " + std::to_string(outside) + " sectors outside the ranges keep the pattern");

  int st = 0;
  std::string want = Dump(s.path, &st);
  std::string got = Dump(rx.path, &st);
  std::vector<TableLine> lines = Lines(got);
  if (mode == Expect::kCopy) {
    if (st != 0 || got != want)
      f.failures.push_back(L + ": sfdisk -d differs from the sender's:\n" + got + "--- sender:\n" + want);
    else
      f.verified.push_back(L + ": sfdisk -d agrees with the sender's table (" + std::to_string(lines.size()) +
                           " partitions)");
    for (const Partition& p : s.parts)
      if (p.fat) CheckVolume(f, L, dst, p.start, p.size, p.number, s.files, scratch, rx.path);
  } else {
    int vst = 0;
    std::string verify = Shell("sfdisk -V '" + rx.path + "'", &vst);
    // The order matters: lines[0] and p1 are used only once the count is known to be 1 and p1 is
    // not null. The size may exceed the sender's, as long as the partition ends on the disk.
    bool fits = st == 0 && vst == 0 && lines.size() == 1 && p1 && lines[0].start == p1->start &&
                lines[0].type == Hex(p1->type) && lines[0].size >= p1->size &&
                uint64_t(lines[0].start) + lines[0].size <= rx.sectors;
    if (!fits)
      f.failures.push_back(L + ": the re-fitted table is not the first partition alone, at its start:\n" + got + verify);
    else
      f.verified.push_back(L + ": sfdisk -d and -V accept the re-fitted table: partition 1 alone, start " +
                           std::to_string(lines[0].start) + ", " + std::to_string(lines[0].size) + " sectors");
    if (fits) {
      // The boot sector learnt the receiver's geometry.
      const uint8_t* b = &dst[size_t(p1->start) * 512];
      // Both are 16-bit little-endian fields of the FAT boot sector: bytes 20h 00h at offset 26
      // mean 32 heads.
      unsigned spt = b[24] | b[25] << 8, heads = b[26] | b[27] << 8;
      if (spt != rx.geometry.sectors || heads != rx.geometry.heads)
        f.failures.push_back(L + ": the boot sector says " + std::to_string(heads) + " heads, " + std::to_string(spt) +
                             " sectors per track");
      else
        f.verified.push_back(L + ": the boot sector holds the receiver's " + std::to_string(heads) + " heads");
      CheckVolume(f, L, dst, lines[0].start, lines[0].size, 1, s.files, scratch, rx.path);
    }
  }
  return f;
}

Findings VerifyPartial(const SenderDisk& s, const ReceiverImage& rx, const std::vector<vpc::WriteRecord>& writes) {
  Findings f;
  std::vector<uint8_t> src = ReadImage(s.path, 0, s.sectors);
  std::vector<uint8_t> dst = ReadImage(rx.path, 0, uint32_t(rx.sectors));
  std::vector<bool> written(rx.sectors, false);
  uint64_t n = 0;
  // Marks the sectors each record covers: LBA 0 with 126 written marks 0 to 125. A sector written
  // twice counts once in n, and the bound keeps the index within the disk.
  for (const vpc::WriteRecord& w : writes)
    for (uint64_t i = 0; i < w.written && w.lba + i < rx.sectors; i++)
      if (!written[w.lba + i]) written[w.lba + i] = true, n++;
  uint64_t bad_in = 0, bad_out = 0;
  uint8_t pat[512];
  for (uint64_t lba = 0; lba < rx.sectors; lba++) {
    const uint8_t* d = &dst[lba * 512];
    if (written[lba]) {
      // A written sector past the sender's end has nothing to equal, so it counts as bad.
      if (lba >= s.sectors || std::memcmp(d, &src[lba * 512], 512) != 0) bad_in++;
    } else {
      PatternSector(lba, pat);
      if (std::memcmp(d, pat, 512) != 0) bad_out++;
    }
  }
  if (bad_in)
    f.failures.push_back(rx.label + ": " + std::to_string(bad_in) + " written sectors differ from the sender's");
  else
    f.verified.push_back(rx.label + ": the " + std::to_string(n) + " sectors it wrote before leaving equal the sender's");
  if (bad_out)
    f.failures.push_back(rx.label + ": " + std::to_string(bad_out) + " sectors it never wrote lost their pattern");
  else
    f.verified.push_back(rx.label + ": every other sector keeps the pattern");
  return f;
}

Findings VerifyUntouched(const ReceiverImage& rx) {
  Findings f;
  std::vector<uint8_t> dst = ReadImage(rx.path, 0, uint32_t(rx.sectors));
  uint8_t pat[512];
  uint64_t bad = 0, first = 0;
  for (uint64_t lba = 0; lba < rx.sectors; lba++) {
    PatternSector(lba, pat);
    if (std::memcmp(&dst[lba * 512], pat, 512) != 0 && bad++ == 0) first = lba;
  }
  if (bad)
    f.failures.push_back(rx.label + ": " + std::to_string(bad) + " sectors changed (first LBA " + std::to_string(first) + ")");
  else
    f.verified.push_back(rx.label + ": every sector keeps the pattern");
  return f;
}

}  // namespace e2e
