// CDROMDRV.SYS: a test-only CD-ROM device driver that serves disc image
// files (2,048-byte sectors, as genisoimage writes them) from DOS files.
//
//   DEVICE=CDROMDRV.SYS [/D:name] [/N:units] image...
//
// /D: the device name (default QOLV-CDN); /N: the number of units (default:
// one per image); unit u serves image u at the start. Images beyond the
// units stand by for disc swaps.
//
// Requests: INIT; OPEN and CLOSE (done); IOCTL INPUT with control code 0
// (the far address of the device header in bytes 1-4) and 9 (media
// changed: 1 not changed, FFh changed once after a swap); READ LONG in HSG
// addressing, cooked 2,048-byte sectors (a sector outside the image:
// 8108h sector not found); anything else 8103h unknown command.
//
// The tests steer the driver through the control block `ctl` (found by its
// signature): disc swaps, forced media-changed answers and statuses, and
// sectors that fail with a read fault. It also counts what it was asked.
//
// Images are read with INT 21h on handles opened at INIT, with DOS's own
// PSP (the one current at INIT) made current around each access, so that
// the handles are found whatever program is running.
#include <common/devhdr.h>
#include <rt/cmdline.h>
#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/regs.h>
#include <rt/start.h>

extern "C" uint8_t cd_header[22];

namespace {

constexpr unsigned kMaxImages = 8;

struct __attribute__((packed)) Control {
  char sig[8];                  // "CDDRVCTL"
  uint8_t units;
  uint8_t images;
  uint8_t image[kMaxImages];    // per unit: the image it serves
  uint8_t changed[kMaxImages];  // per unit: next media-changed answer
  uint8_t force;                // 1: answer force_answer with force_status to every media-changed request
  uint8_t force_answer;
  uint16_t force_status;
  uint32_t bad_first, bad_count;  // READ LONG of these sectors fails (810Bh read fault)
  uint32_t reads, sectors, ioctls, media_checks;
  uint32_t image_sectors[kMaxImages];
  uint16_t handle[kMaxImages];
};

Control ctl = {{'C', 'D', 'D', 'R', 'V', 'C', 'T', 'L'}, 0, 0, {}, {}, 0, 0, 0x0100, 0, 0, 0, 0, 0, 0, {}, {}};
uint16_t dos_psp;

uint16_t error(uint8_t code) { return uint16_t(common::DEV_STATUS_ERROR | code); }

// Runs an image access with DOS's PSP current.
struct DosPsp {
  uint16_t saved;
  DosPsp() {
    rt::Regs r;
    r.ah = 0x51;
    rt::intr<0x21>(r);
    saved = r.bx;
    set(dos_psp);
  }
  ~DosPsp() { set(saved); }
  static void set(uint16_t psp) {
    rt::Regs r;
    r.ah = 0x50;
    r.bx = psp;
    rt::intr<0x21>(r);
  }
};

uint16_t read_long(const common::ReadLongRequest& q) {
  ++ctl.reads;
  ctl.sectors += q.SectorCount;
  if (q.Header.Unit >= ctl.units) return error(0x01);  // unknown unit
  if (q.AddressingMode != 0 || q.ReadMode != 0) return error(common::DEV_ERR_UNKNOWN_COMMAND);
  uint8_t img = ctl.image[q.Header.Unit];
  rt::FarPtr dst(q.Transfer.seg, q.Transfer.off);
  DosPsp psp;
  for (uint16_t i = 0; i < q.SectorCount; ++i) {
    uint32_t s = q.StartSector + i;
    if (s >= ctl.image_sectors[img]) return error(0x08);  // sector not found
    if (s - ctl.bad_first < ctl.bad_count) return error(0x0B);
    uint32_t pos;
    uint16_t got;
    rt::FarPtr to = dst.add_linear(uint32_t(i) * common::CD_COOKED_SECTOR_SIZE);
    if (rt::dos::seek(ctl.handle[img], int32_t(s * common::CD_COOKED_SECTOR_SIZE), rt::dos::kSeekSet, pos) ||
        rt::dos::read_far(ctl.handle[img], to, common::CD_COOKED_SECTOR_SIZE, got) ||
        got != common::CD_COOKED_SECTOR_SIZE)
      return error(0x0B);
  }
  return 0;
}

uint16_t ioctl_input(const common::IoctlInputRequest& q) {
  ++ctl.ioctls;
  rt::FarPtr blk(q.Transfer.seg, q.Transfer.off);
  switch (rt::far_read8(blk)) {
    case 0:  // the device header's address
      rt::far_write32(blk + 1, uint32_t(rt::code_seg()) << 16);
      return 0;
    case common::CD_IOCTL_MEDIA_CHANGED: {
      ++ctl.media_checks;
      if (q.Header.Unit >= ctl.units) return error(0x01);
      if (ctl.force) {
        rt::far_write8(blk + 1, ctl.force_answer);
        return uint16_t(ctl.force_status & ~common::DEV_STATUS_DONE);
      }
      rt::far_write8(blk + 1, ctl.changed[q.Header.Unit]);
      ctl.changed[q.Header.Unit] = common::CD_MEDIA_NOT_CHANGED;
      return 0;
    }
    default:
      return error(common::DEV_ERR_UNKNOWN_COMMAND);
  }
}

}  // namespace

extern "C" uint16_t dev_request(uint32_t req) {
  rt::FarPtr p(uint16_t(req >> 16), uint16_t(req));
  common::RequestHeader h;
  rt::far_copy_in(&h, p, sizeof h);
  switch (h.Command) {
    case common::DEV_CMD_OPEN:
    case common::DEV_CMD_CLOSE:
      return 0;
    case common::DEV_CMD_IOCTL_INPUT: {
      common::IoctlInputRequest q;
      rt::far_copy_in(&q, p, sizeof q);
      return ioctl_input(q);
    }
    case common::DEV_CMD_READ_LONG: {
      common::ReadLongRequest q;
      rt::far_copy_in(&q, p, sizeof q);
      return read_long(q);
    }
    default:
      return error(common::DEV_ERR_UNKNOWN_COMMAND);
  }
}

namespace {

RT_INIT_DATA char line[128];

RT_INIT uint16_t fail(const char* why) {
  rt::dos::print_dollar(why);
  for (uint8_t i = 0; i < ctl.images; ++i) rt::dos::close(ctl.handle[i]);
  return error(common::DEV_ERR_GENERAL_FAILURE);
}

}  // namespace

extern "C" RT_INIT uint16_t dev_init(uint32_t req) {
  rt::FarPtr p(uint16_t(req >> 16), uint16_t(req));
  common::InitRequest q;
  rt::far_copy_in(&q, p, sizeof q);
  rt::FarPtr cmd(q.CmdLine.seg, q.CmdLine.off);
  unsigned n = 0;
  for (; n + 1 < sizeof line; ++n) {
    char c = char(rt::far_read8(cmd + uint16_t(n)));
    if (c == 0 || c == '\r' || c == '\n') break;
    line[n] = c;
  }
  line[n] = 0;
  char* argv[16];
  int argc = rt::split_args(line, argv, 16);
  if (argc > 16) return fail("CDROMDRV: too many arguments\r\n$");
  rt::Regs r;
  r.ah = 0x51;
  rt::intr<0x21>(r);
  dos_psp = r.bx;
  int units = -1;
  for (int i = 1; i < argc; ++i) {
    char* a = argv[i];
    if ((a[0] == '/' || a[0] == '-') && (a[1] == 'D' || a[1] == 'd') && a[2] == ':') {
      char name[9] = {};
      for (unsigned k = 0; k < 8 && a[3 + k]; ++k) name[k] = a[3 + k];
      common::SetDeviceName(*reinterpret_cast<common::DeviceHeader*>(cd_header), name);
    } else if ((a[0] == '/' || a[0] == '-') && (a[1] == 'N' || a[1] == 'n') && a[2] == ':') {
      units = a[3] - '0';
    } else {
      if (ctl.images >= kMaxImages) return fail("CDROMDRV: too many images\r\n$");
      uint16_t h;
      if (rt::dos::open(a, rt::dos::kRead, h)) return fail("CDROMDRV: cannot open an image\r\n$");
      uint32_t end;
      rt::dos::seek(h, 0, rt::dos::kSeekEnd, end);
      ctl.handle[ctl.images] = h;
      ctl.image_sectors[ctl.images] = end / common::CD_COOKED_SECTOR_SIZE;
      ++ctl.images;
    }
  }
  if (ctl.images == 0) return fail("CDROMDRV: no image\r\n$");
  if (units < 0 || units > ctl.images) units = ctl.images;
  ctl.units = uint8_t(units);
  for (uint8_t u = 0; u < ctl.units; ++u) {
    ctl.image[u] = u;
    ctl.changed[u] = common::CD_MEDIA_NOT_CHANGED;
  }
  cd_header[0x15] = ctl.units;
  return 0;
}
