// PCISCAN.COM: adapter discovery in the bench. Scans for the test IDs
// F00Dh:1234h and F00Dh:5678h and prints which road found what.
#include <ndis/pcicfg.h>
#include <rt/print.h>
#include <rt/start.h>

namespace {
const ndis::pcicfg::Id kIds[] = {{0xF00D, 0x1234}, {0xF00D, 0x5678}};
const char* const kRoads[] = {"BIOS", "mechanism 1", "mechanism 2"};
}  // namespace

extern "C" int dos_main(char*) {
  rt::printf("present: BIOS %d, mechanism 1 %d, mechanism 2 %d\n", ndis::pcicfg::bios_present(),
             ndis::pcicfg::mech1_present(), ndis::pcicfg::mech2_present());
  ndis::pcicfg::FoundAdapterTable t;
  ndis::pcicfg::Road road;
  uint8_t rev = ndis::pcicfg::find_adapters(kIds, 2, t, &road);
  rt::printf("%u found by %s, revision %02X\n", t.count, kRoads[unsigned(road)], rev);
  for (unsigned i = 0; i < t.count; ++i)
    rt::printf("io %04X irq %u cache line %02X\n", t.ioBase[i], t.irq[i], t.cacheLine[i]);
  return 0;
}
