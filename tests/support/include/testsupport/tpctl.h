// The test protocol in a driver's bench runs, driven by its control
// program TPCTL: the stand-ins a PC's folder holds beside the driver, the
// commands, the DUMP of what the protocol recorded, and frames from a host
// station on the wire. The including target defines PROTMAN_DOS,
// TESTPROT_DOS and TPCTL_COM (the built stand-ins).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <testsupport/netdrv.h>
#include <vpc/pc.h>
#include <vpc/wire.h>

namespace netdrv {

// The protocol manager stand-in, the test protocol and TPCTL.COM, copied
// into a PC's folder.
inline void put_test_protocol(const fs::path& dir) {
  write_all(dir / "PROTMAN.DOS", read_all(PROTMAN_DOS));
  write_all(dir / "TESTPROT.DOS", read_all(TESTPROT_DOS));
  write_all(dir / "TPCTL.COM", read_all(TPCTL_COM));
}

// Runs TPCTL with args and answers what it printed; a failed run or a
// non-zero exit code fails the test.
inline std::string tpctl(vpc::Pc& pc, const std::string& args) {
  const size_t from = pc.out().size();
  auto r = pc.run("TPCTL.COM", args);
  EXPECT_TRUE(r.ok()) << args << ": " << r.message;
  EXPECT_EQ(r.exit_code, 0) << args << ": " << pc.out().substr(from);
  return pc.out().substr(from);
}

// Binds the test protocol and opens the adapter (OpenAdapter).
inline void bind_and_open(vpc::Pc& pc) {
  EXPECT_EQ(tpctl(pc, "BIND"), "BindAndStart 00\r\n") << pc.out();
  EXPECT_EQ(tpctl(pc, "GEN 4 0"), "00\r\n") << pc.out();
}

// What the test protocol recorded (TPCTL DUMP into RX.BIN of the PC's
// folder dir).
inline Dump dump(vpc::Pc& pc, const fs::path& dir) {
  tpctl(pc, "DUMP RX.BIN");
  return parse(read_all(dir / "RX.BIN"));
}

// The peer's frames on the wire, each followed by `gapTicks` timer ticks
// of sleep (none: all at once); the PC waits until `want` came, then
// sleeps two ticks, so that anything that should not have come has had
// its time.
inline Dump receive(vpc::Pc& pc, const fs::path& dir, vpc::HostStation& peer, const std::vector<Bytes>& fs,
                    unsigned want, unsigned gapTicks = 0) {
  tpctl(pc, "FORGET");
  for (const Bytes& f : fs) {
    EXPECT_TRUE(peer.send(f));
    if (gapTicks) tpctl(pc, "SLEEP " + std::to_string(gapTicks));
  }
  tpctl(pc, "WAIT " + std::to_string(want) + " 18");
  tpctl(pc, "SLEEP 2");
  return dump(pc, dir);
}

// The frames a host station got, in order.
inline std::vector<Bytes> frames_got(const vpc::HostStation& peer) {
  std::vector<Bytes> v;
  for (const auto& r : peer.got) v.push_back(r.bytes);
  return v;
}

}  // namespace netdrv
