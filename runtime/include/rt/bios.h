// BIOS services as functions: video (INT 10h), keyboard (INT 16h), clock
// (INT 1Ah and the BIOS data area), disk (INT 13h).
//
// Disk calls return the BIOS status (AH; 0 = success). A failure the BIOS
// reports with carry but status 0 comes back as FFh, so that an error never
// reads as success.
#pragma once
#include <stdint.h>

#include <rt/config.h>
#include <rt/far.h>

namespace rt::bios {

// Video.
void teletype(char c, uint8_t page = 0);  // AH=0Eh (colour 07h in graphics modes)
void set_video_mode(uint8_t mode);        // AH=00h
struct VideoMode {
  uint8_t mode, columns, page;
};
VideoMode get_video_mode();  // AH=0Fh

// Keyboard: AH = scan code, AL = character.
uint16_t read_key();                     // AH=00h: waits
bool peek_key(uint16_t* key = nullptr);  // AH=01h: a key waiting (left in the buffer)?

// Clock ticks (about 18.2 a second since midnight).
uint32_t ticks(bool* midnight = nullptr);  // INT 1Ah AH=00h (clears the midnight flag)
uint32_t bda_ticks();                      // the count at 0040:006Ch, read in one access

// Disk.
struct Geometry {
  uint16_t cylinders;  // count, not the last number
  uint8_t heads;       // count
  uint8_t sectors;     // per track
  uint8_t drives;      // number of drives of this kind
};
struct RT_PACKED DiskAddressPacket {
  uint8_t size = 16;
  uint8_t reserved = 0;
  uint16_t count = 0;  // sectors; the BIOS writes back how many it moved
  uint16_t buf_off = 0, buf_seg = 0;
  uint64_t lba = 0;
};
static_assert(sizeof(DiskAddressPacket) == 16);
struct RT_PACKED DriveParams {  // AH=48h result (the first 26 bytes)
  uint16_t size = 26;
  uint16_t flags = 0;
  uint32_t cylinders = 0, heads = 0, sectors = 0;
  uint64_t total_sectors = 0;
  uint16_t bytes_per_sector = 0;
};
static_assert(sizeof(DriveParams) == 26);

uint8_t disk_reset(uint8_t drive);  // AH=00h
// CHS: cylinder 0..1023, head 0..255, sector 1..63. *done gets AL.
uint8_t disk_read(uint8_t drive, uint16_t cyl, uint8_t head, uint8_t sector, uint8_t count,
                  FarPtr buf, uint8_t* done = nullptr);  // AH=02h
uint8_t disk_write(uint8_t drive, uint16_t cyl, uint8_t head, uint8_t sector, uint8_t count,
                   FarPtr buf, uint8_t* done = nullptr);  // AH=03h
uint8_t disk_geometry(uint8_t drive, Geometry& g);       // AH=08h
// AH=41h: the extensions are there; *support gets the support bits (CX).
bool disk_ext_present(uint8_t drive, uint16_t* support = nullptr);
uint8_t disk_ext_read(uint8_t drive, DiskAddressPacket& dap);   // AH=42h
uint8_t disk_ext_write(uint8_t drive, DiskAddressPacket& dap);  // AH=43h, no verify
uint8_t disk_ext_params(uint8_t drive, DriveParams& p);         // AH=48h

}  // namespace rt::bios
