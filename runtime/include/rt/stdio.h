// Buffered file streams over DOS handles, in the manner of C's stdio.
//
//   rt::File* f = rt::fopen("C:\\REPORT.TXT", "w");
//   if (!f) return rt::stdio_error();          // the DOS error of the open
//   rt::fprintf(f, "%d sectors\n", n);         // text mode: '\n' goes out as CR LF
//   rt::fclose(f);
//
// Modes: "r" read, "w" create or truncate, "a" append (created when
// missing), each with "+" for reading and writing; "b" opens in binary,
// anything else is text. Text streams write '\n' as CR LF, read CR LF as
// '\n' and end at a ^Z; binary streams pass bytes unchanged. An append
// stream writes every block at the end of the file, wherever the last seek
// went. Positions (fseek, ftell) are byte offsets in the file in both modes.
//
// User streams have a 512-byte buffer each; at most kMaxOpen are open at
// once. The standard streams std_in, std_out and std_err (handles 0, 1, 2,
// text) are not buffered, so their output mixes in order with rt::printf.
//
// Results follow C: 0 for success and kEof (-1) for failure where C returns
// EOF, element counts for fread/fwrite, null for a failed fopen. After a
// failure stdio_error() gives the DOS error code (or kErrBadStream for a
// call on a stream that cannot do it: a read on a write-only stream, a
// closed stream).
//
// DOS build only: the calls are INT 21h.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <rt/config.h>

namespace rt {

struct File;

constexpr int kEof = -1;
constexpr int kMaxOpen = 5;  // user streams open at once
constexpr int kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2;
constexpr uint16_t kErrBadStream = 0x0006;  // as DOS's "invalid handle"

extern File* const std_in;
extern File* const std_out;
extern File* const std_err;

File* fopen(const char* path, const char* mode);
// Flushes and closes: 0, or kEof when the flush or the close failed (the
// stream is closed all the same). Closing a standard stream only flushes it.
int fclose(File* f);
size_t fread(void* buf, size_t size, size_t n, File* f);
size_t fwrite(const void* buf, size_t size, size_t n, File* f);
int fgetc(File* f);          // the byte (0-255) or kEof
int fputc(int c, File* f);   // the byte written or kEof
int fputs(const char* s, File* f);  // 0 or kEof
// 0 or -1; clears the end-of-file flag.
int fseek(File* f, int32_t offset, int whence);
int32_t ftell(File* f);      // -1 on failure
int feof(File* f);           // nonzero once a read met the end of the file
int ferror(File* f);         // nonzero once a call on the stream failed
void clearerr(File* f);
int fflush(File* f);         // 0 or kEof; null flushes every stream
int vfprintf(File* f, const char* fmt, va_list ap);  // characters formatted, or -1
int fprintf(File* f, const char* fmt, ...) RT_PRINTF(2, 3);
// Closes every open user stream and flushes the standard ones (the exit
// path runs it): the number of streams closed.
int fcloseall();

// A file's size, attribute byte and DOS time and date words (INT 21h
// AH=4Eh). 0, or -1 when there is no such file.
struct Stat {
  uint32_t size;
  uint16_t attr;
  uint16_t time, date;
};
constexpr uint16_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04,
                   kAttrDirectory = 0x10, kAttrArchive = 0x20;
int stat(const char* path, Stat* st);

// mode 0: the file exists; 2: it exists and is not read-only. 0 or -1.
constexpr int kAccessExists = 0, kAccessWrite = 2;
int access(const char* path, int mode);
int unlink(const char* path);  // 0 or -1

uint16_t stdio_error();

}  // namespace rt
