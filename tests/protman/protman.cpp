// PROTMAN.DOS: a protocol manager for testing the network drivers, loaded
// from CONFIG.SYS as the device PROTMAN$:
//     DEVICE=C:\PROTMAN.DOS [/I:folder]
// At INIT it reads PROTOCOL.INI from the folder (default C:\) and parses it
// into its image (iniparse.h gives the rules, the number/string rule
// among them). It then serves request blocks (common::RqBlk), sent as an
// IOCTL read of 14 bytes on a PROTMAN$ handle or by a far call to its
// linkage entry:
//   GetProtocolManagerInfo (1)    Pointer1 <- the first module record of the
//                                 image (null when the file has no section),
//                                 Word1 <- the version, 0201h
//   RegisterModule (2)            Pointer1 = the module's CommChar,
//                                 Pointer2 = its binding list (or null):
//                                 writes CcModuleID (1, 2, ... in order of
//                                 registration) and remembers the module
//                                 under its CcName
//   BindAndStart (3)              Pointer1 = FailingModules (or null): for
//                                 each registered module and each name in
//                                 its binding list not yet bound, calls the
//                                 upper module's SystemRequest InitiateBind
//                                 with the lower module's CommChar (the upper
//                                 module then calls the lower one's Bind)
//   GetProtocolManagerLinkage (4) Pointer1 <- the far entry, Word1 <- our DS
// Anything else is answered INVALID_FUNCTION.
#include <common/devhdr.h>
#include <common/ndis.h>
#include <common/protman.h>
#include <ndis/call.h>
#include <ndis/pm.h>
#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/print.h>
#include <rt/start.h>

#include "iniparse.h"

extern "C" char protman_entry[];

namespace {

using common::FarAddr;

constexpr uint16_t kVersion = 0x0201;
constexpr unsigned kMaxModules = 8;

struct Module {
  FarAddr commChar;
  char name[16];
  uint16_t numBindings;
  char bindings[ndis::pm::kMaxBindings][16];
  uint8_t bound[ndis::pm::kMaxBindings];
};

uint8_t image[6144];
FarAddr firstModule;
Module modules[kMaxModules];
unsigned numModules;

rt::FarPtr far(FarAddr a) { return rt::FarPtr(a.seg, a.off); }

bool same_name(const char* a, const char* b) { return common::NamesEqualNoCase(a, 16, b, 16); }

Module* find(const char* name) {
  for (unsigned i = 0; i < numModules; ++i)
    if (same_name(modules[i].name, name)) return &modules[i];
  return nullptr;
}

uint16_t register_module(common::RqBlk& rq) {
  if (rq.Pointer1.is_null()) return common::INVALID_PARAMETER;
  char name[16];
  rt::far_copy_in(name, far(rq.Pointer1) + offsetof(common::CommChar, CcName), 16);
  name[15] = '\0';
  if (find(name)) return common::ALREADY_REGISTERED;
  if (numModules == kMaxModules) return common::INSUFFICIENT_MEMORY;
  uint16_t nb = 0;
  if (!rq.Pointer2.is_null()) {
    nb = rt::far_read16(far(rq.Pointer2));
    if (nb > ndis::pm::kMaxBindings) return common::INVALID_PARAMETER;
  }
  Module& m = modules[numModules];
  memset(&m, 0, sizeof m);
  m.commChar = rq.Pointer1;
  memcpy(m.name, name, 16);
  m.numBindings = nb;
  for (uint16_t i = 0; i < nb; ++i) {
    rt::far_copy_in(m.bindings[i], far(rq.Pointer2) + uint16_t(2 + 16 * i), 16);
    m.bindings[i][15] = '\0';
  }
  ++numModules;
  rt::far_write16(far(rq.Pointer1) + offsetof(common::CommChar, CcModuleID), uint16_t(numModules));
  return common::SUCCESS;
}

// InitiateBind to the upper module with the lower one's CommChar.
uint16_t initiate_bind(const Module& upper, const Module& lower) {
  rt::FarPtr cc = far(upper.commChar);
  common::SystemRequestArgs a{};
  a.MacDS = rt::far_read16(cc + offsetof(common::CommChar, CcDataSeg));
  a.Opcode = common::SystemRequestOp::InitiateBind;
  a.Param3 = 0;
  a.Param2 = lower.commChar;
  a.Param1 = FarAddr{};
  FarAddr entry = FarAddr::from_u32(rt::far_read32(cc + offsetof(common::CommChar, CcSysReq)));
  if (entry.is_null()) return common::INVALID_FUNCTION;
  return ndis::call(entry, a);
}

uint16_t bind_and_start(common::RqBlk& rq) {
  uint16_t status = common::SUCCESS;
  for (unsigned u = 0; u < numModules; ++u) {
    Module& up = modules[u];
    for (uint16_t b = 0; b < up.numBindings; ++b) {
      if (up.bound[b]) continue;
      const Module* low = find(up.bindings[b]);
      uint16_t st = low ? initiate_bind(up, *low) : common::NO_BINDING;
      if (st == common::SUCCESS) {
        up.bound[b] = 1;
        continue;
      }
      if (status == common::SUCCESS) {
        status = st;
        if (!rq.Pointer1.is_null()) {
          rt::far_copy_out(far(rq.Pointer1), up.name, 16);
          rt::far_copy_out(far(rq.Pointer1) + 16, up.bindings[b], 16);
        }
      }
    }
  }
  return status;
}

uint16_t serve(common::RqBlk& rq) {
  switch (rq.Opcode) {
    case common::ProtmanOp::GetProtocolManagerInfo:
      rq.Pointer1 = firstModule;
      rq.Word1 = kVersion;
      return common::SUCCESS;
    case common::ProtmanOp::RegisterModule:
      return register_module(rq);
    case ndis::pm::BindAndStart:
      return bind_and_start(rq);
    case common::ProtmanOp::GetProtocolManagerLinkage:
      rq.Pointer1 = FarAddr::of(rt::code_seg(), uint16_t(uintptr_t(protman_entry)));
      rq.Word1 = rt::data_seg();
      return common::SUCCESS;
    default:
      return common::INVALID_FUNCTION;
  }
}

void serve_far(rt::FarPtr block) {
  common::RqBlk rq;
  rt::far_copy_in(&rq, block, sizeof rq);
  rq.Status = serve(rq);
  rt::far_copy_out(block, &rq, sizeof rq);
}

}  // namespace

extern "C" void protman_far(rt::Frame* f, const void* args) {
  const common::ProtmanCallArgs* a = static_cast<const common::ProtmanCallArgs*>(args);
  rt::FarPtr block(a->Request.seg, a->Request.off);
  serve_far(block);
  f->ax = rt::far_read16(block + 2);
}

extern "C" uint16_t dev_request(uint32_t req) {
  rt::FarPtr r = rt::FarPtr::from_u32(req);
  if (rt::far_read8(r + 2) != common::DEV_CMD_IOCTL_INPUT) return 0x8000 | common::DEV_ERR_UNKNOWN_COMMAND;
  if (rt::far_read16(r + offsetof(common::IoctlInputRequest, Count)) != sizeof(common::RqBlk)) {
    rt::far_write16(r + offsetof(common::IoctlInputRequest, Count), 0);
    return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
  }
  serve_far(rt::FarPtr::from_u32(rt::far_read32(r + offsetof(common::IoctlInputRequest, Transfer))));
  return 0;
}

// ---------------------------------------------------------------------------
// Initialisation

namespace {

RT_INIT_DATA char iniText[8192];
RT_INIT_DATA char iniPath[80];

// The folder of /I:folder on the DEVICE= line, else C:\, and PROTOCOL.INI.
RT_INIT void ini_path(rt::FarPtr line) {
  char text[128];
  size_t n = 0;
  for (; n + 1 < sizeof text; ++n) {
    char c = char(rt::far_read8(line + uint16_t(n)));
    if (c == '\0' || c == '\r' || c == '\n') break;
    text[n] = c;
  }
  text[n] = '\0';
  const char* dir = "C:\\";
  size_t dirLen = 3;
  for (size_t i = 0; i + 3 <= n; ++i) {
    if (text[i] == '/' && rt::to_upper(text[i + 1]) == 'I' && text[i + 2] == ':') {
      dir = text + i + 3;
      dirLen = 0;
      while (dir[dirLen] && dir[dirLen] != ' ' && dir[dirLen] != '\t') ++dirLen;
      break;
    }
  }
  if (dirLen > sizeof iniPath - 16) dirLen = sizeof iniPath - 16;
  memcpy(iniPath, dir, dirLen);
  if (dirLen == 0 || (iniPath[dirLen - 1] != '\\' && iniPath[dirLen - 1] != ':')) iniPath[dirLen++] = '\\';
  memcpy(iniPath + dirLen, "PROTOCOL.INI", 13);
}

}  // namespace

extern "C" RT_INIT uint16_t dev_init(uint32_t req) {
  rt::FarPtr r = rt::FarPtr::from_u32(req);
  ini_path(rt::FarPtr::from_u32(rt::far_read32(r + offsetof(common::InitRequest, CmdLine))));
  uint16_t h, got = 0;
  if (rt::dos::open(iniPath, rt::dos::kRead, h) != 0) {
    rt::printf("PROTMAN: cannot open %s\n", iniPath);
    return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
  }
  uint16_t err = rt::dos::read(h, iniText, sizeof iniText, got);
  rt::dos::close(h);
  if (err != 0 || got == sizeof iniText) {
    rt::printf("PROTMAN: %s cannot be read whole\n", iniPath);
    return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
  }
  protman::ParseResult pr =
      protman::parse_ini(iniText, got, image, sizeof image, rt::data_seg(), uint16_t(uintptr_t(image)));
  if (pr.status != protman::kParsed) {
    rt::printf("PROTMAN: %s does not fit in %u bytes\n", iniPath, unsigned(sizeof image));
    return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
  }
  firstModule = pr.modules ? FarAddr::of(rt::data_seg(), uint16_t(uintptr_t(image))) : FarAddr{};
  return 0;
}
