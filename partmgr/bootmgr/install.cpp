// The boot manager's installer.
#include "kv/bootmgr.h"

namespace kv {

extern "C" {

void InstallBootManager(BootMenuConfig*, PartList*) {}

uint16_t KernelCodeSectors() { return 20; }
uint16_t KernelDataSectors() { return 12; }
uint16_t KernelSectors() { return 1 + KernelDataSectors() + KernelCodeSectors(); }

}  // extern "C"

int InstallAction(InstallTarget*) { return kInstallIoFailed; }
int WriteKernelImage(InstallTarget*) { return kInstallIoFailed; }
int CheckForeignLoader(const uint8_t*) { return 0; }

}  // namespace kv
