// Numbered load-time messages: "  RKMnnnnS: text\r\n", the text taken from
// the catalogue file RKM.MSG beside the driver when it is usable and from
// the built-in table otherwise.
//
// Catalogue layout (little-endian): at 0Bh the number of messages (u16),
// at 1Fh one u16 file offset per message (message n at 1Fh + 2(n-1)); at
// that offset the severity letter and the text up to and including its LF,
// "%s" standing for the argument. The other header bytes are not read (the
// shipped RKM.MSG carries kMsgMagic at 0). An offset of 0 means the file
// has no text for that number. A message the file cannot give (short file,
// count too small, offset past the end, no LF before the end, a NUL byte in
// the letter or the text) falls back to the built-in text; nothing from
// such an entry is printed.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qarnd {

constexpr unsigned kMsgLast = 27;
constexpr unsigned kMsgPrefixLen = 12;   // "  RKM0016E: "
constexpr unsigned kMsgTextMax = 512;    // text and argument together
constexpr unsigned kMsgBufSize = kMsgPrefixLen + kMsgTextMax + 2;  // + "$" + NUL
constexpr uint16_t kMsgCountAt = 0x0B;
constexpr uint16_t kMsgIndexAt = 0x1F;
constexpr char kMsgMagic[8] = {'R', 'K', 'M', ' ', 'M', 'S', 'G', 0x1A};  // written, never checked

struct BuiltinMsg {
  char severity;      // 0 when the number has no text
  const char* text;   // without line end; null when none
};
// The built-in entry of message n (1..kMsgLast); {0, nullptr} otherwise.
BuiltinMsg msg_builtin(unsigned n);

// A read-only file: DOS handles in the driver, fakes on the host.
struct MsgFile {
  void* self;
  bool (*open)(void* self, const char* path);
  bool (*seek)(void* self, uint32_t offset);
  // Bytes read (0 at the end), or a negative value on error.
  int (*read)(void* self, void* buf, unsigned n);
  void (*close)(void* self);
};

// The catalogue path for a driver path: its directory (up to the last
// backslash) and "Rkm.msg". Keeps at most 248 characters of the path.
// out must hold 256 bytes.
void msg_path(const char* driverPath, char out[256]);

// Assembles message n with argument arg (may be null) into out
// (kMsgBufSize bytes): prefix, text, CR LF, NUL. file may be null (built-in
// texts only). Answers the length without the NUL.
unsigned msg_build(char* out, unsigned n, const char* arg, const MsgFile* file, const char* path);

}  // namespace qarnd
