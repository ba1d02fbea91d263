// Two virtual PCs on one wire, each with one of the kit's chips (the
// bench's register model), loading the protocol manager stand-in, the kit
// driver and the test protocol from CONFIG.SYS; TPCTL drives the test
// protocol and dumps what it recorded.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/netdrv.h>
#include <testsupport/tworig.h>
#include <vpc/kitnic.h>
#include <vpc/pc.h>
#include <vpc/pci.h>
#include <vpc/qmx4412c.h>
#include <vpc/wire.h>
#include <vpc/zr440.h>
#include <vpc/zr4400.h>

namespace kittraffic {

namespace fs = std::filesystem;
using netdrv::Bytes;

constexpr int kIrq = netdrv::kRigIrq;
using netdrv::kBcast;
using netdrv::kJoined;
using netdrv::kMacA;
using netdrv::kMacB;
using netdrv::kUnjoined;

using Kit = netdrv::DriverOn<vpc::KitNic>;
using Node = netdrv::Node<vpc::KitNic>;
using Rig = netdrv::Rig<vpc::KitNic>;
using netdrv::Dump;
using netdrv::frame;
using netdrv::hex;
using netdrv::in_order;
using netdrv::read_all;
using netdrv::same_frames;
using netdrv::write_all;

// What a chip model counted, for failure messages.
inline std::string counted(const vpc::KitNic& n) {
  const auto& c = n.counters();
  char b[200];
  std::snprintf(b, sizeof b, "tx %llu refused %llu nolink %llu err %llu rx %llu nobuf %llu dmafail %llu filtered %llu",
                (unsigned long long)c.tx_frames, (unsigned long long)c.tx_refused, (unsigned long long)c.tx_no_link,
                (unsigned long long)c.tx_errors, (unsigned long long)c.rx_frames, (unsigned long long)c.rx_no_buffer,
                (unsigned long long)c.rx_dma_failed, (unsigned long long)c.filtered);
  return b;
}

inline const std::vector<Kit>& kits() {
  static const std::vector<Kit> v = {
      {"KELGN2", "KELGN2.DOS", KELGN2_DOS, "KELGN2$", KELGN2_MAP, 13,
       [](vpc::Machine& m, vpc::Wire* w, const vpc::KitNic::Options& o) -> std::unique_ptr<vpc::KitNic> {
         return std::make_unique<vpc::Zr4400>(m, w, o);
       }},
      {"KELFN2", "KELFN2.DOS", KELFN2_DOS, "KELFN2$", KELFN2_MAP, 13,
       [](vpc::Machine& m, vpc::Wire* w, const vpc::KitNic::Options& o) -> std::unique_ptr<vpc::KitNic> {
         return std::make_unique<vpc::Zr440>(m, w, o);
       },
       [](vpc::KitNic::Options& o) { o.phy_options.gigabit = false; }},
      {"QMX12C", "QMX12C.DOS", QMX12C_DOS, "QMX12C$", QMX12C_MAP, 5,
       [](vpc::Machine& m, vpc::Wire* w, const vpc::KitNic::Options& o) -> std::unique_ptr<vpc::KitNic> {
         return std::make_unique<vpc::Qmx4412c>(m, w, o);
       },
       [](vpc::KitNic::Options& o) {
         o.internal_phy = true;
         o.phy_options.gigabit = false;
       }},
  };
  return v;
}

}  // namespace kittraffic
