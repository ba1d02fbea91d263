// WRAPCHK.COM: the DOS and BIOS wrappers against a DOS, each answer on a
// line of its own (see wrapcheck_test.cpp for what they must be).
#include <rt/bios.h>
#include <rt/dos.h>
#include <rt/print.h>
#include <rt/start.h>

namespace {

void files() {
  using namespace rt::dos;
  uint16_t h = 0, n = 0;
  uint32_t pos = 0;
  rt::printf("create %u\n", create("T.TXT", 0, h));
  // The count goes out in a second printf: within one call the order of evaluating arguments is
  // unspecified, so n might be read before write has set it.
  rt::printf("write %u", write(h, "hello, file\r\n", 13, n));
  rt::printf(" %u\n", n);
  rt::printf("seek end %u", seek(h, 0, kSeekEnd, pos));
  rt::printf(" %lu\n", (unsigned long)pos);
  // Six bytes back from the end of 13 is position 7, the start of "file\r\n". The read below
  // therefore returns 6 bytes, of which %.4s prints "file".
  rt::printf("seek back %u", seek(h, -6, kSeekEnd, pos));
  rt::printf(" %lu\n", (unsigned long)pos);
  // Zeroed, and read with one byte less than its size, so the text stays terminated.
  char buf[32] = {};
  rt::printf("read %u", read(h, buf, sizeof buf - 1, n));
  rt::printf(" %u [%.4s]\n", n, buf);
  uint16_t info = 0;
  rt::printf("ioctl file %u", ioctl_info(h, info));
  // Bit 7 of the device information word is set for a character device and clear for a disk file.
  rt::printf(" device=%d\n", (info & 0x80) != 0);
  // The first result is stored so that the two closes happen in a fixed order; the second must
  // fail, as the handle is already closed.
  Err first = close(h);
  rt::printf("close %u %d\n", first, close(h) != 0);

  // A write from far memory, read back whole.
  uint16_t seg = 0;
  // One paragraph is 16 bytes, enough for the 9 written from it.
  alloc(1, seg);
  rt::far_copy_out(rt::FarPtr(seg, 0), "far bytes", 9);
  create("F.TXT", 0, h);
  rt::printf("write_far %u", write_far(h, rt::FarPtr(seg, 0), 9, n));
  rt::printf(" %u\n", n);
  close(h);
  free(seg);
  rt::printf("open %u", open("F.TXT", kRead, h));
  rt::printf(" read %u", read(h, buf, sizeof buf - 1, n));
  rt::printf(" %u [%.9s]\n", n, buf);
  close(h);

  rt::printf("open missing %u\n", open("NOPE.TXT", kRead, h));
  // Removing the file twice must give 0 and then 2, file not found; the variable fixes the order.
  Err removed = remove("T.TXT");
  rt::printf("remove %u %u\n", removed, remove("T.TXT"));
  rt::printf("ioctl stdout %u", ioctl_info(kStdout, info));
  rt::printf(" device=%d\n", (info & 0x80) != 0);
}

void memory() {
  using namespace rt::dos;
  uint16_t seg = 0, largest = 0;
  // 0xFFFF paragraphs is almost 1 MB, more than DOS can give, so the call must fail and report the
  // largest free block instead. That has to exceed 0x1000 paragraphs, or 64 KB.
  Err e = alloc(0xFFFF, seg, &largest);
  rt::printf("alloc all %u %d\n", e, largest > 0x1000);
  rt::printf("alloc %u", alloc(16, seg));
  rt::printf(" resize %u", resize(seg, 32));
  uint16_t max = 0;
  e = resize(seg, 0xFFFF, &max);
  // The block already holds 32 paragraphs, so the reported maximum cannot be smaller.
  rt::printf(" resize all %u %d", e, max >= 32);
  rt::printf(" free %u\n", free(seg));
}

void process() {
  using namespace rt::dos;
  Version v = version();
  rt::printf("version %u.%u\n", v.major, v.minor);
  rt::printf("psp %d\n", psp() == _rt_psp);
  rt::FarPtr lol = list_of_lists();
  rt::printf("lol %d\n", !lol.is_null());
  // The old vector is put back before the function ends, because 1234:5678 holds no handler.
  // Interrupt 65h is not raised in between.
  rt::FarPtr old = get_vector(0x65);
  rt::FarPtr mine(0x1234, 0x5678);
  set_vector(0x65, mine);
  rt::printf("vector %d", get_vector(0x65) == mine);
  set_vector(0x65, old);
  rt::printf(" %d\n", get_vector(0x65) == old);
}

void bios() {
  rt::bios::VideoMode m = rt::bios::get_video_mode();
  rt::printf("video %u %u %u\n", m.mode, m.columns, m.page);
  uint32_t t1 = rt::bios::ticks();
  uint32_t t2 = rt::bios::bda_ticks();
  // The BIOS call comes first, so the count read from memory may be equal or slightly later; 18
  // ticks are about one second.
  rt::printf("ticks %d\n", t2 >= t1 && t2 - t1 < 18);
  rt::bios::Geometry g{};
  // Drive numbers from 80h up are hard disks, so 85h is the sixth one, which is expected to be
  // absent.
  rt::printf("no disk %d\n", rt::bios::disk_geometry(0x85, g) != 0);
  // Teletype output goes to the screen through the BIOS and not to DOS standard output, so it is
  // looked for on the screen and not in the captured text.
  for (const char* p = "BIOS!"; *p; ++p) rt::bios::teletype(*p);
  rt::bios::teletype('\r');
  rt::bios::teletype('\n');
}

}  // namespace

// The order of the calls is part of the expected output: files and memory come before the version
// line, the rest after it.
extern "C" int dos_main(char*) {
  files();
  memory();
  process();
  bios();
  return 0;
}
