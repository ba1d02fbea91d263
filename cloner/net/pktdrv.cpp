#include "cloner/net/pktdrv.h"

#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/frame.h>
#include <rt/regs.h>

namespace cloner {

PacketDriverState PktDrv;
ReceiveRing ReceiveList;
PACKET pRecvBuffer;
uint16_t wBlockSegment;
uint16_t wRingSegment;

namespace {

// The type template handed to access_type: EtherType 4258h as on the wire.
const uint8_t kTypeTemplate[2] = {uint8_t(PACKET_ETHER_TYPE >> 8), uint8_t(PACKET_ETHER_TYPE)};

// One call into the driver; true when carry came back clear.
bool Call(rt::Regs& r) {
  rt::call_handler(PktDrv.entry, r);
  if (r.cf()) {
    PktDrv.error = r.dh;
    return false;
  }
  return true;
}

// The code segment that holds ReceiverProc: the data segment less the
// paragraphs the linker put between them (none in the tiny model), so the
// answer is right from whichever code segment this is called.
uint16_t UpcallSegment() {
  uint16_t para;
  asm(".weak __data_para\n\tmovw $__data_para, %0" : "=r"(para));
  return uint16_t(rt::data_seg() - para);
}

void FreeBlock() {
  ReceiveList.Attach(rt::FarPtr());
  if (wRingSegment) {
    rt::dos::free(wRingSegment);
    wRingSegment = 0;
  }
  if (wBlockSegment) {
    rt::dos::free(wBlockSegment);
    wBlockSegment = 0;
  }
}

}  // namespace

int CheckPacketDriver() {
  PktDrv.entry = rt::FarPtr();
  PktDrv.vector = 0;
  for (unsigned v = 0x60; v <= 0x7F; v++) {
    rt::FarPtr h = rt::dos::get_vector(uint8_t(v));
    if (h.is_null()) continue;
    if (rt::far_read8(h + 3) == 'P' && rt::far_read8(h + 4) == 'K' && rt::far_read8(h + 5) == 'T') {
      PktDrv.entry = h;
      PktDrv.vector = uint8_t(v);
      return 1;
    }
  }
  return 0;
}

int GetPacketDriverInfo() {
  if (PktDrv.entry.is_null()) return 0;
  rt::Regs r;
  r.ah = 1;
  r.al = 0xFF;
  r.bx = 0;
  if (!Call(r)) return 0;
  PktDrv.version = r.bx;
  PktDrv.if_class = r.ch;
  PktDrv.if_type = r.dx;
  PktDrv.if_number = r.cl;
  PktDrv.name = rt::FarPtr(r.ds, r.si);
  return 1;
}

int AccessType() {
  if (PktDrv.entry.is_null() || PktDrv.bound) return 0;
  if (!wBlockSegment && rt::dos::alloc(BLOCK_PARAGRAPHS, wBlockSegment) != 0) {
    wBlockSegment = 0;
    return 0;
  }
  if (!wRingSegment && rt::dos::alloc(ReceiveRing::kParagraphs, wRingSegment) != 0) {
    wRingSegment = 0;
    FreeBlock();
    return 0;
  }
  ReceiveList.Attach(rt::FarPtr(wRingSegment, 0));
  rt::Regs r;
  r.ah = 2;
  r.al = PktDrv.if_class;
  r.bx = PktDrv.if_type;
  r.dl = PktDrv.if_number;
  r.si = uint16_t(uintptr_t(kTypeTemplate));
  r.cx = sizeof kTypeTemplate;
  r.es = UpcallSegment();
  r.di = uint16_t(uintptr_t(&ReceiverProc));
  if (!Call(r)) {
    FreeBlock();
    return 0;
  }
  PktDrv.handle = r.ax;
  PktDrv.bound = true;
  return 1;
}

int GetAddress() {
  if (!PktDrv.bound) return 0;
  rt::Regs r;
  r.ah = 6;
  r.bx = PktDrv.handle;
  r.di = uint16_t(uintptr_t(PktDrv.own));
  r.cx = sizeof PktDrv.own;
  return Call(r) ? 1 : 0;
}

int InitPacketDriver() {
  if (GetPacketDriverInfo() && AccessType() && GetAddress()) return 1;
  ReleaseType();
  return 0;
}

int ReleaseType() {
  int ok = 1;
  if (PktDrv.bound) {
    rt::Regs r;
    r.ah = 3;
    r.bx = PktDrv.handle;
    ok = Call(r) ? 1 : 0;
    // Unbound either way: a driver that refuses to let go of a handle has
    // no other way of being told.
    PktDrv.bound = false;
  }
  ReceiveList.Clear();
  FreeBlock();
  return ok;
}

void ExitPacketDriver() { ReleaseType(); }

int SendPacket(const void* frame, uint16_t length) {
  if (!PktDrv.bound) return 0;
  rt::Regs r;
  r.ah = 4;
  r.si = uint16_t(uintptr_t(frame));
  r.cx = length < HEADER_SIZE ? HEADER_SIZE : length;
  return Call(r) ? 1 : 0;
}

int DoSend(SendBuffer& buf) {
  buf.SetSenderAddress(PktDrv.own);
  return SendPacket(&buf.Packet(), buf.Length());
}

uint16_t DoReceive() {
  return ReceiveList.Take(reinterpret_cast<uint8_t*>(&pRecvBuffer), sizeof pRecvBuffer);
}

}  // namespace cloner

// AX=0: a buffer for a frame of CX bytes (ES:DI, 0:0 to drop it); AX=1: the
// frame has been copied to DS:SI. Anything else: nothing to do.
extern "C" void cloner_receive_upcall(rt::Frame* f) {
  using cloner::ReceiveList;
  if (f->ax == 0) {
    rt::FarPtr slot = ReceiveList.Offer(f->cx);
    f->es = slot.seg;
    f->di = slot.off;
  } else if (f->ax == 1) {
    ReceiveList.Commit(rt::FarPtr(f->ds, f->si), f->cx);
  }
}
