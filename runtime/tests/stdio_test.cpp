// The buffered streams (src/dos/stdio.cpp) over a stand-in for the DOS
// handle calls: one file held in memory, so that what the streams read and
// write can be checked byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <rt/dos.h>
#include <rt/regs.h>

namespace {

constexpr uint16_t kHandle = 5;

struct MemFile {
  std::vector<uint8_t> bytes;
  uint32_t pos = 0;
  bool open = false;
} g_mem;

// What standard input (handle 0) is redirected from.
std::string g_stdin;
size_t g_stdin_pos = 0;

}  // namespace

namespace rt {

// stat and access go through INT 21h directly; no file is found here.
template <uint8_t N>
void intr(Regs& r) {
  r.ax = 2;
  r.flags |= flags::CF;
}

namespace dos {

Err open(const char*, uint8_t, uint16_t& handle) {
  if (g_mem.open) return 4;
  g_mem.open = true;
  g_mem.pos = 0;
  handle = kHandle;
  return 0;
}

Err create(const char* path, uint16_t attr, uint16_t& handle) {
  Err e = open(path, attr, handle);
  if (!e) g_mem.bytes.clear();
  return e;
}

Err close(uint16_t handle) {
  if (handle != kHandle || !g_mem.open) return 6;
  g_mem.open = false;
  return 0;
}

Err read(uint16_t handle, void* buf, uint16_t n, uint16_t& got) {
  got = 0;
  if (handle == kStdin) {
    got = uint16_t(std::min<size_t>(n, g_stdin.size() - g_stdin_pos));
    std::copy_n(g_stdin.begin() + g_stdin_pos, got, static_cast<char*>(buf));
    g_stdin_pos += got;
    return 0;
  }
  if (handle != kHandle || !g_mem.open) return 6;
  if (g_mem.pos < g_mem.bytes.size())
    got = uint16_t(std::min<size_t>(n, g_mem.bytes.size() - g_mem.pos));
  std::copy_n(g_mem.bytes.begin() + g_mem.pos, got, static_cast<uint8_t*>(buf));
  g_mem.pos += got;
  return 0;
}

Err write(uint16_t handle, const void* buf, uint16_t n, uint16_t& done) {
  done = 0;
  if (handle != kHandle || !g_mem.open) return 6;
  if (g_mem.pos + n > g_mem.bytes.size()) g_mem.bytes.resize(g_mem.pos + n);
  std::copy_n(static_cast<const uint8_t*>(buf), n, g_mem.bytes.begin() + g_mem.pos);
  g_mem.pos += n;
  done = n;
  return 0;
}

Err seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t& pos) {
  if (handle != kHandle || !g_mem.open) return 6;
  int64_t base = whence == kSeekSet ? 0 : whence == kSeekCur ? g_mem.pos : int64_t(g_mem.bytes.size());
  if (base + offset < 0) return 0x19;
  g_mem.pos = pos = uint32_t(base + offset);
  return 0;
}

Err remove(const char*) { return 2; }

}  // namespace dos
}  // namespace rt

// The streams themselves, built against the stand-in above.
#include "dos/stdio.cpp"

namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
  return v;
}

TEST(Stdio, BinaryReadAfterGetcKeepsTheBytesReadAhead) {
  // fgetc fills the 512-byte buffer; the reads after it must take the
  // bytes left in it before going to the handle, whatever their sizes.
  struct ReadCase {
    size_t file;
    std::vector<size_t> reads;  // after one fgetc
  };
  const ReadCase cases[] = {
      {8, {2, 3, 10}},
      {700, {3, 600, 200}},
      {700, {511, 1, 300}},
      {1500, {100, 100, 1400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " bytes, first read " << c.reads[0]);
    g_mem = MemFile{Pattern(c.file)};
    rt::File* f = rt::fopen("DATA.BIN", "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> got;
    int first = rt::fgetc(f);
    ASSERT_NE(first, rt::kEof);
    got.push_back(uint8_t(first));
    for (size_t want : c.reads) {
      std::vector<uint8_t> buf(want);
      size_t n = rt::fread(buf.data(), 1, want, f);
      EXPECT_EQ(n, std::min(want, c.file - got.size()));
      got.insert(got.end(), buf.begin(), buf.begin() + n);
      EXPECT_EQ(rt::ftell(f), int32_t(got.size()));
    }
    EXPECT_EQ(got, g_mem.bytes);
    EXPECT_EQ(rt::fclose(f), 0);
  }
}

TEST(Stdio, TextReadKeepsTheByteAfterALoneCr) {
  // The same text from a file (buffered) and from redirected standard
  // input (unbuffered): CR LF is one '\n', a lone CR stays with the byte
  // after it, ^Z ends the text.
  struct TextCase {
    std::string raw, text;
  };
  const TextCase cases[] = {
      {"a\rb", "a\rb"},
      {"a\r\nb\r", "a\nb\r"},
      {"\r\r\n\rx", "\r\n\rx"},
      {"x\r\x1Ay", "x\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.raw));
    g_mem = MemFile{std::vector<uint8_t>(c.raw.begin(), c.raw.end())};
    g_stdin = c.raw;
    g_stdin_pos = 0;
    rt::clearerr(rt::std_in);
    rt::File* f = rt::fopen("NOTES.TXT", "r");
    ASSERT_NE(f, nullptr);
    for (rt::File* s : {f, rt::std_in}) {
      std::string got;
      for (int ch; (ch = rt::fgetc(s)) != rt::kEof;) got += char(ch);
      EXPECT_EQ(got, c.text) << (s == f ? "file" : "standard input");
      EXPECT_TRUE(rt::feof(s));
    }
    EXPECT_EQ(rt::fclose(f), 0);
  }
}

}  // namespace
