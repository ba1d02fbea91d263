// TPCTL.COM: the test protocol's control program.
//   TPCTL BIND     BindAndStart through PROTMAN$ (the protocol manager then
//                  binds every registered protocol to its MACs)
//   TPCTL SEND n   sends an n-byte frame (bytes 0, 1, 2, ...; ReqHandle n)
//   TPCTL STATUS   what TESTPRT$ reports: its binding, the count of each
//                  lower-dispatch call the MAC made and the log of them
#include <common/ndis.h>
#include <ndis/pm.h>
#include <rt/cmdline.h>
#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/print.h>
#include <rt/start.h>

#include "testprot.h"

namespace {

int bind() {
  uint16_t h;
  if (ndis::pm::open(h) != 0) {
    rt::printf("PROTMAN$ cannot be opened\n");
    return 2;
  }
  static ndis::pm::FailingModules failing;
  rt::FarPtr f = rt::far_of(&failing);
  uint16_t st = ndis::pm::bind_and_start(h, common::FarAddr::of(f.seg, f.off));
  ndis::pm::close(h);
  if (st == 0)
    rt::printf("BindAndStart 00\n");
  else
    rt::printf("BindAndStart %02X: %s to %s\n", st, failing.UpperName, failing.LowerName);
  return st == 0 ? 0 : 3;
}

int send(unsigned n) {
  static testprot::Send s;
  if (n > testprot::kMaxFrame) n = testprot::kMaxFrame;
  s.op = testprot::kSend;
  s.len = uint16_t(n);
  s.handle = uint16_t(n);
  for (unsigned i = 0; i < n; ++i) s.frame[i] = uint8_t(i);
  uint16_t h, done = 0;
  if (rt::dos::open(testprot::kDeviceName, rt::dos::kReadWrite, h) != 0) {
    rt::printf("%s cannot be opened\n", testprot::kDeviceName);
    return 2;
  }
  uint16_t err = rt::dos::ioctl_write(h, &s, uint16_t(testprot::kSendHeader + n), done);
  rt::dos::close(h);
  if (err != 0) {
    rt::printf("%s refused the frame (DOS error %u)\n", testprot::kDeviceName, err);
    return 3;
  }
  return 0;
}

int status() {
  uint16_t h, got = 0;
  if (rt::dos::open(testprot::kDeviceName, rt::dos::kRead, h) != 0) {
    rt::printf("%s cannot be opened\n", testprot::kDeviceName);
    return 2;
  }
  testprot::Status s{};
  uint16_t err = rt::dos::ioctl_read(h, &s, sizeof s, got);
  rt::dos::close(h);
  if (err != 0 || got != sizeof s) {
    rt::printf("%s does not answer\n", testprot::kDeviceName);
    return 3;
  }
  rt::printf("module %u, bound %u", s.moduleId, s.bound);
  if (s.bound) rt::printf(" to %s (module %u)", s.macName, s.macModuleId);
  if (s.bindStatus != 0xFF) rt::printf(", Bind %02X", s.bindStatus);
  if (s.sendStatus != 0xFFFF) rt::printf(", TransmitChain %02X", s.sendStatus);
  rt::printf("\nfaults %u %u %u, calls:", s.stackFaults, s.registerFaults, s.interruptFaults);
  for (unsigned i = 0; i < testprot::kUpcalls; ++i) rt::printf(" %u", s.calls[i]);
  rt::printf("\n");
  static const char* const kNames[] = {"RequestConfirm", "TransmitConfirm", "ReceiveLookahead",
                                       "IndicationComplete", "ReceiveChain", "StatusIndication"};
  for (unsigned i = 0; i < s.logCount && i < testprot::kLogEntries; ++i) {
    const testprot::LogEntry& e = s.log[i];
    rt::printf("%s %04X %04X %04X\n", e.upcall < testprot::kUpcalls ? kNames[e.upcall] : "?", e.a, e.b, e.c);
  }
  return 0;
}

}  // namespace

extern "C" int dos_main(char* tail) {
  char* argv[2];
  int argc = rt::split_args(tail, argv, 2);
  if (argc >= 1 && rt::str_icmp(argv[0], "BIND") == 0) return bind();
  if (argc >= 1 && rt::str_icmp(argv[0], "STATUS") == 0) return status();
  if (argc >= 2 && rt::str_icmp(argv[0], "SEND") == 0) {
    unsigned n = 0;
    for (const char* p = argv[1]; *p >= '0' && *p <= '9'; ++p) n = n * 10 + unsigned(*p - '0');
    return send(n);
  }
  rt::printf("usage: TPCTL BIND | SEND n | STATUS\n");
  return 1;
}
