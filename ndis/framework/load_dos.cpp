// The framework's INIT: the DEVICE= line, the instance name, the timer
// hook, the PROTOCOL.INI section through PROTMAN$, discovery and choice of
// the adapter, the chip layer's resources, and registration last, so that
// a failure leaves nothing registered, hooked or resident.
#include <common/devhdr.h>
#include <common/ndis.h>
#include <common/protman.h>
#include <ndis/ini.h>
#include <ndis/maclinks.h>
#include <ndis/pci.h>
#include <ndis/pcicfg.h>
#include <ndis/pm.h>
#include <ndis/timer.h>
#include <rt/config.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/io.h>
#include <rt/regs.h>
#include <rt/start.h>

#include "framework/chip.h"
#include "framework/fw.h"
#include "framework/init.h"
#include "framework/load.h"
#include "framework/port.h"

extern "C" {
extern common::DeviceHeader fw_devhdr;
extern ndis::timer::Hook fw_tick_hook;
void fw_sysreq();
void fw_genreq();
void fw_xmitchain();
void fw_xferdata();
void fw_rcvrelease();
void fw_indon();
void fw_indoff();
void fw_tick_isr();
}

namespace fw::load {

RT_INIT void say(const char* s) {
  uint16_t n = 0;
  while (s[n]) ++n;
  port::print(s, n);
}

namespace {

using common::FarAddr;

// These are filled in turn by driver_init: the instance in g_line makes g_name and g_driverName,
// the latter finds the section, its keywords fill g_settings, and those help to choose from
// g_found.
init::CommandLine g_line RT_INIT_DATA;
init::Settings g_settings RT_INIT_DATA;
Found g_found RT_INIT_DATA;
char g_name[9] RT_INIT_DATA;
char g_driverName[17] RT_INIT_DATA;

RT_INIT void read_command_line(uint32_t req, char* out, unsigned size) {
  // The request holds a far pointer to the line, not the line itself, so it is fetched first. The
  // copy ends at NUL, CR or LF, or is cut at size - 1 characters.
  rt::FarPtr p = rt::FarPtr::from_u32(rt::far_read32(rt::FarPtr::from_u32(req) + offsetof(common::InitRequest, CmdLine)));
  unsigned i = 0;
  for (; i + 1 < size; ++i) {
    out[i] = char(rt::far_read8(p + i));
    if (out[i] == 0 || out[i] == '\r' || out[i] == '\n') break;
  }
  out[i] = 0;
}

// Instances already loaded (their devices open by name) push the instance
// number on: the loaded drivers themselves are the marks.
RT_INIT void find_instance_section() {
  for (uint8_t n = g_line.instance; n <= 9; ++n) {
    char name[9];
    init::InstanceName(chip::kVariant.baseName, n, name);
    // The padding blanks must go before the name can be opened: "PORVD3$ " becomes "PORVD3$".
    for (int i = 7; i > 0 && name[i] == ' '; --i) name[i] = 0;
    uint16_t h;
    // A failing open means that no device has this name, so the number is free. If every number up
    // to 9 is taken, g_line.instance keeps its starting value.
    if (rt::dos::open(name, 0xC2, h)) {
      g_line.instance = n;
      return;
    }
    rt::dos::close(h);
  }
}

// Must follow find_instance_section, which may still change the instance number both names are
// built from.
RT_INIT void select_instance_name() {
  init::InstanceName(chip::kVariant.baseName, g_line.instance, g_name);
  common::SetDeviceName(fw_devhdr, g_name);
  init::DriverNameOf(g_name, g_driverName);
  if (chip::kVariant.initSetsBufCaps) {
    t.msc.MscTBufCap = 1600;
    t.msc.MscRBufCap = 64;
  }
  t.msc.MscVenAdapter = 0;
}

// The code segment is known only once the driver is loaded, so these pointers are made at INIT. It
// has to come after reset(), which puts the tables back as in the image.
RT_INIT void fill_far_pointers() {
  ndis::link_mac_tables(t, {fw_sysreq, fw_genreq, fw_xmitchain, fw_xferdata, fw_rcvrelease, fw_indon, fw_indoff},
                        rt::code_seg());
  t.msc.MscVenAdaptDesc = port::far_of(chip::kVariant.description);
}

RT_INIT void hook_timer() {
  ndis::timer::hook(fw_tick_hook, 0x1C, ndis::entry_at(rt::code_seg(), fw_tick_isr));
}

RT_INIT void unhook_timer() {
  // Relies on hook_timer having run, since fw_tick_hook.prev is the vector it puts back.
  rt::dos::set_vector(0x1C, rt::FarPtr(fw_tick_hook.prev.seg, fw_tick_hook.prev.off));
}

RT_INIT void walk_section(FarAddr mod) {
  char name[16], text[80];
  for (ndis::KeywordWalk w(mod); w; w.next()) {
    const FarAddr kw = w.kw;
    ndis::ini_keyword_name(kw, name);
    // ApplyKeyword compares exactly and the keyword lists are in upper case.
    for (char* p = name; *p; ++p)
      if (*p >= 'a' && *p <= 'z') *p = char(*p - 32);
    FarAddr p = ndis::ini_param(kw, 0);
    // A keyword without a parameter is passed over; of several parameters the first alone counts.
    if (p.is_null()) continue;
    init::Value v{};
    v.isString = ndis::ini_param_type(p) == common::PARAM_STRING;
    // Keeps v.text a valid empty string when the parameter is a number.
    text[0] = 0;
    if (v.isString) ndis::ini_param_string(p, text, sizeof text);
    else v.number = ndis::ini_param_number(p);
    v.text = text;
    if (!init::ApplyKeyword(kKeywords, name, v, g_settings)) break;
  }
}

// Answers 0 or a failure code.
RT_INIT uint8_t process_protocol_ini() {
  uint16_t h;
  if (ndis::pm::open(h)) return 6;
  FarAddr first;
  uint16_t version;
  if (ndis::pm::get_info(h, first, version)) {
    ndis::pm::close(h);
    return 7;
  }
  FarAddr mod = ndis::ini_find_driver_section(first, g_driverName);
  if (mod.is_null()) {
    ndis::pm::close(h);
    return 2;
  }
  char modName[16];
  ndis::ini_module_name(mod, modName);
  for (unsigned i = 0; i < 16; ++i) t.cc.CcName[i] = modName[i];
  walk_section(mod);
  ndis::pm::close(h);
  Apply(g_settings);
  return 0;
}

RT_INIT bool address_matches(void*, uint8_t i, const uint8_t* id) { return AddressMatches(g_found, i, id); }
// Writes the resources straight into g, which is why select_adapter has nothing to copy for index
// -2.
RT_INIT bool bus_device(void*, uint8_t bus, uint8_t dev) { return BusDevice(bus, dev, g.ioBase, g.irq); }

RT_INIT uint8_t select_adapter() {
  if (!ndis::pcicfg::bios_present()) {
    port::print(kTexts.noPciBios, kTexts.noPciBiosLength);
    return 7;
  }
  if (kTexts.loading) say(kTexts.loading);
  Discover(g_found);
  if (g_found.count == 0) {
    say(kTexts.noAdapter);
    return 7;
  }
  // A single adapter is taken whatever the settings and the instance number say.
  if (g_found.count == 1) {
    g.ioBase = g_found.ioBase[0];
    g.irq = g_found.irq[0];
    return 0;
  }
  init::Choice c = init::ChooseAdapter(g_found.count, g_line.instance, g_settings, address_matches, bus_device, nullptr);
  // ChooseAdapter prints nothing itself, so the headings come after the comparisons they announce,
  // told by its flags.
  if (c.idCompared && kTexts.idComparing) {
    say(kTexts.several);
    say(kTexts.idComparing);
  }
  if (c.busCompared) {
    say(kTexts.several);
    say(kTexts.busComparing);
  }
  if (c.index >= 0) {
    g.ioBase = g_found.ioBase[c.index];
    g.irq = g_found.irq[c.index];
    return 0;
  }
  if (c.index == -2) return 0;
  if (c.warnId) say(kTexts.warnId);
  if (c.warnBus) say(kTexts.warnBus);
  return 7;
}

RT_INIT uint8_t register_module() {
  uint16_t h;
  if (ndis::pm::open(h)) return 6;
  uint16_t s = ndis::pm::register_module(h, port::far_of(&t.cc));
  ndis::pm::close(h);
  // A refused registration counts only if the driver asks for the check, while a failing open
  // above always does.
  return s && kRegisterStatusChecked ? 7 : 0;
}

RT_INIT uint8_t driver_init(uint32_t req) {
  reset();
  t.mss.MssStatus |= 0x17;
  char line[128];
  read_command_line(req, line, sizeof line);
  // Nothing is hooked or taken yet, so this exit needs no undoing. From hook_timer on, failures
  // must run through to the end of the function.
  if (init::ParseCommandLine(line, g_line)) return 1;
  if (kSectionAlways) find_instance_section();
  select_instance_name();
  fill_far_pointers();
  hook_timer();
  uint8_t code = process_protocol_ini();
  // Needs the settings just read from the section; each further step runs only while code is still
  // 0.
  if (!code) code = select_adapter();
  if (!code && kPresenceCheck) code = CheckPresence();
  if (!code) {
    code = Resources();
    // Release also follows a Resources that failed, so it has to cope with resources only partly
    // taken.
    if (code) Release();
  }
  // Registration last: a Bind may come during it.
  if (!code && register_module()) {
    Release();
    // Replaces whichever code register_module gave, 6 or 7, so that the third failure text is
    // printed.
    code = 3;
  }
  if (code) unhook_timer();
  return code;
}

RT_INIT void wait_key() {
  rt::sti();
  rt::Regs r;
  // DOS function 0Ch empties the keyboard buffer and then runs function 08h, so a key typed
  // earlier does not end the wait.
  r.ax = 0x0C08;
  rt::intr<0x21>(r);
  // An extended key, such as a function key, arrives as 0 followed by a second code; reading that
  // too keeps it from being left for the next program.
  if (r.al == 0) {
    r.ah = 0x08;
    rt::intr<0x21>(r);
  }
}

}  // namespace
}  // namespace fw::load

extern "C" RT_INIT uint16_t dev_init(uint32_t req) {
  using namespace fw::load;
  uint8_t code = driver_init(req);
  if (!code) {
    PrintInstalled(g_line.params);
    fw::g.initDone = 1;
    return 0;
  }
  say(kTexts.failed);
  // Codes start at 1 and the texts at index 0: code 2 prints failure[1], while 6 and 7 are held to
  // 4 and print failure[3].
  say(kTexts.failure[(code > 4 ? 4 : code) - 1]);
  if (g_line.params) PrintParameters();
  say("Hit any key to continue...");
  wait_key();
  say("\r\n\n");
  return 0x800C;
}

// Every request but INIT is unknown to the driver.
extern "C" uint16_t dev_request(uint32_t) { return 0x8003; }
