// Requests to the protocol manager behind the PROTMAN$ device: the request
// block (common::RqBlk) sent as an IOCTL read (INT 21h AX=4402h, CX = 14)
// on a handle from a DOS open of PROTMAN$, or by a far call to the entry
// that GetProtocolManagerLinkage answers. And the instance device name by
// which one loaded copy of a driver tells itself from the others.
//
// Every function answers the request's status (0 = SUCCESS); a DOS error
// on the IOCTL is written into Status as FFh (GENERAL_FAILURE) and
// answered as that.
#pragma once
#include <stdint.h>

#include <common/protman.h>
#include <rt/config.h>

namespace ndis::pm {

using common::FarAddr;

// Opcodes beyond those in common/protman.h that the protocol manager serves.
constexpr uint16_t BindAndStart = 3;  // Pointer1 = FailingModules (or null)

// Filled by BindAndStart when a binding fails: the two module names.
struct __attribute__((packed)) FailingModules {
  char UpperName[16];
  char LowerName[16];
};
static_assert(sizeof(FailingModules) == 32);

// The binding list that a protocol passes in RegisterModule's Pointer2:
// the names of the modules it is to be bound to.
constexpr uint16_t kMaxBindings = 8;
struct __attribute__((packed)) BindingList {
  uint16_t NumBindings;
  char ModuleName[kMaxBindings][16];
};
static_assert(sizeof(BindingList) == 2 + 16 * kMaxBindings);

struct Linkage {
  FarAddr entry;  // the far entry (Pointer1 of the answer)
  uint16_t ds;    // the protocol manager's data segment (Word1)
};

constexpr char kDeviceName[] = "PROTMAN$";

// DOS open of PROTMAN$ for reading; answers the DOS error (0: opened).
uint16_t open(uint16_t& handle);
void close(uint16_t handle);

// The two ways of sending a request block.
uint16_t request(uint16_t handle, common::RqBlk& rq);
uint16_t request_far(const Linkage& link, common::RqBlk& rq);

uint16_t get_info(uint16_t handle, FarAddr& firstModule, uint16_t& version);
uint16_t get_linkage(uint16_t handle, Linkage& link);
uint16_t register_module(uint16_t handle, FarAddr commChar, FarAddr bindings = FarAddr{});
uint16_t register_module(const Linkage& link, FarAddr commChar, FarAddr bindings = FarAddr{});
uint16_t bind_and_start(uint16_t handle, FarAddr failing = FarAddr{});

// The instance device name for a driver whose base name is base ("qarnd$"):
// the first of base, base with 2 before the '$', ... 9, that DOS cannot
// open (no device answers to it yet). Writes it to out and answers its
// copy number 1..9; answers 0 when all nine are taken (or base has no '$').
unsigned find_instance_name(const char* base, char out[16]);

}  // namespace ndis::pm
