// The boot manager: the boot kernel that runs at power-on (and inside the
// program as the preview of the menu being edited), its loader sector, the
// resident drive-swap hook it leaves behind, and the installer that writes
// the three onto a disk.
//
// On disk the kernel is one run of sectors at the installation place: the
// loader sector, the data sectors (KernelData from DS:0271h, kv/image.h) and
// the code sectors (the code image up to its end mark, then the 174-byte
// hook, the last sector padded with zeros). The counts follow from the
// image's sizes (KernelCodeSectors and friends below).
#pragma once
#include <stdint.h>

#include "kv/bootmenu.h"
#include "kv/disk.h"
#include "kv/partlist.h"

namespace kv {

constexpr uint16_t kLoaderImageSize = 0x1A0;  // the loader's own bytes of its sector
constexpr uint16_t kHookSize = 174;

// The hook block's fields (offsets in the 174 bytes).
constexpr uint16_t kHookOldVector = 0xA4, kHookInCall = 0xA8, kHookSwapOn = 0xAA, kHookSwapDrive = 0xAB,
                   kHookScratch = 0xAC;

// The loader sector's fields.
constexpr uint16_t kLoaderCodeSectors = 0x0F, kLoaderDataSectors = 0x10, kLoaderDrive = 0x11,
                   kLoaderCylinder = 0x12, kLoaderHead = 0x14, kLoaderSector = 0x15, kLoaderDataLba = 0x16;

// What the installer writes to: the disk, its list, the target entry (for
// the MBR track and a floppy cylinder 0, head 0, sector 1, type 20h) and
// whether the partition tables are to be written first.
struct InstallTarget {
  DiskObject* disk;
  PartList* list;
  PartEntry entry;
  uint8_t place;  // header's installation place: FFh MBR track, 1-4 partition, 0 floppy
  int tablesChanged;
};

// Results of WriteKernelImage / InstallAction.
constexpr int kInstallOk = 0, kInstallIoFailed = -1, kInstallTrackShort = -2, kInstallTablesFailed = -100;

extern "C" {

// The kernel's entry, the code image's first byte: at power-on the loader
// jumps to it with DL = the boot drive; the program calls it as the preview
// of the menu in KernelData (menu and password prompt, then back).
void KernelMain();

// The main menu's redraw around the installer's target summary: phase 0
// draws the main frame (before the installer puts its saved region back),
// phase 1 the menu's summary. Null: the screen is left as the target's
// choice left it.
extern void (*InstallRedrawHook)(int phase);

// The code image's size (up to the end of its end mark) and its byte i,
// read from the image's own code segment, wherever the caller runs.
uint16_t KernelCodeSize();
uint8_t KernelCodeByte(uint16_t i);

// The installer's dialogue: where to (type-20h partition, MBR track,
// floppy), the room and foreign-loader checks, the undo journal, the write.
// menu is the configuration in KernelData, list the work disk's list.
void InstallBootManager(BootMenuConfig* menu, PartList* list);

// The sector counts of the image this program carries: code sectors = the
// code image up to its end mark plus the hook, rounded up; data sectors =
// KernelData's, rounded up; the whole = 1 + data + code.
uint16_t KernelCodeSectors();
uint16_t KernelDataSectors();
uint16_t KernelSectors();

}  // extern "C"

// The partition tables first when the target changed them (-100 when that
// fails), then WriteKernelImage.
int InstallAction(InstallTarget* target);
// Writes the loader sector, the data and the code sectors to the target: 0,
// -1 on a failed read or write or MBR rebuild, -2 when the MBR track is too
// short for the kernel.
int WriteKernelImage(InstallTarget* target);
// 1 when the four letters LILO or GRUB (as given: the caller upper-cases)
// start at one of the offsets 3 to 7 of the sector.
int CheckForeignLoader(const uint8_t* sector);

}  // namespace kv
