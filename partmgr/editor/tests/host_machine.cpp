// The widgets' host machine (partmgr/ui/tests/host) under the partition
// tool: the same console, keys and screen, with its stand-in INT 13h
// renamed out of the way, since the stand-in BIOS of the editor's tests
// (fakebios) serves the disks here.
#define DiskInt13 WidgetMachineDiskInt13
#include "machine.cpp"
#undef DiskInt13
