// DOS device-driver records: the device header at offset 0 of a driver
// image, the request header DOS passes to the strategy routine, the request
// bodies the system's drivers serve or send (INIT, IOCTL INPUT, OPEN and
// CLOSE, READ LONG towards CD-ROM drivers), the status word and the break
// address. Used by every network driver and by the CD-ROM redirector's calls
// into CD-ROM drivers, and by the stand-ins that play those drivers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/faraddr.h>

namespace common {

struct __attribute__((packed)) DeviceHeader {
  FarAddr NextDriver;   // FFFFh:FFFFh in the image; DOS links the chain
  uint16_t Attribute;   // DEV_ATTR_*
  uint16_t Strategy;    // offset of the strategy routine
  uint16_t Interrupt;   // offset of the interrupt routine
  char Name[8];         // blank-padded, no NUL
};
static_assert(sizeof(DeviceHeader) == 18);
static_assert(offsetof(DeviceHeader, Attribute) == 4);
static_assert(offsetof(DeviceHeader, Strategy) == 6);
static_assert(offsetof(DeviceHeader, Interrupt) == 8);
static_assert(offsetof(DeviceHeader, Name) == 10);

constexpr uint16_t DEV_ATTR_CHARACTER = 0x8000;
constexpr uint16_t DEV_ATTR_IOCTL = 0x4000;
constexpr uint16_t DEV_ATTR_OPEN_CLOSE = 0x0800;
constexpr uint16_t DEV_ATTR_GENERIC_IOCTL = 0x0040;

// Writes a device name (NUL-terminated; at most 8 characters are taken)
// into the header's name field, blank-padded.
constexpr void SetDeviceName(DeviceHeader& h, const char* name) {
  size_t i = 0;
  for (; i < sizeof h.Name && name[i] != '\0'; ++i) h.Name[i] = name[i];
  for (; i < sizeof h.Name; ++i) h.Name[i] = ' ';
}

// ---------------------------------------------------------------------------
// Requests

struct __attribute__((packed)) RequestHeader {
  uint8_t Length;       // of the whole request
  uint8_t Unit;
  uint8_t Command;      // DEV_CMD_*
  uint16_t Status;      // status word
  uint8_t Reserved[8];
};
static_assert(sizeof(RequestHeader) == 13);
static_assert(offsetof(RequestHeader, Unit) == 1);
static_assert(offsetof(RequestHeader, Command) == 2);
static_assert(offsetof(RequestHeader, Status) == 3);
static_assert(offsetof(RequestHeader, Reserved) == 5);

constexpr uint8_t DEV_CMD_INIT = 0x00;
constexpr uint8_t DEV_CMD_IOCTL_INPUT = 0x03;
constexpr uint8_t DEV_CMD_OPEN = 0x0D;   // header only
constexpr uint8_t DEV_CMD_CLOSE = 0x0E;  // header only
constexpr uint8_t DEV_CMD_READ_LONG = 0x80;

// Status word: bit 15 error, bit 8 done, bits 7-0 the error code.
constexpr uint16_t DEV_STATUS_ERROR = 0x8000;
constexpr uint16_t DEV_STATUS_DONE = 0x0100;
constexpr uint16_t DEV_STATUS_CODE_MASK = 0x00FF;
constexpr uint8_t DEV_ERR_NOT_READY = 0x02;
constexpr uint8_t DEV_ERR_UNKNOWN_COMMAND = 0x03;
constexpr uint8_t DEV_ERR_GENERAL_FAILURE = 0x0C;
constexpr uint16_t DevErrorStatus(uint8_t code) { return uint16_t(DEV_STATUS_ERROR | DEV_STATUS_DONE | code); }
constexpr uint16_t DEV_STATUS_NOT_READY = DevErrorStatus(DEV_ERR_NOT_READY);              // 8102h
constexpr uint16_t DEV_STATUS_UNKNOWN_COMMAND = DevErrorStatus(DEV_ERR_UNKNOWN_COMMAND);  // 8103h
constexpr uint16_t DEV_STATUS_GENERAL_FAILURE = DevErrorStatus(DEV_ERR_GENERAL_FAILURE);  // 810Ch
static_assert(DEV_STATUS_NOT_READY == 0x8102 && DEV_STATUS_GENERAL_FAILURE == 0x810C);

// INIT (command 0).
struct __attribute__((packed)) InitRequest {
  RequestHeader Header;
  uint8_t Units;         // left untouched by a character driver
  FarAddr BreakAddress;  // written by the driver: first byte not kept resident
  FarAddr CmdLine;       // the DEVICE= line after '=': the path, then arguments
};
static_assert(sizeof(InitRequest) == 0x16);
static_assert(offsetof(InitRequest, Units) == 0x0D);
static_assert(offsetof(InitRequest, BreakAddress) == 0x0E);
static_assert(offsetof(InitRequest, CmdLine) == 0x12);

// The break address that keeps the first residentBytes of an image loaded
// at loadSeg: whole paragraphs, offset 0. residentBytes 0 keeps nothing
// (loadSeg:0000). Counted in 32 bits, so a resident part near 64 KB does not
// wrap to a small break.
constexpr FarAddr BreakAddressFor(uint16_t loadSeg, uint32_t residentBytes) {
  return FarAddr::of(uint16_t(loadSeg + (residentBytes + 15) / 16), 0);
}

// IOCTL INPUT (command 3).
struct __attribute__((packed)) IoctlInputRequest {
  RequestHeader Header;
  uint8_t MediaDescriptor;  // 0
  FarAddr Transfer;         // the control block
  uint16_t Count;           // transfer count
  uint16_t StartSector;     // 0
  FarAddr VolumeId;         // 0
};
static_assert(sizeof(IoctlInputRequest) == 26);
static_assert(offsetof(IoctlInputRequest, MediaDescriptor) == 0x0D);
static_assert(offsetof(IoctlInputRequest, Transfer) == 0x0E);
static_assert(offsetof(IoctlInputRequest, Count) == 0x12);
static_assert(offsetof(IoctlInputRequest, StartSector) == 0x14);
static_assert(offsetof(IoctlInputRequest, VolumeId) == 0x16);

// Control block of the CD-ROM media-changed IOCTL INPUT (transfer count 1).
struct __attribute__((packed)) MediaChangedBlock {
  uint8_t Code;    // CD_IOCTL_MEDIA_CHANGED
  uint8_t Answer;  // 1 not changed, 0 not known, FFh changed
};
static_assert(sizeof(MediaChangedBlock) == 2);
constexpr uint8_t CD_IOCTL_MEDIA_CHANGED = 9;
constexpr uint8_t CD_MEDIA_NOT_CHANGED = 1;
constexpr uint8_t CD_MEDIA_DONT_KNOW = 0;
constexpr uint8_t CD_MEDIA_CHANGED = 0xFF;

// READ LONG (command 128) to a CD-ROM driver.
struct __attribute__((packed)) ReadLongRequest {
  RequestHeader Header;
  uint8_t AddressingMode;  // 0: HSG sector numbers
  FarAddr Transfer;
  uint16_t SectorCount;
  uint32_t StartSector;
  uint8_t ReadMode;        // 0: cooked, 2,048-byte sectors
  uint8_t InterleaveSize;
  uint8_t InterleaveSkip;
};
static_assert(sizeof(ReadLongRequest) == 27);
static_assert(offsetof(ReadLongRequest, AddressingMode) == 0x0D);
static_assert(offsetof(ReadLongRequest, Transfer) == 0x0E);
static_assert(offsetof(ReadLongRequest, SectorCount) == 0x12);
static_assert(offsetof(ReadLongRequest, StartSector) == 0x14);
static_assert(offsetof(ReadLongRequest, ReadMode) == 0x18);
static_assert(offsetof(ReadLongRequest, InterleaveSize) == 0x19);
static_assert(offsetof(ReadLongRequest, InterleaveSkip) == 0x1A);

constexpr uint16_t CD_COOKED_SECTOR_SIZE = 2048;

}  // namespace common
