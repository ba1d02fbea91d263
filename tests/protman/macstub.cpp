// MACSTUB.DOS: a stand-in MAC without an adapter, for testing what lies
// above the network drivers (the protocol manager, the test protocol). It
// loads the way every network driver of the system does: takes the first
// free instance device name of STUB$ (STUB$, STUB2$, ... STUB9$), finds its
// PROTOCOL.INI section by DRIVERNAME, copies the section name into CcName
// and registers by a far call to the protocol manager's linkage entry. Its
// SystemRequest serves Bind: it keeps a copy of the protocol's lower
// dispatch table and gives back its own CommChar. GeneralRequests answers
// NOT_SUPPORTED for the known opcodes, INVALID_FUNCTION for others.
// TransmitChain loops the frame back: it checks the descriptor, gathers the
// frame, answers SUCCESS (copied, no TransmitConfirm), and before returning
// indicates it to the bound protocol (ReceiveLookahead with the whole
// frame as lookahead, then IndicationComplete).
#include <common/devhdr.h>
#include <common/ndis.h>
#include <common/protman.h>
#include <ndis/ini.h>
#include <ndis/pm.h>
#include <rt/cstring.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/print.h>
#include <rt/start.h>

#include <ndis/call.h>

extern "C" char stub_sysreq[], stub_genreq[], stub_xmitchain[];

namespace {

using common::FarAddr;

common::CommChar cc;
common::MACUprDisp upper;
common::ProtLwrDisp lower;  // the bound protocol's, copied at Bind
uint16_t protocolDS;
uint8_t bound;
uint8_t frame[1514];
uint8_t indicate;

FarAddr near_addr(const void* p) { return FarAddr::of(rt::data_seg(), uint16_t(uintptr_t(p))); }
FarAddr code_addr(const void* p) { return FarAddr::of(rt::code_seg(), uint16_t(uintptr_t(p))); }

}  // namespace

extern "C" void stub_system_request(rt::Frame* f, const common::SystemRequestArgs* a) {
  if (a->Opcode < 1 || a->Opcode > common::SystemRequestOp::Last) {
    f->ax = common::INVALID_FUNCTION;
    return;
  }
  if (a->Opcode != common::SystemRequestOp::Bind) {
    f->ax = common::NOT_SUPPORTED;
    return;
  }
  if (bound) {
    f->ax = common::ALREADY_STARTED;
    return;
  }
  rt::FarPtr theirs(a->Param1.seg, a->Param1.off);
  protocolDS = rt::far_read16(theirs + offsetof(common::CommChar, CcDataSeg));
  FarAddr ldp = FarAddr::from_u32(rt::far_read32(theirs + offsetof(common::CommChar, CcLDp)));
  if (ldp.is_null()) {
    f->ax = common::INVALID_PARAMETER;
    return;
  }
  rt::far_copy_in(&lower, rt::FarPtr(ldp.seg, ldp.off), sizeof lower);
  FarAddr mine = near_addr(&cc);
  rt::far_write32(rt::FarPtr(a->Param2.seg, a->Param2.off), mine.to_u32());
  bound = 1;
  f->ax = common::SUCCESS;
}

extern "C" void stub_general_requests(rt::Frame* f, const common::GeneralRequestsArgs* a) {
  f->ax = (a->Opcode < 1 || a->Opcode > common::GeneralRequestOp::SetLookAhead) ? common::INVALID_FUNCTION
                                                                                 : common::NOT_SUPPORTED;
}

extern "C" void stub_transmit_chain(rt::Frame* f, const common::TransmitChainArgs* a) {
  rt::FarPtr d(a->TxBufDescPtr.seg, a->TxBufDescPtr.off);
  const uint16_t immed = rt::far_read16(d);
  const uint16_t blocks = rt::far_read16(d + offsetof(common::TxBufDesc, TxDataCount));
  f->ax = common::INVALID_PARAMETER;
  if (immed > common::MAX_IMMED_LEN || blocks > common::MAX_DATA_BLOCKS || (immed == 0 && blocks == 0)) return;
  uint32_t total = immed;
  for (uint16_t i = 0; i < blocks; ++i)
    total += rt::far_read16(d + uint16_t(offsetof(common::TxBufDesc, TxDataBlk) + 8 * i + 2));
  if (total > sizeof frame) return;
  FarAddr ip = FarAddr::from_u32(rt::far_read32(d + offsetof(common::TxBufDesc, TxImmedPtr)));
  rt::far_copy_in(frame, rt::FarPtr(ip.seg, ip.off), immed);
  uint16_t at = immed;
  for (uint16_t i = 0; i < blocks; ++i) {
    rt::FarPtr b = d + uint16_t(offsetof(common::TxBufDesc, TxDataBlk) + 8 * i);
    uint16_t len = rt::far_read16(b + 2);
    FarAddr p = FarAddr::from_u32(rt::far_read32(b + 4));
    rt::far_copy_in(frame + at, rt::FarPtr(p.seg, p.off), len);
    at = uint16_t(at + len);
  }
  f->ax = common::SUCCESS;
  if (!bound) return;
  common::ReceiveLookaheadArgs la{};
  la.ProtDS = protocolDS;
  la.Indicate = near_addr(&indicate);
  la.Buffer = near_addr(frame);
  la.BytesAvail = at;
  la.FrameSize = at;
  la.MACID = cc.CcModuleID;
  indicate = common::INDICATE_KEEP_ON;
  ndis::call(lower.PldRcvLkAhead, la);
  common::IndicationCompleteArgs ic{};
  ic.ProtDS = protocolDS;
  ic.MACID = cc.CcModuleID;
  ndis::call(lower.PldIndComplete, ic);
}

extern "C" uint16_t dev_request(uint32_t) { return 0x8000 | common::DEV_ERR_NOT_READY; }

extern "C" RT_INIT uint16_t dev_init(uint32_t) {
  char name[16];
  if (ndis::pm::find_instance_name("STUB$", name) == 0) {
    rt::printf("MACSTUB: no free device name\n");
    return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
  }
  common::DeviceHeader hdr;  // the name goes over the header at CS:0
  common::SetDeviceName(hdr, name);
  rt::far_copy_out(rt::FarPtr(rt::code_seg(), offsetof(common::DeviceHeader, Name)), hdr.Name, sizeof hdr.Name);
  uint16_t h;
  if (ndis::pm::open(h) != 0) {
    rt::printf("%s: no protocol manager\n", name);
    return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
  }
  ndis::pm::Linkage link{};
  FarAddr first{};
  uint16_t version;
  uint16_t st = ndis::pm::get_linkage(h, link);
  if (st == 0) st = ndis::pm::get_info(h, first, version);
  ndis::pm::close(h);
  if (st != 0) {
    rt::printf("%s: protocol manager status %02X\n", name, st);
    return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
  }
  unsigned matches = 0;
  FarAddr sec = ndis::ini_find_driver_section(first, name, &matches);
  if (sec.is_null()) {
    rt::printf("%s: no PROTOCOL.INI section\n", name);
    return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
  }
  memset(&cc, 0, sizeof cc);
  cc.CcSize = sizeof cc;
  cc.CcLvl = 2;
  cc.CcBindFnc = 1;
  ndis::ini_module_name(sec, cc.CcName);
  cc.CcUPLevel = 1;
  cc.CcUIType = 1;
  cc.CcLIType = 1;
  cc.CcDataSeg = rt::data_seg();
  cc.CcSysReq = code_addr(stub_sysreq);
  cc.CcUDp = near_addr(&upper);
  upper.MudCCp = near_addr(&cc);
  upper.MudGReq = code_addr(stub_genreq);
  upper.MudXmitChain = code_addr(stub_xmitchain);
  st = ndis::pm::register_module(link, near_addr(&cc));
  if (st != 0) {
    rt::printf("%s: RegisterModule status %02X\n", name, st);
    return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
  }
  rt::printf("%s: section %s (%u matching), module %u\n", name, cc.CcName, matches, cc.CcModuleID);
  return 0;
}
