// QCFG.COM: reads the qarnd$ section of PROTOCOL.INI from the protocol
// manager's image the way the driver does and prints the settings, with
// the numbered messages the keywords cause (texts from Rkm.msg beside the
// program, or built in). Exit code 0, 1 no protocol manager, 2 no section.
#include <common/protman.h>
#include <ndis/ini.h>
#include <ndis/pm.h>
#include <qarnd/ini_source.h>
#include <qarnd/keywords.h>
#include <qarnd/msg.h>
#include <rt/dos.h>
#include <rt/print.h>
#include <rt/start.h>

namespace {

char g_path[256];

bool f_open(void* self, const char* path) {
  return rt::dos::open(path, rt::dos::kRead, *static_cast<uint16_t*>(self)) == 0;
}
bool f_seek(void* self, uint32_t off) {
  uint32_t pos;
  return rt::dos::seek(*static_cast<uint16_t*>(self), int32_t(off), rt::dos::kSeekSet, pos) == 0;
}
int f_read(void* self, void* buf, unsigned n) {
  uint16_t got;
  if (rt::dos::read(*static_cast<uint16_t*>(self), buf, uint16_t(n), got) != 0) return -1;
  return got;
}
void f_close(void* self) { rt::dos::close(*static_cast<uint16_t*>(self)); }

uint16_t g_handle;
const qarnd::MsgFile g_file{&g_handle, f_open, f_seek, f_read, f_close};

void say(void*, unsigned n, const char* arg) {
  char buf[qarnd::kMsgBufSize];
  unsigned len = qarnd::msg_build(buf, n, arg, &g_file, g_path);
  uint16_t done;
  rt::dos::write(rt::dos::kStdout, buf, uint16_t(len), done);
}

}  // namespace

extern "C" int dos_main(char*) {
  qarnd::msg_path("C:\\QCFG.COM", g_path);
  uint16_t h;
  if (ndis::pm::open(h) != 0) {
    say(nullptr, 2, "");
    return 1;
  }
  common::FarAddr first;
  uint16_t version;
  uint16_t st = ndis::pm::get_info(h, first, version);
  ndis::pm::close(h);
  if (st != 0) {
    say(nullptr, 3, "");
    return 1;
  }
  unsigned matches = 0;
  common::FarAddr mod = ndis::ini_find_driver_section(first, "QARND$", &matches);
  if (mod.is_null()) {
    say(nullptr, 22, "");
    return 2;
  }
  if (matches > 1) say(nullptr, 23, "");
  qarnd::Config c;
  c.say = say;
  qarnd::cfg_process(c, qarnd::ini_keyword_source(&mod));
  const qarnd::Settings& s = c.s;
  rt::printf("fix=%u rx=%u tx=%u bus=%u dev=%u port=%c contype=%s link=%u mac=%s\n", s.fix, s.rx_bufs, s.tx_bufs,
             s.bus, s.dev, s.port, s.contype, s.link_search ? 1u : 0u, s.mac_type);
  if (s.have_netaddr)
    rt::printf("netaddr=%02X%02X%02X%02X%02X%02X\n", s.netaddr[0], s.netaddr[1], s.netaddr[2], s.netaddr[3],
               s.netaddr[4], s.netaddr[5]);
  return 0;
}
