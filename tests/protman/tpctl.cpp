// TPCTL.COM: the test protocol's control program.
//   TPCTL BIND     BindAndStart through PROTMAN$ (the protocol manager then
//                  binds every registered protocol to its MACs)
//   TPCTL SEND n   sends an n-byte frame (bytes 0, 1, 2, ...; ReqHandle n)
//   TPCTL STATUS   what TESTPRT$ reports: its binding, the count of each
//                  lower-dispatch call the MAC made and the log of them
//   TPCTL SENDFILE f b i [t [g]]  sends the frames of file f ({u16
//                  length, bytes} each) in order, each as i bytes of
//                  immediate data and b data blocks, ReqHandle 1, 2, ...,
//                  g ticks apart; prints each answer; then stays t ticks
//                  (the frames leave meanwhile)
//   TPCTL BURST n len [t]   a burst of n frames of len bytes (to the
//                  broadcast address, 16 bytes immediate data and 2 blocks)
//                  with interrupts disabled;
//                  prints each answer; then stays until every frame
//                  answered REQUEST_QUEUED is confirmed, at most t ticks
//   TPCTL GEN op p1 [addr]  a general request (addr: 12 hex digits)
//   TPCTL INDOFF | INDON    IndicationOff / IndicationOn
//   TPCTL PKTDRV v          offer the packet-driver interface on vector v
//   TPCTL INTS m            call the MAC's entries with interrupts 0 disabled,
//                  1 enabled, 2 as before (see testprot::kInterrupts)
//   TPCTL VERDICT m [type]  answer frames: 0 decline all, 1 take all,
//                  2 decline only EtherType `type` (hex)
//   TPCTL ZEROAT n          leave the Indicate byte 0 at the n-th frame
//   TPCTL FORGET            empty the frame store and the confirmations
//   TPCTL WAIT n t          waits until n frames came or t ticks passed
//   TPCTL SLEEP t           waits t ticks
//   TPCTL DUMP f            writes what was recorded to file f (below)
//   TPCTL STATS             the MAC's kept statistics counters
//   TPCTL LACK              the MAC's count of frames lost for want of buffers
//   TPCTL HOLD n            keep up to n ReceiveChain buffers
//   TPCTL RELEASE i         ReceiveRelease of the i-th kept buffer (0-based)
//   TPCTL HELD              the kept buffers: "held n twice t changed c"
// Numbers are decimal, or hex with 0x.
//
// DUMP file: u16 frameCount, storeLost, confirmCount, confirmFaults,
// reentered, nestedComplete, stackFaults, registerFaults, interruptFaults,
// then confirmCount u16 ReqHandles, then the frame store.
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

uint32_t ticks() { return rt::far_read32(rt::FarPtr(0x40, 0x6C)); }

// Waits for the next interrupt (the timer tick at the latest).
void idle() { asm volatile("sti\n\thlt" : : : "memory"); }

unsigned number(const char* p) {
  unsigned n = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    for (p += 2;; ++p) {
      const char c = *p;
      if (c >= '0' && c <= '9') n = n * 16 + unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') n = n * 16 + unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') n = n * 16 + unsigned(c - 'A' + 10);
      else break;
    }
    return n;
  }
  for (; *p >= '0' && *p <= '9'; ++p) n = n * 10 + unsigned(*p - '0');
  return n;
}

bool query(testprot::Status& s) {
  uint16_t h, got = 0;
  if (rt::dos::open(testprot::kDeviceName, rt::dos::kRead, h) != 0) return false;
  uint16_t err = rt::dos::ioctl_read(h, &s, sizeof s, got);
  rt::dos::close(h);
  return err == 0 && got == sizeof s;
}

bool tell(const void* rec, uint16_t n) {
  uint16_t h, done = 0;
  if (rt::dos::open(testprot::kDeviceName, rt::dos::kReadWrite, h) != 0) return false;
  uint16_t err = rt::dos::ioctl_write(h, rec, n, done);
  rt::dos::close(h);
  return err == 0;
}

testprot::Status st;

int control(uint8_t what, uint16_t opcode, uint16_t param1, const char* addr = nullptr) {
  testprot::Control c{};
  c.op = testprot::kControl;
  c.what = what;
  c.opcode = opcode;
  c.param1 = param1;
  for (int i = 0; addr && i < 6; ++i) {
    char two[5] = {'0', 'x', addr[2 * i], addr[2 * i + 1], 0};
    c.addr[i] = uint8_t(number(two));
  }
  if (!tell(&c, sizeof c) || !query(st)) {
    rt::printf("%s does not answer\n", testprot::kDeviceName);
    return 2;
  }
  rt::printf("%02X\n", st.controlStatus);
  return 0;
}

testprot::SendSplit split;

int send_file(const char* name, uint8_t blocks, uint8_t immed, unsigned linger, unsigned gap) {
  uint16_t f;
  if (rt::dos::open(name, rt::dos::kRead, f) != 0) {
    rt::printf("%s cannot be opened\n", name);
    return 2;
  }
  uint16_t handle = 0;
  for (;;) {
    uint16_t len = 0, got = 0;
    if (rt::dos::read(f, &len, 2, got) != 0 || got != 2) break;
    if (len > testprot::kMaxFrame || rt::dos::read(f, split.frame, len, got) != 0 || got != len) {
      rt::printf("bad frame file\n");
      rt::dos::close(f);
      return 3;
    }
    split.op = testprot::kSendSplit;
    split.blocks = blocks;
    split.immed = immed;
    split.len = len;
    split.handle = ++handle;
    split.repeat = 1;
    if (!tell(&split, uint16_t(testprot::kSendSplitHeader + len)) || !query(st)) {
      rt::printf("%s refused the frame\n", testprot::kDeviceName);
      rt::dos::close(f);
      return 3;
    }
    rt::printf("%02X ", st.sendStatus);
    const uint32_t t0 = ticks();
    while (ticks() - t0 < gap) idle();
  }
  rt::dos::close(f);
  rt::printf("\n");
  const uint32_t t0 = ticks();
  while (ticks() - t0 < linger) idle();
  return 0;
}

int burst(unsigned n, unsigned len, unsigned linger) {
  if (len > testprot::kMaxFrame) len = testprot::kMaxFrame;
  if (n > testprot::kMaxBurst) n = testprot::kMaxBurst;
  split.op = testprot::kSendSplit;
  // The copy number lies in the immediate data, which the MAC copies before
  // it returns; the blocks (the same for every copy) stay untouched until
  // each queued copy is confirmed.
  split.blocks = 2;
  split.immed = 16;
  split.len = uint16_t(len);
  split.handle = 1;
  split.repeat = uint8_t(n);
  for (unsigned i = 0; i < len; ++i) split.frame[i] = i < 6 ? 0xFF : uint8_t(i);
  if (len > 13) split.frame[12] = 0x88, split.frame[13] = 0xB5;
  if (!tell(&split, uint16_t(testprot::kSendSplitHeader + len)) || !query(st)) return 2;
  unsigned queued = 0;
  for (unsigned i = 0; i < n; ++i) queued += st.burst[i] == common::REQUEST_QUEUED;
  const uint32_t t0 = ticks();
  testprot::Status now;
  while (query(now) && now.confirmCount < queued && ticks() - t0 < linger) idle();
  for (unsigned i = 0; i < n; ++i) rt::printf("%02X ", st.burst[i]);
  rt::printf("\n");
  return 0;
}

int wait(unsigned frames, unsigned limit) {
  const uint32_t t0 = ticks();
  while (query(st) && st.frameCount < frames && ticks() - t0 < limit) idle();
  rt::printf("frames %u\n", st.frameCount);
  return 0;
}

int dump(const char* name) {
  if (!query(st)) return 2;
  uint16_t f, done;
  if (rt::dos::create(name, 0, f) != 0) return 3;
  const uint16_t head[9] = {st.frameCount,   st.storeLost,   st.confirmCount,   st.confirmFaults,  st.reentered,
                            st.nestedComplete, st.stackFaults, st.registerFaults, st.interruptFaults};
  rt::dos::write(f, head, sizeof head, done);
  rt::dos::write(f, st.confirms, uint16_t(2 * (st.confirmCount < testprot::kMaxConfirms ? st.confirmCount : testprot::kMaxConfirms)), done);
  rt::dos::write_far(f, rt::FarPtr(st.store.seg, st.store.off), st.storeUsed, done);
  rt::dos::close(f);
  return done == st.storeUsed ? 0 : 3;
}

int lack() {
  if (!query(st) || !st.bound) return 2;
  rt::FarPtr mac(st.macCC.seg, st.macCC.off);
  common::FarAddr ssp = common::FarAddr::from_u32(rt::far_read32(mac + offsetof(common::CommChar, CcSSp)));
  rt::printf("lack %lu\n", (unsigned long)rt::far_read32(rt::FarPtr(ssp.seg, ssp.off) + offsetof(common::MACSpecStat, MssRFLack)));
  return 0;
}

int stats() {
  if (!query(st) || !st.bound) return 2;
  rt::FarPtr mac(st.macCC.seg, st.macCC.off);
  common::FarAddr ssp = common::FarAddr::from_u32(rt::far_read32(mac + offsetof(common::CommChar, CcSSp)));
  common::MACSpecStat m;
  rt::far_copy_in(&m, rt::FarPtr(ssp.seg, ssp.off), sizeof m);
  rt::printf("FR %lu RFCRC %lu FRMC %lu FRBC %lu FS %lu FSMC %lu FSBC %lu\n", (unsigned long)m.MssFR,
             (unsigned long)m.MssRFCRC, (unsigned long)m.MssFRMC, (unsigned long)m.MssFRBC, (unsigned long)m.MssFS,
             (unsigned long)m.MssFSMC, (unsigned long)m.MssFSBC);
  return 0;
}

}  // namespace

extern "C" int dos_main(char* tail) {
  char* argv[6];
  int argc = rt::split_args(tail, argv, 6);
  auto is = [&](const char* w) { return argc >= 1 && rt::str_icmp(argv[0], w) == 0; };
  if (is("BIND")) return bind();
  if (is("STATUS")) return status();
  if (is("SEND") && argc >= 2) return send(number(argv[1]));
  if (is("SENDFILE") && argc >= 4) return send_file(argv[1], uint8_t(number(argv[2])), uint8_t(number(argv[3])), argc >= 5 ? number(argv[4]) : 0,
                     argc >= 6 ? number(argv[5]) : 0);
  if (is("BURST") && argc >= 3) return burst(number(argv[1]), number(argv[2]), argc >= 4 ? number(argv[3]) : 0);
  if (is("GEN") && argc >= 3)
    return control(testprot::kGeneral, uint16_t(number(argv[1])), uint16_t(number(argv[2])), argc >= 4 ? argv[3] : nullptr);
  if (is("INDOFF")) return control(testprot::kIndicationOff, 0, 0);
  if (is("INDON")) return control(testprot::kIndicationOn, 0, 0);
  if (is("VERDICT") && argc >= 2)
    return control(testprot::kVerdict, argc >= 3 ? uint16_t(number(argv[2])) : 0, uint16_t(number(argv[1])));
  if (is("ZEROAT") && argc >= 2) return control(testprot::kIndicateZeroAt, 0, uint16_t(number(argv[1])));
  if (is("FORGET")) return control(testprot::kForget, 0, 0);
  if (is("PKTDRV") && argc >= 2) return control(testprot::kPacketDriver, 0, uint16_t(number(argv[1])));
  if (is("INTS") && argc >= 2) return control(testprot::kInterrupts, 0, uint16_t(number(argv[1])));
  if (is("SLEEP") && argc >= 2) {
    const uint32_t t0 = ticks();
    while (ticks() - t0 < number(argv[1])) idle();
    return 0;
  }
  if (is("WAIT") && argc >= 3) return wait(number(argv[1]), number(argv[2]));
  if (is("DUMP") && argc >= 2) return dump(argv[1]);
  if (is("STATS")) return stats();
  if (is("LACK")) return lack();
  if (is("HOLD") && argc >= 2) return control(testprot::kHold, 0, uint16_t(number(argv[1])));
  if (is("RELEASE") && argc >= 2) return control(testprot::kRelease, 0, uint16_t(number(argv[1])));
  if (is("HELD")) {
    if (!query(st)) return 2;
    rt::printf("held %u twice %u changed %u\n", st.heldCount, st.lentTwice, st.heldChanged);
    return 0;
  }
  rt::printf("usage: TPCTL BIND | SEND n | STATUS | SENDFILE f b i | GEN op p1 [addr] | INDOFF | INDON\n"
             "       VERDICT m [type] | ZEROAT n | FORGET | INTS m | WAIT n t | SLEEP t | DUMP f | STATS\n");
  return 1;
}
