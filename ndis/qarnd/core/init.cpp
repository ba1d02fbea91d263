// DriverInit: the load road, run once from the INIT request. It prepares
// the message path and the instance name, talks to the protocol manager,
// reads PROTOCOL.INI, starts the DLI and the adapter, registers the module,
// hooks the timer tick and hands DOS the break address. Everything here is
// initialisation code that DOS takes back after INIT.
#include <chip/chip.h>
#include <common/devhdr.h>
#include <common/ndis.h>
#include <common/protman.h>
#include <core/core.h>
#include <core/dli.h>
#include <ndis/ini.h>
#include <ndis/pm.h>
#include <ndis/stack.h>
#include <ndis/timer.h>
#include <qarnd/ini_source.h>
#include <qarnd/keywords.h>
#include <qarnd/msg.h>
#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/io.h>
#include <rt/regs.h>
#include <rt/start.h>
#include <upper/upper.h>

extern "C" {
extern uint8_t qarnd_init_begun;
extern char qarnd_entry_stack_area[];
uint16_t qarnd_call_on_stack(uint32_t arg, uint16_t (*fn)(uint32_t), void* top);
void qarnd_tick_isr();
}

namespace qarnd {

extern char* const g_msg_path;
extern uint8_t g_heap_area[oem::kHeapBytes];

namespace dli {
extern FarAddr g_old_dli_vector;
void install_glue();
}  // namespace dli

namespace {

using common::FarAddr;

constexpr uint16_t kFailed = 0x8000 | common::DEV_ERR_GENERAL_FAILURE;

// PUSH SP pushes the lowered SP before the 80286; flags bits 12-14 can be
// set only on a 386 or later (in real mode).
RT_INIT bool is_386() {
  uint16_t pushed, sp;
  asm volatile("movw %%sp, %1\n\tpushw %%sp\n\tpopw %0" : "=r"(pushed), "=r"(sp));
  if (pushed != sp) return false;
  uint16_t got;
  asm volatile(
      "pushfw\n\t"
      "pushfw\n\t"
      "popw %%ax\n\t"
      "orw $0x7000, %%ax\n\t"
      "pushw %%ax\n\t"
      "popfw\n\t"
      "pushfw\n\t"
      "popw %0\n\t"
      "popfw"
      : "=r"(got)
      :
      : "ax", "cc");
  return (got & 0x7000) != 0;
}

RT_INIT void detect_cpu386() { block_copy = is_386() ? copy_dwords : copy_words; }

RT_INIT void say(void*, unsigned n, const char* arg) { PrintMessage(n, arg); }

// The vector whose handler has "ZOMT_DLI" in the 8 bytes in front of it.
RT_INIT uint8_t find_dli_instance() {
  static const char sig[8] = {'Z', 'O', 'M', 'T', '_', 'D', 'L', 'I'};
  for (unsigned v = 0; v < 256; ++v) {
    rt::FarPtr h = rt::dos::get_vector(uint8_t(v));
    if (h.off < 8 || (h.seg == 0 && h.off == 0)) continue;
    char got[8];
    rt::far_copy_in(got, rt::FarPtr(h.seg, uint16_t(h.off - 8)), 8);
    if (memcmp(got, sig, 8) == 0) return uint8_t(v);
  }
  return 0;
}

RT_INIT FarAddr ours(const void* p) { return FarAddr::of(rt::data_seg(), uint16_t(uintptr_t(p))); }

// ProcessProtocolIni: this copy's section, NDISREVISION first, the banner,
// every keyword, the topology. Answers 0 or message 22.
RT_INIT unsigned process_protocol_ini(FarAddr first) {
  unsigned matches = 0;
  FarAddr sec = ndis::ini_find_driver_section(first, g_instance, &matches);
  if (sec.is_null()) return 22;
  if (matches > 1) PrintMessage(23);
  ndis::ini_module_name(sec, upper::g_cc.CcName);
  static Config c RT_INIT_DATA;
  c = Config{};
  c.say = say;
  KeywordSource src = ini_keyword_source(&sec);
  Keyword k;
  for (unsigned i = 0; src.at(src.self, i, &k); ++i)
    if (strcmp(k.name, "NDISREVISION") == 0) {
      cfg_revision(c, k);
      break;
    }
  g_settings.ndis_minor = c.s.ndis_minor;
  PrintBanner();
  for (unsigned i = 0; src.at(src.self, i, &k); ++i) cfg_keyword(c, k);
  decide_topology(c);
  g_settings = c.s;
  return 0;
}

// The DLI side of the load: another copy's DLI, the DLI's records, the
// adapter and its buffers, the start, the INT 7Ch vector. Answers null or
// the raw text of the failing step.
RT_INIT const char* init_dli() {
  g_other_dli = find_dli_instance();
  g_dli_vector = g_other_dli ? 0 : 0x7C;
  if (!dli::init()) return "Out of memory.";
  if (const char* e = chip::SelectAdapter(g_settings, g_other_dli)) return e;
  const uint16_t rx = chip::g_adapter.rxBuffers;
  FrameDesc* f = chip::frames();
  for (uint16_t i = rx; i < chip::frame_count(); ++i) dli::add_free(&f[i]);
  const uint16_t flags = rt::save_flags();
  rt::cli();
  const char* e = chip::StartAdapter(g_settings);
  if (!e) dli::adapter_started();
  rt::restore_flags(flags);
  if (e) return e;
  g_start_ticks = dli::bios_ticks();
  if (g_dli_vector) {
    rt::cli();
    rt::FarPtr old = rt::dos::get_vector(g_dli_vector);
    dli::g_old_dli_vector = FarAddr::of(old.seg, old.off);
    rt::dos::set_vector(g_dli_vector, rt::FarPtr(rt::code_seg(), uint16_t(uintptr_t(&qarnd_dli_entry))));
    rt::restore_flags(flags);
  }
  return nullptr;
}

// Undoes a started DLI (uninstall through our own entry).
RT_INIT void uninstall_dli() {
  dli::Regs r;
  r.ax = dli::FN_UNINSTALL;
  const uint16_t flags = rt::save_flags();
  rt::cli();
  dli::dispatch(r);
  rt::restore_flags(flags);
}

RT_INIT uint16_t driver_init(uint32_t req) {
  detect_cpu386();
  dli::install_glue();
  heap_reset(g_heap_area, sizeof g_heap_area);

  // The message path, from the text of the DEVICE= line.
  rt::FarPtr rq(uint16_t(req >> 16), uint16_t(req));
  FarAddr line = FarAddr::from_u32(rt::far_read32(rq + offsetof(common::InitRequest, CmdLine)));
  // (the path is built in place: msg_path copies forward)
  unsigned n = 0;
  for (; n < 255; ++n) {
    char ch = char(rt::far_read8(rt::FarPtr(line.seg, uint16_t(line.off + n))));
    if (ch == 0 || ch == '\r' || ch == '\n') break;
    g_msg_path[n] = ch;
  }
  g_msg_path[n] = 0;
  msg_path(g_msg_path, g_msg_path);

  // The instance device name, over the one in the device header.
  if (ndis::pm::find_instance_name(oem::kBaseName, g_instance) == 0) {
    PrintMessage(24);
    return kFailed;
  }
  // The header carries the name in upper case: DOS compares a name it is
  // asked to open with the header's bytes after upper-casing the request,
  // and a later copy finds this one only by opening it.
  char upperName[16];
  for (unsigned i = 0; i < sizeof upperName; ++i)
    upperName[i] = (g_instance[i] >= 'a' && g_instance[i] <= 'z') ? char(g_instance[i] - 32) : g_instance[i];
  common::DeviceHeader hdr;
  common::SetDeviceName(hdr, upperName);
  rt::far_copy_out(rt::FarPtr(rt::code_seg(), offsetof(common::DeviceHeader, Name)), hdr.Name, sizeof hdr.Name);

  uint16_t pm;
  if (ndis::pm::open(pm) != 0) {
    PrintMessage(2);
    return kFailed;
  }
  ndis::pm::Linkage link{};
  if (ndis::pm::get_linkage(pm, link) != 0) {
    ndis::pm::close(pm);
    PrintMessage(3);
    return kFailed;
  }

  dli::Regs q;
  q.ax = dli::FN_QUERY;
  dli::dispatch(q);
  g_topology = uint8_t(q.cx);

  FarAddr first{};
  uint16_t version = 0;
  const uint16_t st = ndis::pm::get_info(pm, first, version);
  ndis::pm::close(pm);
  if (st != 0) {
    PrintMessage(3);
    return kFailed;
  }
  if (unsigned m = process_protocol_ini(first)) {
    PrintMessage(m);
    return kFailed;
  }

  if (const char* e = init_dli()) {
    PrintBanner();
    PrintRaw(e);
    PrintRaw("\r\n");
    uninstall_dli();
    return kFailed;
  }

  char name[16];
  memcpy(name, upper::g_cc.CcName, sizeof name);
  upper::init(g_settings, g_topology);
  memcpy(upper::g_cc.CcName, name, sizeof name);
  if (ndis::pm::register_module(link, ours(&upper::g_cc)) != 0) {
    uninstall_dli();
    PrintMessage(1);
    return kFailed;
  }

  ndis::timer::hook(upper::g_tick, 0x08, FarAddr::of(rt::code_seg(), uint16_t(uintptr_t(&qarnd_tick_isr))));
  return 0;
}

}  // namespace

}  // namespace qarnd

extern "C" RT_INIT uint16_t dev_init(uint32_t req) {
  qarnd_init_begun = 1;  // from now on every request is answered 8102h
  // INIT runs on the entry stack's area, so that the start-up stack that
  // stays resident can be small.
  // The pattern shows in a memory dump how deep the stack was used.
  ndis::stack::fill(qarnd_entry_stack_area, 2 * 1024, "ENTRYSTK");
  uint16_t st = qarnd_call_on_stack(req, qarnd::driver_init, qarnd_entry_stack_area + 2 * 1024);
  if (st & 0x8000) return st;  // the start-up keeps nothing: load segment:0000
  rt::FarPtr rq(uint16_t(req >> 16), uint16_t(req));
  const common::FarAddr brk = common::BreakAddressFor(rt::code_seg(), qarnd::heap_top_offset());
  rt::far_write32(rq + offsetof(common::InitRequest, BreakAddress), brk.to_u32());
  return 0;
}

// Never called: the device header's interrupt routine answers every request
// after the first INIT itself.
extern "C" uint16_t dev_request(uint32_t) { return 0x8000 | common::DEV_ERR_NOT_READY; }
