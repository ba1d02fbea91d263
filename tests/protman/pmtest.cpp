// PMTEST.COM: asks PROTMAN$ what a driver and a protocol ask of it.
//   PMTEST DUMP   GetProtocolManagerInfo, then the image as text (inidump.h)
//   PMTEST BIND   registers a stand-in MAC (by the far linkage entry) and a
//                 stand-in protocol bound to it (by IOCTL), sends
//                 BindAndStart, and prints each call the modules receive
//   PMTEST FIND name   the DRIVERNAME rule: the section for that device name
// Exit code 0 when every request was answered as expected.
#include <common/ndis.h>
#include <common/protman.h>
#include <ndis/call.h>
#include <ndis/ini.h>
#include <ndis/pm.h>
#include <rt/cmdline.h>
#include <rt/cstring.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/print.h>
#include <rt/start.h>

#include "inidump.h"

// The command word picks one of three runs, and each opens PROTMAN$, makes its requests and closes
// it. DUMP and FIND ask only for the first module record and walk the image after the handle is
// closed. BIND registers two modules, then asks for binding: the manager calls the protocol's
// handler, which calls the MAC's, so both run nested inside that one request. The handlers print
// nothing; they append to a shared log, which bind() prints once the request has returned.
extern "C" char mac_sysreq[], prot_sysreq[];

namespace {

using common::FarAddr;

FarAddr far_addr(const void* p) {
  rt::FarPtr f = rt::far_of(p);
  return FarAddr::of(f.seg, f.off);
}
// Keeps only the low 16 bits of the pointer, so it fits near code labels; data goes through
// far_addr.
FarAddr code_addr(const void* p) { return FarAddr::of(rt::code_seg(), uint16_t(uintptr_t(p))); }

char text[6000];

// Exit codes: 2 when the device does not open, 3 when the request is refused, 4 when the text was
// cut to fit the buffer (it is still printed).
int dump() {
  uint16_t h;
  if (ndis::pm::open(h) != 0) {
    rt::printf("PROTMAN$ cannot be opened\n");
    return 2;
  }
  FarAddr first;
  uint16_t version = 0;
  uint16_t st = ndis::pm::get_info(h, first, version);
  // Closed before the status is looked at, so the refused path releases the handle too.
  ndis::pm::close(h);
  if (st != 0) {
    rt::printf("GetProtocolManagerInfo: status %02X\n", st);
    return 3;
  }
  rt::printf("version %04X\n", version);
  size_t n = protman::dump_image(first, text, sizeof text);
  rt::printf("%s", text);
  return n < sizeof text ? 0 : 4;
}

int find(const char* name) {
  uint16_t h;
  FarAddr first;
  uint16_t version;
  if (ndis::pm::open(h) != 0) return 2;
  uint16_t st = ndis::pm::get_info(h, first, version);
  ndis::pm::close(h);
  if (st != 0) return 3;
  unsigned matches = 0;
  FarAddr m = ndis::ini_find_driver_section(first, name, &matches);
  // Stays empty when no section matches; the line then ends in "first []" and the exit code is
  // still 0.
  char sec[16] = "";
  if (!m.is_null()) ndis::ini_module_name(m, sec);
  rt::printf("%s: %u matching, first [%s]\n", name, matches, sec);
  return 0;
}

// --- The stand-in modules -------------------------------------------------

common::CommChar macCC, protCC;
common::ProtLwrDisp protLD;
FarAddr macSlot;  // where the MAC writes its CommChar at Bind
char log[512];
size_t logLen;

void note(const char* fmt, ...) RT_PRINTF(1, 2);
void note(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = rt::vsnprintf(log + logLen, sizeof log - logLen, fmt, ap);
  va_end(ap);
  // vsnprintf answers the full length even when it cuts the text, so the step is clamped to stay
  // on the NUL. With logLen 500 there are 12 bytes left: a 20 character note adds 11, logLen stops
  // at 511, and later notes add nothing.
  if (n > 0) logLen += size_t(n) < sizeof log - logLen ? size_t(n) : sizeof log - logLen - 1;
}

void init_cc(common::CommChar& cc, const char* name, void* sysreq, uint8_t upper) {
  memset(&cc, 0, sizeof cc);
  cc.CcSize = sizeof cc;
  cc.CcLvl = 1;
  cc.CcBindFnc = 1;
  // Copies no NUL; the memset above supplies it, so a name may have at most 15 characters.
  memcpy(cc.CcName, name, strlen(name));
  cc.CcUPLevel = upper;
  cc.CcUIType = upper;
  cc.CcLIType = 1;
  cc.CcDataSeg = rt::data_seg();
  cc.CcSysReq = code_addr(sysreq);
}

}  // namespace

// The MAC: Bind records who binds and gives back its CommChar.
extern "C" void mac_system_request(rt::Frame* f, const common::SystemRequestArgs* a) {
  if (a->Opcode != common::SystemRequestOp::Bind) {
    note("MAC: request %u\n", a->Opcode);
    f->ax = common::NOT_SUPPORTED;
    return;
  }
  // One byte more than the 16 copied, so the name ends in a NUL even if the field is full.
  char name[17] = {};
  rt::far_copy_in(name, rt::FarPtr(a->Param1.seg, a->Param1.off) + offsetof(common::CommChar, CcName), 16);
  note("MAC: Bind from %s (module %u), DS ok %d\n", name,
       rt::far_read16(rt::FarPtr(a->Param1.seg, a->Param1.off) + offsetof(common::CommChar, CcModuleID)),
       a->MacDS == macCC.CcDataSeg);
  FarAddr mine = far_addr(&macCC);
  // Param2 points at the caller's pointer variable (macSlot here), filled as offset first, segment
  // two bytes above.
  rt::far_write16(rt::FarPtr(a->Param2.seg, a->Param2.off), mine.off);
  rt::far_write16(rt::FarPtr(a->Param2.seg, uint16_t(a->Param2.off + 2)), mine.seg);
  f->ax = common::SUCCESS;
}

// The protocol: InitiateBind makes it call the MAC's Bind.
extern "C" void prot_system_request(rt::Frame* f, const common::SystemRequestArgs* a) {
  if (a->Opcode != common::SystemRequestOp::InitiateBind) {
    note("protocol: request %u\n", a->Opcode);
    f->ax = common::NOT_SUPPORTED;
    return;
  }
  rt::FarPtr lower(a->Param2.seg, a->Param2.off);
  char name[17] = {};
  rt::far_copy_in(name, lower + offsetof(common::CommChar, CcName), 16);
  note("protocol: InitiateBind to %s\n", name);
  common::SystemRequestArgs b{};
  b.MacDS = rt::far_read16(lower + offsetof(common::CommChar, CcDataSeg));
  b.Opcode = common::SystemRequestOp::Bind;
  b.Param1 = far_addr(&protCC);
  b.Param2 = far_addr(&macSlot);
  FarAddr entry = FarAddr::from_u32(rt::far_read32(lower + offsetof(common::CommChar, CcSysReq)));
  uint16_t st = ndis::call(entry, b);
  // Compares segment and offset as they stand, so the MAC must answer with the same form of
  // address it registered, not just one for the same byte.
  note("protocol: Bind answered %02X, MAC CommChar ok %d\n", st, macSlot == a->Param2);
  // The manager marks the binding as done only on SUCCESS; any other status makes it try again at
  // the next BindAndStart.
  f->ax = st;
}

namespace {

int bind() {
  init_cc(macCC, "MACNIF", mac_sysreq, 1);
  init_cc(protCC, "PROTNIF", prot_sysreq, 2);
  // Must follow init_cc, which clears the whole record.
  protCC.CcLDp = far_addr(&protLD);
  int bad = 0;
  uint16_t h;
  if (ndis::pm::open(h) != 0) {
    rt::printf("PROTMAN$ cannot be opened\n");
    return 2;
  }
  ndis::pm::Linkage link{};
  uint16_t st = ndis::pm::get_linkage(h, link);
  rt::printf("GetProtocolManagerLinkage %02X, DS ok %d\n", st, link.ds == link.entry.seg);
  st = ndis::pm::register_module(link, far_addr(&macCC));
  rt::printf("RegisterModule MACNIF (far) %02X, module %u\n", st, macCC.CcModuleID);
  // The manager compares names, so the same CommChar is refused although it now comes by the other
  // path.
  st = ndis::pm::register_module(h, far_addr(&macCC));
  rt::printf("RegisterModule MACNIF again %02X\n", st);
  bad += st != common::ALREADY_REGISTERED;

  static ndis::pm::BindingList list;
  list.NumBindings = 2;
  memcpy(list.ModuleName[0], "MACNIF", 7);
  // No module registers this name, so the first BindAndStart binds MACNIF and then reports
  // NO_BINDING with PROTNIF -> NOSUCH.
  memcpy(list.ModuleName[1], "NOSUCH", 7);
  st = ndis::pm::register_module(h, far_addr(&protCC), far_addr(&list));
  rt::printf("RegisterModule PROTNIF (IOCTL) %02X, module %u\n", st, protCC.CcModuleID);
  bad += st != 0;

  static ndis::pm::FailingModules failing;
  st = ndis::pm::bind_and_start(h, far_addr(&failing));
  rt::printf("%s", log);
  logLen = 0;
  // Resetting logLen alone would leave the old text to be printed again if the next request adds
  // no note.
  log[0] = '\0';
  rt::printf("BindAndStart %02X, failing %s -> %s\n", st, failing.UpperName, failing.LowerName);
  // MACNIF is already bound and is skipped, so no handler runs; NOSUCH is looked up again and
  // fails again.
  st = ndis::pm::bind_and_start(h);
  rt::printf("%sBindAndStart again %02X\n", log, st);

  common::RqBlk rq{};
  rq.Opcode = 9;
  st = ndis::pm::request(h, rq);
  rt::printf("opcode 9: %02X\n", st);
  rq.Opcode = 9;
  st = ndis::pm::request_far(link, rq);
  rt::printf("opcode 9 (far): %02X\n", st);
  ndis::pm::close(h);
  rt::printf("stack faults %u\n", ndis_call_stack_faults);
  return bad + (ndis_call_stack_faults != 0);
}

}  // namespace

extern "C" int dos_main(char* tail) {
  char* argv[4];
  int argc = rt::split_args(tail, argv, 4);
  if (argc >= 1 && rt::str_icmp(argv[0], "DUMP") == 0) return dump();
  if (argc >= 1 && rt::str_icmp(argv[0], "BIND") == 0) return bind();
  if (argc >= 2 && rt::str_icmp(argv[0], "FIND") == 0) return find(argv[1]);
  rt::printf("usage: PMTEST DUMP | BIND | FIND name\n");
  return 1;
}
