// Disk image files and the geometries the BIOS gives them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vpc/disk.h"

namespace vpc {

namespace {

// Works out CHS geometries from sizes, and opens image files to move whole 512-byte sectors in and
// out of them. The constructor checks the path and settles the sector count, from the file's
// length or from the caller; read and write then turn a sector number into a byte offset and loop
// until the request is complete. Failures surface as DiskError. Text built from errno has to be
// made before another system call can change it.
std::string sys_error(const std::string& path, const char* what) {
  return "disk image '" + path + "': " + what + ": " + std::strerror(errno);
}

}  // namespace

Geometry default_geometry(uint64_t sectors) {
  // The drive's own geometry: 16 heads, 63 sectors, as many cylinders as fit.
  uint64_t cyl = sectors / (16 * 63);
  // The floor of 2 means a tiny image gets a geometry larger than itself, so callers still have to
  // check sector numbers against the real total.
  if (cyl < 2) cyl = 2;
  if (cyl > 16383) cyl = 16383;
  if (cyl <= 1024) return {uint32_t(cyl), 16, 63};
  // Translated for the CHS calls: more heads, at most 1024 cylinders.
  if (sectors > uint64_t(1024) * 255 * 63) return {1024, 255, 63};
  uint32_t q = uint32_t(sectors / 63);
  uint32_t h = q / 1024;
  // h is the head count needed to stay within 1024 cylinders, rounded up here to a usual
  // translation step. For 4194304 sectors q is 66576 and h is 65, so 128 heads and 520 cylinders
  // result.
  uint32_t heads = h > 128 ? 255 : h > 64 ? 128 : h > 32 ? 64 : h > 16 ? 32 : 16;
  uint32_t c = q / heads;
  // h was rounded down, so c can pass the limit: 1033200 sectors give q 16400, h 16 and c 1025,
  // which is cut to 1024.
  return {c > 1024 ? 1024 : c, heads, 63};
}

std::optional<Geometry> floppy_geometry(uint64_t bytes) {
  switch (bytes) {
    case 163840: return Geometry{40, 1, 8};
    case 184320: return Geometry{40, 1, 9};
    case 327680: return Geometry{40, 2, 8};
    case 368640: return Geometry{40, 2, 9};
    case 737280: return Geometry{80, 2, 9};
    case 1228800: return Geometry{80, 2, 15};
    case 1474560: return Geometry{80, 2, 18};
    case 2949120: return Geometry{80, 2, 36};
    default: return std::nullopt;
  }
}

DiskImage::DiskImage(const std::string& path, bool read_only, uint64_t sectors)
    : path_(path), read_only_(read_only) {
  if (path.empty()) throw DiskError("disk image: no file name given");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw DiskError(sys_error(path, "cannot open"));
  if (!S_ISREG(st.st_mode)) throw DiskError("disk image '" + path + "': not a regular file");
  fd_ = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd_ < 0) {
    if (!read_only && (errno == EACCES || errno == EROFS) && ::access(path.c_str(), R_OK) == 0)
      throw DiskError(sys_error(path, "cannot open for writing") + " (attach it read-only)");
    throw DiskError(sys_error(path, "cannot open"));
  }
  if (::fstat(fd_, &st) != 0) {
    // The message is built before close, which may overwrite errno.
    std::string msg = sys_error(path, "cannot read its size");
    ::close(fd_);
    throw DiskError(msg);
  }
  // A constructor that throws does not get its destructor run, so the descriptor must be closed
  // here.
  auto fail = [&](const std::string& msg) {
    ::close(fd_);
    fd_ = -1;
    throw DiskError("disk image '" + path + "': " + msg);
  };
  uint64_t size = uint64_t(st.st_size);
  if (sectors == 0) {
    if (size == 0) fail("the file is empty");
    if (size % 512 != 0)
      fail(std::to_string(size) + " bytes is not a whole number of 512-byte sectors");
    sectors_ = size / 512;
  } else {
    if (sectors > (uint64_t(1) << 48)) fail("size of " + std::to_string(sectors) + " sectors is too large");
    // A caller's count may exceed the file's length: the missing tail reads as zeros, and a write
    // there makes the file grow.
    sectors_ = sectors;
  }
}

DiskImage::~DiskImage() {
  if (fd_ >= 0) ::close(fd_);
}

void DiskImage::read(uint64_t lba, uint32_t count, void* dst) const {
  auto* p = static_cast<uint8_t*>(dst);
  size_t want = size_t(count) * 512;
  off_t off = off_t(lba * 512);
  while (want > 0) {
    ssize_t n = ::pread(fd_, p, want, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw DiskError(sys_error(path_, "read failed"));
    }
    if (n == 0) {  // past the file's end: a sparse disk reads as zeros
      std::memset(p, 0, want);
      return;
    }
    p += n;
    want -= size_t(n);
    off += n;
  }
}

void DiskImage::write(uint64_t lba, uint32_t count, const void* src) {
  if (read_only_) throw DiskError("disk image '" + path_ + "': attached read-only");
  auto* p = static_cast<const uint8_t*>(src);
  size_t want = size_t(count) * 512;
  off_t off = off_t(lba * 512);
  // pwrite may take fewer bytes than asked, so the loop advances by what was taken. Sectors
  // written before a failure stay written.
  while (want > 0) {
    ssize_t n = ::pwrite(fd_, p, want, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw DiskError(sys_error(path_, "write failed"));
    }
    p += n;
    want -= size_t(n);
    off += n;
  }
}

}  // namespace vpc
