// Requests to the protocol manager (see ndis/pm.h).
#include <ndis/config.h>
#include <ndis/call.h>
#include <common/ndis.h>
#include <ndis/pm.h>
#include <rt/dos.h>
#include <rt/far.h>

namespace ndis::pm {

// Sends requests to the protocol manager in two ways: an IOCTL read on its opened device, or a far
// call to the entry point that get_linkage fetches. The wrappers fill a zeroed request block, pass
// it to request or request_far and answer the status; results are copied out only when that is 0.
// find_instance_name stands apart and looks for a device name still free.
NDIS_INIT_ONLY uint16_t open(uint16_t& handle) { return rt::dos::open(kDeviceName, rt::dos::kRead, handle); }

NDIS_INIT_ONLY void close(uint16_t handle) { rt::dos::close(handle); }

NDIS_INIT_ONLY uint16_t request(uint16_t handle, common::RqBlk& rq) {
  uint16_t got = 0;
  // When the IOCTL itself fails, Status may still hold the 0 it started with, which would pass for
  // success.
  if (rt::dos::ioctl_read(handle, &rq, sizeof rq, got) != 0) rq.Status = common::GENERAL_FAILURE;
  return rq.Status;
}

NDIS_INIT_ONLY uint16_t request_far(const Linkage& link, common::RqBlk& rq) {
  common::ProtmanCallArgs args;
  // The entry point gets its data segment as an argument, so the one from get_linkage goes with
  // each call.
  args.ProtmanDS = link.ds;
  rt::FarPtr p = rt::far_of(&rq);
  args.Request = FarAddr::of(p.seg, p.off);
  return ndis::call(link.entry, args);
}

namespace {
NDIS_INIT_ONLY common::RqBlk block(uint16_t op) {
  common::RqBlk rq{};
  rq.Opcode = op;
  return rq;
}
}  // namespace

NDIS_INIT_ONLY uint16_t get_info(uint16_t handle, FarAddr& firstModule, uint16_t& version) {
  common::RqBlk rq = block(common::ProtmanOp::GetProtocolManagerInfo);
  uint16_t st = request(handle, rq);
  if (st == 0) {
    firstModule = rq.Pointer1;
    version = rq.Word1;
  }
  return st;
}

NDIS_INIT_ONLY uint16_t get_linkage(uint16_t handle, Linkage& link) {
  common::RqBlk rq = block(common::ProtmanOp::GetProtocolManagerLinkage);
  uint16_t st = request(handle, rq);
  if (st == 0) {
    link.entry = rq.Pointer1;
    link.ds = rq.Word1;
  }
  return st;
}

NDIS_INIT_ONLY uint16_t register_module(uint16_t handle, FarAddr commChar, FarAddr bindings) {
  common::RqBlk rq = block(common::ProtmanOp::RegisterModule);
  rq.Pointer1 = commChar;
  rq.Pointer2 = bindings;
  return request(handle, rq);
}

NDIS_INIT_ONLY uint16_t register_module(const Linkage& link, FarAddr commChar, FarAddr bindings) {
  common::RqBlk rq = block(common::ProtmanOp::RegisterModule);
  rq.Pointer1 = commChar;
  rq.Pointer2 = bindings;
  return request_far(link, rq);
}

NDIS_INIT_ONLY uint16_t bind_and_start(uint16_t handle, FarAddr failing) {
  common::RqBlk rq = block(BindAndStart);
  rq.Pointer1 = failing;
  return request(handle, rq);
}

NDIS_INIT_ONLY unsigned find_instance_name(const char* base, char out[16]) {
  for (unsigned n = 1; n <= common::MAX_INSTANCE_DIGIT; ++n) {
    if (common::InstanceDeviceName(base, n, out, 16) == 0) return 0;
    uint16_t h;
    // A name that cannot be opened is taken as free: if the first instance opens and the second
    // does not, the answer is 2.
    if (rt::dos::open(out, rt::dos::kRead, h) != 0) return n;
    rt::dos::close(h);
  }
  out[0] = '\0';
  return 0;
}

}  // namespace ndis::pm
