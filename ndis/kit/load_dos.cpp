// The kit's device-driver frame and its one-time INIT: banner, adapter
// discovery and selection, instance device name, protocol manager and
// PROTOCOL.INI, adapter start, rings, registration and the configuration
// report. Everything that can fail is done before RegisterModule, so a
// Bind during registration finds a working adapter and a failure leaves
// nothing registered or hooked. IOCTL INPUT tells later instances which
// adapter this one drives.
#include <common/devhdr.h>
#include <common/ndis.h>
#include <common/protman.h>
#include <ndis/irq.h>
#include <ndis/maclinks.h>
#include <ndis/pcicfg.h>
#include <ndis/pm.h>
#include <ndis/stack.h>
#include <rt/config.h>
#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/io.h>
#include <rt/print.h>
#include <rt/regs.h>
#include <rt/start.h>

#include "kit/chip.h"
#include "kit/kit.h"
#include "kit/load.h"
#include "kit/port.h"

extern "C" {
extern common::DeviceHeader kit_devhdr;
extern char kit_stack_area[];
void kit_sysreq();
void kit_genreq();
void kit_xmitchain();
void kit_xferdata();
void kit_rcvrelease();
void kit_indon();
void kit_indoff();
void kit_isr();
}

namespace kit {

namespace {

using common::FarAddr;

constexpr uint16_t kFailed = 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
constexpr uint16_t kIoctlAsk = 0x0800;  // the word a later instance sends
constexpr uint16_t kStackBytes = 4096;

RT_INIT void say(const char* s) { port::say(s); }

// The free adapters' table and the instance name (init-only).
ndis::pcicfg::FoundAdapterTable g_found RT_INIT_DATA;
char g_name[9] RT_INIT_DATA;

// Step 2: discovery and the instance name. Every loaded instance answers
// IOCTL INPUT with its I/O base; those adapters are in use.
RT_INIT const char* find_and_name(uint8_t& freeCount) {
  g.chipRevision = ndis::pcicfg::find_adapters(chip::kIds, chip::kIdCount, g_found);
  if (g_found.count == 0) return "Error: Could not find any lan card!\r\n";
  freeCount = uint8_t(g_found.count);
  const char* base = chip::kIdentity.name;
  uint8_t dollar = uint8_t(strlen(base));
  for (uint8_t i = 0; i < dollar; ++i) g_name[i] = base[i];
  g_name[dollar] = '$';
  g_name[dollar + 1] = 0;
  for (unsigned tries = 0; tries < 64; ++tries) {
    uint16_t h;
    if (rt::dos::open(g_name, 0xC2, h)) break;
    uint16_t word = kIoctlAsk, got = 0;
    // The buffer is one word: the request asks for that many bytes.
    if (rt::dos::ioctl_read(h, &word, sizeof word, got) == 0 && got >= sizeof word)
      for (uint16_t k = 0; k < g_found.count; ++k)
        if (!g_found.inUse[k] && g_found.ioBase[k] == word) {
          g_found.inUse[k] = 1;
          --freeCount;
        }
    rt::dos::close(h);
    if (!load::next_instance_name(g_name, dollar)) return "Error: Could not find any free lan card!\r\n";
  }
  if (freeCount == 0) return "Error: Could not find any free lan card!\r\n";
  return nullptr;
}

RT_INIT const char* get_protocol_manager_info() {
  uint16_t h;
  if (ndis::pm::open(h)) return "!! Cannot open PROTMAN$\r\n";
  common::RqBlk rq{};
  rq.Opcode = common::ProtmanOp::GetProtocolManagerInfo;
  uint16_t got = 0;
  const char* msg = nullptr;
  if (rt::dos::ioctl_read(h, &rq, sizeof rq, got))
    msg = "!! Fail to call IOCTL with PROTMAN$\r\n";
  else if (rq.Status)
    msg = "!! Fail to GetProtocolManagerInfo()\r\n";
  else if (rq.Word1 < 1)
    msg = "!! Your PROTMAN$ is too old\r\n";
  else
    msg = load::process_protocol_ini(rq.Pointer1, g_name);
  ndis::pm::close(h);
  return msg;
}

RT_INIT const char* select_adapter() {
  static char absent[80] RT_INIT_DATA;
  for (uint16_t k = 0; k < g_found.count; ++k) {
    if (g_found.inUse[k]) continue;
    if (load::g_settings.nodeGiven()) {
      uint8_t mac[6];
      chip::ReadStationAddress(g_found.ioBase[k], mac);
      bool same = true;
      for (int i = 0; i < 6; ++i) same = same && mac[i] == load::g_settings.nodeAddress[i];
      if (!same) continue;
    }
    uint16_t io = g_found.ioBase[k];
    if (chip::kClearLowIoByte) io &= 0xFF00;
    g.ioBase = g.ioctlIoBase = io;
    g.irq = g_found.irq[k] == 2 ? 9 : g_found.irq[k];
    common::SetDeviceName(kit_devhdr, g_name);
    return nullptr;
  }
  load::format_absent(absent, sizeof absent, load::g_settings.nodeAddress);
  return absent;
}

RT_INIT void fill_far_pointers() {
  ndis::link_mac_tables(t, {kit_sysreq, kit_genreq, kit_xmitchain, kit_xferdata, kit_rcvrelease, kit_indon, kit_indoff},
                        rt::code_seg());
  t.msc.MscVenAdaptDesc = port::far_of(chip::kIdentity.description);
  t.msc.MscInterrupt = g.irq;
  for (int i = 0; i < 6; ++i) t.msc.MscCurrStnAdr[i] = t.msc.MscPermStnAdr[i];
}

// Registration runs after the receive ring is laid out over the
// initialisation part, so it is resident code with its own small requests.
const char kPressKey[] = "\aPress any key to continue...\r\n";

void say_resident(const char* s) { port::say(s); }

void wait_key_resident() {
  rt::Regs r;
  r.ah = 0x07;
  rt::intr<0x21>(r);
  if (r.al == 0) {
    r.ah = 0x07;
    rt::intr<0x21>(r);
  }
}

bool register_module() {
  uint16_t h;
  if (rt::dos::open(ndis::pm::kDeviceName, 0xC2, h)) return false;
  common::RqBlk rq{};
  rq.Opcode = common::ProtmanOp::RegisterModule;
  rq.Pointer1 = port::far_of(&t.cc);
  uint16_t got = 0;
  bool ok = rt::dos::ioctl_read(h, &rq, sizeof rq, got) == 0 && rq.Status == 0;
  rt::dos::close(h);
  if (ok) return true;
  // A Bind during a registration that then failed may have hooked the line.
  if (g.hooked) ndis::irq::unhook(kit_adapter_hook, FarAddr::of(rt::code_seg(), uint16_t(reinterpret_cast<uintptr_t>(&kit_isr))));
  g.hooked = 0;
  return false;
}

RT_INIT void print_configuration() {
  char line[80];
  load::format_port_line(line, sizeof line, g.ioBase, g.irq, t.msc.MscPermStnAdr);
  say(line);
  load::format_speed_line(line, sizeof line, g.lineSpeed, g.duplex, chip::kSpeedField);
  say(line);
  if (!g.linkSeen) say("WARNING: The cable might be disconnected on the board.\r\n\n");
}

RT_INIT const char* prepare_rings() {
  // The receive ring goes over the initialisation part, past the image,
  // and must end inside our segment.
  if (uint32_t(uintptr_t(__break)) + chip::kReceiveAreaSize > 0x10000u) return "Error: The receive ring does not fit!\r\n";
  uint32_t end = (uint32_t(rt::code_seg()) << 4) + uint32_t(uintptr_t(__break)) + chip::kReceiveAreaSize;
  // (A DOS that passes no end of memory, 0, is taken at its word.)
  if (_rt_dev_memend && end > rt::FarPtr::from_u32(_rt_dev_memend).linear()) return "Error: Not enough memory for the receive ring!\r\n";
  if (!chip::BuildTransmitRing() || !chip::LockReceiveRing()) return "Unable to lock DMA region.\r\n";
  fill_far_pointers();
  return nullptr;
}

RT_INIT const char* driver_init() {
  reset(chip::kIdentity);
  load::reset_settings();
  say(chip::kBanner);
  uint8_t freeCount = 0;
  if (const char* m = find_and_name(freeCount)) return m;
  if (const char* m = get_protocol_manager_info()) return m;
  if (const char* m = select_adapter()) return m;
  if (!chip::StartAdapter()) return "";
  rt::Regs r;
  r.ah = 0x2A;
  rt::intr<0x21>(r);
  g.loadTime = load::date_to_seconds(r.cx, r.dh, r.dl);
  start_clock();
  if (const char* m = prepare_rings()) return m;
  print_configuration();
  return nullptr;
}

}  // namespace
}  // namespace kit

// INIT in two halves (entries.S: kit_dev_init): everything up to the
// rings in the initialisation part, then the resident half, which lays the
// receive ring out over the initialisation part, registers the module and
// moves the break address past the ring.
extern "C" RT_INIT uint16_t kit_driver_init() {
  if (const char* m = kit::driver_init()) {
    kit::port::unlock_areas();
    kit::say(m);
    kit::say(kit::kPressKey);
    kit::wait_key_resident();
    return kit::kFailed;
  }
  return 0;
}

extern "C" uint16_t kit_dev_finish(uint32_t req) {
  // The private stack, done with by INIT, is filled with its pattern so
  // that its use shows in a dump.
  ndis::stack::fill(kit_stack_area, kit::kStackBytes, "<Stack>");
  kit::chip::BuildReceiveRing();
  if (!kit::register_module()) {
    kit::port::unlock_areas();
    kit::say_resident(kit::kPressKey);
    kit::wait_key_resident();
    return kit::kFailed;
  }
  rt::FarPtr rq = rt::FarPtr::from_u32(req);
  uint32_t top = uint32_t(uintptr_t(__break)) + kit::chip::kReceiveAreaSize;
  common::FarAddr brk = common::BreakAddressFor(rt::code_seg(), top);
  rt::far_write32(rq + offsetof(common::InitRequest, BreakAddress), uint32_t(brk.seg) << 16 | brk.off);
  return 0;
}

// IOCTL INPUT: a later instance asks which adapter this one drives.
extern "C" uint16_t dev_request(uint32_t req) {
  rt::FarPtr rq = rt::FarPtr::from_u32(req);
  uint8_t cmd = rt::far_read8(rq + 2);
  if (cmd != common::DEV_CMD_IOCTL_INPUT) return 0x8000 | common::DEV_ERR_UNKNOWN_COMMAND;
  uint16_t count = rt::far_read16(rq + offsetof(common::IoctlInputRequest, Count));
  rt::FarPtr buf = rt::FarPtr::from_u32(rt::far_read32(rq + offsetof(common::IoctlInputRequest, Transfer)));
  if (count < 2 || rt::far_read16(buf) != kit::kIoctlAsk) return kit::kFailed;
  rt::far_write16(buf, kit::g.ioctlIoBase);
  return 0;
}
