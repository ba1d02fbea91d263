// The names of the partition types, as the boot menu and the program show
// them: the named IDs in one packed list (an ID byte each, the names one
// after another), which the kernel's data can afford; the hidden IDs share
// one text, every other ID the unknown-ID text.
#include "kv/typename.h"

namespace kv {

namespace {

constexpr uint8_t kNamedIds[] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    0x0C, 0x0E, 0x0F, 0x10, 0x12, 0x18, 0x20, 0x24, 0x39, 0x3C, 0x40, 0x41,
    0x42, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x61, 0x63, 0x64, 0x65, 0x70, 0x75, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85,
    0x86, 0x87, 0x8E, 0x93, 0x94, 0x9F, 0xA0, 0xA5, 0xA6, 0xA7, 0xA9, 0xAF,
    0xB7, 0xB8, 0xC1, 0xC4, 0xC6, 0xC7, 0xDA, 0xDB, 0xDE, 0xE1, 0xE3, 0xE4,
    0xEB, 0xEE, 0xEF, 0xF1, 0xF2, 0xF4, 0xFE, 0xFF,
};

// The names of kNamedIds, in order, each ended by its NUL.
const char kNames[] =
    /* 00h */ "none\0"
    /* 01h */ "DOS FAT12\0"
    /* 02h */ "XENIX root\0"
    /* 03h */ "XENIX usr\0"
    /* 04h */ "DOS FAT16 <32M\0"
    /* 05h */ "Extended\0"
    /* 06h */ "DOS FAT16 >=32M\0"
    /* 07h */ "HPFS/NTFS\0"
    /* 08h */ "AIX\0"
    /* 09h */ "AIX bootable\0"
    /* 0Ah */ "OS/2 Boot Manag\0"
    /* 0Bh */ "DOS FAT32\0"
    /* 0Ch */ "DOS FAT32(LBA)\0"
    /* 0Eh */ "DOS FATs(LBA)\0"
    /* 0Fh */ "DOS Extend(LBA)\0"
    /* 10h */ "OPUS\0"
    /* 12h */ "Compaq diagnost\0"
    /* 18h */ "AST WindowsSwap\0"
    /* 20h */ "KVN Boot Manage\0"
    /* 24h */ "NECDOS\0"
    /* 39h */ "Plan9\0"
    /* 3Ch */ "Partition Magic\0"
    /* 40h */ "Venix 80286\0"
    /* 41h */ "PPC PReP Boot\0"
    /* 42h */ "SFS\0"
    /* 4Dh */ "QNX4.x\0"
    /* 4Eh */ "QNX4.x 2nd part\0"
    /* 4Fh */ "QNX4.x 3nd part\0"
    /* 50h */ "OnTrack DM\0"
    /* 51h */ "OnTrack DM6 Aux\0"
    /* 52h */ "CP/M\0"
    /* 53h */ "OnTrack DM6 Aux\0"
    /* 54h */ "OnTrack DM6\0"
    /* 55h */ "EZ-Drive\0"
    /* 56h */ "Golden Bow\0"
    /* 57h */ "Priam Edisk\0"
    /* 61h */ "SpeedStor\0"
    /* 63h */ "GNU HURD\0"
    /* 64h */ "Novell Netware\0"
    /* 65h */ "Novell Netware\0"
    /* 70h */ "DiskSecure Mult\0"
    /* 75h */ "PC/IX\0"
    /* 80h */ "Old MINIX\0"
    /* 81h */ "MINIX/old Linux\0"
    /* 82h */ "Linux swap\0"
    /* 83h */ "Linux native\0"
    /* 84h */ "hidden OS/2 C:\0"
    /* 85h */ "Linux extended\0"
    /* 86h */ "NTFS volume set\0"
    /* 87h */ "NTFS volume set\0"
    /* 8Eh */ "Linux LVM\0"
    /* 93h */ "Amoeba\0"
    /* 94h */ "Amoeba BBT\0"
    /* 9Fh */ "BSD/OS\0"
    /* A0h */ "IBM Thinkpad hi\0"
    /* A5h */ "FreeBSD\0"
    /* A6h */ "Open BSD\0"
    /* A7h */ "NEXTSTEP\0"
    /* A9h */ "NetBSD\0"
    /* AFh */ "HFS\0"
    /* B7h */ "BSDI fs\0"
    /* B8h */ "BSDI swap\0"
    /* C1h */ "DRDOS/sec FAT\0"
    /* C4h */ "DRDOS/sec FAT\0"
    /* C6h */ "DRDOS/sec FAT\0"
    /* C7h */ "Syrinx\0"
    /* DAh */ "Non-FS data\0"
    /* DBh */ "CP/M\0"
    /* DEh */ "Dell Utility\0"
    /* E1h */ "DOS access\0"
    /* E3h */ "DOS R/O\0"
    /* E4h */ "SpeedStor\0"
    /* EBh */ "BeOS fs\0"
    /* EEh */ "EFI GPT\0"
    /* EFh */ "EFI (FAT-12/16)\0"
    /* F1h */ "SpeedStor\0"
    /* F2h */ "DOS secondary\0"
    /* F4h */ "SpeedStor\0"
    /* FEh */ "LAN step\0"
    /* FFh */ "BBT\0";

static_assert(sizeof kNames > sizeof kNamedIds);

const char kUnknown[] = "不詳的系統ID";
const char kHidden[] = "[隱藏分區]";
const char kFloppy[] = "軟盤機";
const char kIdLost[] = "備份ID遺失";
const char kNotNow[] = "[目前無法激活]";

}  // namespace

extern "C" const char* PartTypeName(uint16_t id) {
  switch (id) {
    case 0x11: case 0x14: case 0x16: case 0x17: case 0x1B: case 0x1C: case 0x1E: case 0x26:
      return kHidden;
    case 0x101:
      return kFloppy;
    case 0x102:
      return kIdLost;
    case 0x103:
      return kNotNow;
  }
  const char* name = kNames;
  for (uint8_t named : kNamedIds) {
    if (named == id) return name;
    while (*name++) {
    }
  }
  return kUnknown;
}

}  // namespace kv
