// The program's calls on every disk object, kept in the code segment of the
// disk driver: the objects' operations are near code addresses there.
#include "kv/app.h"
#include "kv/disk.h"

namespace kv {

extern "C" {

void OpenAllDisks() {
  for (int n = HardDiskCount(); n >= 1; --n) HardDisk(n)->ops->Open(HardDisk(n));
  for (int n = FloppyCount(); n >= 1; --n) FloppyDisk(n)->ops->Open(FloppyDisk(n));
}

void CloseAllDisks() {
  for (int n = HardDiskCount(); n >= 1; --n) HardDisk(n)->ops->Close(HardDisk(n));
  for (int n = FloppyCount(); n >= 1; --n) FloppyDisk(n)->ops->Close(FloppyDisk(n));
}

}  // extern "C"

}  // namespace kv
