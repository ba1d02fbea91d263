// DOS services (INT 21h) as functions.
//
// Functions that can fail return the DOS error code (0 = success; e.g.
// 2 file not found, 5 access denied, 8 not enough memory) and pass results
// through references. Buffers and path names are near pointers (DS:offset);
// the *_far forms take any segment.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <rt/config.h>
#include <rt/far.h>
#include <rt/regs.h>

namespace rt::dos {

using Err = uint16_t;

// Console.
void put_char(char c);              // AH=02h
void print_dollar(const char* s);   // AH=09h: a string that ends with '$'
uint8_t read_char();                // AH=08h: waits for a key, no echo
bool char_ready();                  // AH=0Bh

struct Version {
  uint8_t major, minor;
  uint8_t oem;
};
Version version();  // AH=30h

// Interrupt vectors.
FarPtr get_vector(uint8_t n);           // AH=35h
void set_vector(uint8_t n, FarPtr fn);  // AH=25h

// Memory, in paragraphs. On error 8 (not enough memory) *largest, when
// given, receives the largest size DOS could have given.
Err alloc(uint16_t paras, uint16_t& seg, uint16_t* largest = nullptr);  // AH=48h
Err free(uint16_t seg);                                                 // AH=49h
Err resize(uint16_t seg, uint16_t paras, uint16_t* largest = nullptr);  // AH=4Ah

// Files and devices by handle. A write that returns done < n with no
// error means the disk is full.
enum OpenMode : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };
enum Whence : uint8_t { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };
constexpr uint16_t kStdin = 0, kStdout = 1, kStderr = 2;
Err open(const char* path, uint8_t mode, uint16_t& handle);       // AH=3Dh
Err create(const char* path, uint16_t attr, uint16_t& handle);    // AH=3Ch
Err close(uint16_t handle);                                        // AH=3Eh
Err read(uint16_t handle, void* buf, uint16_t n, uint16_t& got);  // AH=3Fh
Err read_far(uint16_t handle, FarPtr buf, uint16_t n, uint16_t& got);
Err write(uint16_t handle, const void* buf, uint16_t n, uint16_t& done);  // AH=40h
Err write_far(uint16_t handle, FarPtr buf, uint16_t n, uint16_t& done);
Err seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t& pos);  // AH=42h
Err remove(const char* path);                                               // AH=41h

// IOCTL (AH=44h).
Err ioctl_info(uint16_t handle, uint16_t& info);  // AL=00h: device information word
Err ioctl_read(uint16_t handle, void* buf, uint16_t n, uint16_t& got);          // AL=02h
Err ioctl_write(uint16_t handle, const void* buf, uint16_t n, uint16_t& done);  // AL=03h

// Processes.
uint16_t psp();                                       // AH=62h
[[noreturn]] void exit(uint8_t code);                 // AH=4Ch
[[noreturn]] void keep(uint8_t code, uint16_t paras); // AH=31h: stay resident with paras from the PSP
FarPtr list_of_lists();                               // AH=52h: ES:BX

}  // namespace rt::dos
