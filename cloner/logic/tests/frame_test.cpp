// The frame check, the small pure helpers (addresses, ticks, geometry
// results, CHS registers) and partfit's input checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cloner/logic/frame.h"
#include "cloner/logic/geometry.h"
#include "cloner/logic/partfit_input.h"

using namespace cloner;

namespace {

// Builds the bytes of a received frame from a fresh SendBuffer, so addresses and EtherType are
// already right and a test sets just the fields it is about. The wire length is independent of
// dataLength, which lets a case describe a frame whose header promises more payload than arrived.
std::vector<uint8_t> Frame(uint16_t type, uint16_t dataLength, uint16_t index, size_t wireLength) {
  SendBuffer b;
  b.Header().wPacketType = type;
  b.Header().wDataLength = dataLength;
  b.Header().wPacketIndex = index;
  std::vector<uint8_t> f(wireLength, 0);
  // The smaller of the two sizes bounds the copy: a short frame must not overrun the vector, and a
  // frame longer than PACKET must not read past the buffer. Bytes beyond the packet stay 0.
  memcpy(f.data(), &b.Packet(), wireLength < sizeof(PACKET) ? wireLength : sizeof(PACKET));
  return f;
}

TEST(Frame, CheckRefusesWhatTheProtocolMustNotSee) {
  struct Case {
    const char* what;
    uint16_t type, data, index;
    // Bytes on the wire, with the 41 header bytes included: a full data packet is 41 + 1024 =
    // 1065, so 1064 is one byte short of its payload and 1066 one byte too long.
    size_t length;
    FrameCheck want;
  } cases[] = {
      {"poll, padded to the Ethernet minimum", PKT_POLL, 0, 0, 60, FrameCheck::kOk},
      {"full data packet", PKT_DATA, 1024, 63, 1065, FrameCheck::kOk},
      {"zero data packet without payload", PKT_DATA, 0, 1, 60, FrameCheck::kOk},
      {"agreement", PKT_AGREE, 193, 0, 41 + 193, FrameCheck::kOk},
      {"longer than a ring slot", PKT_DATA, 1024, 1, 1066, FrameCheck::kTooLong},
      {"shorter than the header", PKT_POLL, 0, 0, 40, FrameCheck::kTooShort},
      {"payload cut short", PKT_DATA, 1024, 1, 1064, FrameCheck::kTruncated},
      {"data length beyond a packet", PKT_POLL, 1025, 0, 1065, FrameCheck::kTruncated},
      {"data index 0", PKT_DATA, 0, 0, 60, FrameCheck::kBadIndex},
      {"data index 64", PKT_DATA, 1024, 64, 1065, FrameCheck::kBadIndex},
      {"resend index 0", PKT_RESEND, 0, 0, 60, FrameCheck::kBadIndex},
      {"resend index 64", PKT_RESEND, 0, 64, 60, FrameCheck::kBadIndex},
      {"data with a partial payload", PKT_DATA, 512, 1, 41 + 512, FrameCheck::kBadLength},
      {"agreement without its table", PKT_AGREE, 1, 0, 60, FrameCheck::kBadLength},
      {"unused kind 3", 3, 0, 0, 60, FrameCheck::kUnknownKind},
      {"kind 11", 11, 0, 0, 60, FrameCheck::kUnknownKind},
  };
  for (const Case& c : cases) {
    auto f = Frame(c.type, c.data, c.index, c.length);
    EXPECT_EQ(CheckFrame(f.data(), uint16_t(c.length)), c.want) << c.what;
  }
  // The same poll passes in the table above, so the changed type byte alone can cause the refusal.
  auto f = Frame(PKT_POLL, 0, 0, 60);
  f[13] = 0x00;  // EtherType 4200h
  EXPECT_EQ(CheckFrame(f.data(), 60), FrameCheck::kWrongType);
}

TEST(Frame, SendBufferStartsAsTheProtocolWants) {
  SendBuffer b;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&b.Packet());
  // Destination and source address, six bytes each, both start as broadcast.
  for (int i = 0; i < 12; i++) EXPECT_EQ(p[i], 0xFF) << i;
  EXPECT_EQ(p[12], 0x42);
  EXPECT_EQ(p[13], 0x58);
  EXPECT_EQ(p[14], 0x42);
  EXPECT_EQ(p[15], 0x58);
  EXPECT_EQ(b.Header().wPacketsPerBlock, 63);
  // Without data the length is the bare header. It follows wDataLength at each call, hence 41 +
  // 193 = 234 below.
  EXPECT_EQ(b.Length(), 41);
  b.Header().wDataLength = 193;
  EXPECT_EQ(b.Length(), 234);
}

TEST(Frame, FormatNetAddress) {
  const uint8_t a[6] = {0x00, 0x0A, 0x5B, 0x3C, 0xD1, 0xFF};
  char text[18];
  // Filling with 'x' exposes a missing terminator: the text takes 17 characters, and the 18th byte
  // must be written as 0.
  memset(text, 'x', sizeof text);
  FormatNetAddress(a, text);
  EXPECT_STREQ(text, "00-0A-5B-3C-D1-FF");
}

// The BIOS tick counter runs from 0 to 1800AFh and restarts at midnight. In the third case 99
// ticks lead to the last value, one more to 0 and 74 follow: 174. The wrong 254 would already
// exceed the sender's kAckTimeout of 252.
TEST(Frame, ElapsedTicksAcrossMidnight) {
  EXPECT_EQ(ElapsedTicks(100, 353), 253u);
  EXPECT_EQ(ElapsedTicks(0x1800AF, 0), 1u);
  EXPECT_EQ(ElapsedTicks(0x1800AF - 99, 74), 174u);  // low 8 bits of the plain difference would read 254
  EXPECT_EQ(ElapsedTicks(5, 5), 0u);
}

TEST(Geometry, BiosResultsAreCheckedBeforeUse) {
  EXPECT_TRUE(ExtensionsPresent(false, 0xAA55, 0x0001));
  EXPECT_FALSE(ExtensionsPresent(true, 0xAA55, 0x0001));
  EXPECT_FALSE(ExtensionsPresent(false, 0xAA55, 0x0004));  // no extended disk access
  EXPECT_FALSE(ExtensionsPresent(false, 0x55AA, 0x0001));

  DiskGeometry g{};
  // CL carries the sector count in bits 0-5 and cylinder bits 8-9 in bits 6-7; CH holds the low
  // cylinder bits. FFh and FFh thus give cylinder 1023 and 63 sectors. Cylinder and head are
  // highest numbers counted from 0, so the counts are 1024 and 254 + 1 = 255.
  EXPECT_EQ(GeometryFromAh08(false, 0xFF, 0xFF, 254, g), GeometryCheck::kOk);
  EXPECT_EQ(g.heads, 255u);
  EXPECT_EQ(g.cylinders, 1024u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.totalSectors, 1024u * 255 * 63);
  // C0h keeps the two high cylinder bits but leaves a sector count of 0.
  EXPECT_EQ(GeometryFromAh08(false, 0xFF, 0xC0, 15, g), GeometryCheck::kBadSectors);
  EXPECT_EQ(GeometryFromAh08(false, 0xFF, 0xFF, 255, g), GeometryCheck::kBadHeads);  // 256 heads
  EXPECT_EQ(GeometryFromAh08(true, 0xFF, 0xFF, 15, g), GeometryCheck::kCallFailed);

  common::DISK_SIZE_TYPE p;
  // The total agrees with the geometry: 1000 x 16 x 63 = 1008000.
  p.dwCyln = 1000, p.dwHead = 16, p.dwSectorPerTrack = 63, p.dwSectorLow = 1008000, p.wSector_Size = 512;
  EXPECT_EQ(GeometryFromExtParams(false, p, g), GeometryCheck::kOk);
  EXPECT_EQ(g.totalSectors, 1008000u);
  struct {
    void (*change)(common::DISK_SIZE_TYPE&);
    GeometryCheck want;
  } bad[] = {
      {[](common::DISK_SIZE_TYPE& d) { d.dwHead = 0; }, GeometryCheck::kBadHeads},
      {[](common::DISK_SIZE_TYPE& d) { d.dwSectorPerTrack = 0; }, GeometryCheck::kBadSectors},
      {[](common::DISK_SIZE_TYPE& d) { d.dwSectorLow = 0; }, GeometryCheck::kNoSize},
      {[](common::DISK_SIZE_TYPE& d) { d.dwSectorHigh = 1; }, GeometryCheck::kNoSize},
      {[](common::DISK_SIZE_TYPE& d) { d.wSector_Size = 4096; }, GeometryCheck::kSectorSize},
  };
  for (auto& b : bad) {
    // Each row spoils one field of a fresh copy, so the expected result belongs to that field and
    // p stays valid for the last check.
    common::DISK_SIZE_TYPE q = p;
    b.change(q);
    EXPECT_EQ(GeometryFromExtParams(false, q, g), b.want);
  }
  EXPECT_EQ(GeometryFromExtParams(true, p, g), GeometryCheck::kCallFailed);
}

TEST(Geometry, ChsTransferRefusesCylindersBeyond1023) {
  uint16_t cx = 0;
  uint8_t dh = 0;
  // 16 heads x 63 sectors: cylinder 1023 ends at LBA 1024 x 1008 - 1.
  ASSERT_TRUE(ChsForTransfer(1023u * 1008, 126, 16, 63, cx, dh));
  // CH takes the low 8 cylinder bits, CL the upper two above the sector number, which counts from
  // 1: 1023 gives FFh and 3, so CX is FFC1h.
  EXPECT_EQ(cx, (0xFF << 8) | (3 << 6) | 1);
  EXPECT_EQ(dh, 0);
  EXPECT_FALSE(ChsForTransfer(1024u * 1008, 1, 16, 63, cx, dh));       // cylinder 1024
  // The start still lies in cylinder 1023, but 20 sectors from there end 10 sectors into cylinder
  // 1024. The whole run must fit, not just its first sector.
  EXPECT_FALSE(ChsForTransfer(1024u * 1008 - 10, 20, 16, 63, cx, dh)); // its tail passes 1023
  EXPECT_FALSE(ChsForTransfer(0, 0, 16, 63, cx, dh));                  // no count 0
  EXPECT_FALSE(ChsForTransfer(0, 1, 0, 63, cx, dh));                   // no division by zero heads
  EXPECT_FALSE(ChsForTransfer(0, 1, 16, 0, cx, dh));
  // Cylinder 600, head 5 and seven sectors into the track, which is sector 8. 600 is 258h, so CH
  // is 58h, the high bits are 2 and CX is 5888h.
  ASSERT_TRUE(ChsForTransfer(63 * 16 * 600 + 63 * 5 + 7, 1, 16, 63, cx, dh));
  EXPECT_EQ(cx, (600 & 0xFF) << 8 | (600 >> 8) << 6 | 8);
  EXPECT_EQ(dh, 5);
}

// Text beyond the field's width is cut before the range check: "2555" is read as 255 and "632" as
// 63. Blanks around the number are accepted, blanks inside it are not.
TEST(PartfitInput, RefusesWhatTheRefitMustNotSee) {
  struct Case {
    CountField field;
    const char* text;
    CountInput want;
    uint16_t value;
  } cases[] = {
      {CountField::kHeads, "255", CountInput::kOk, 255},
      {CountField::kHeads, "  16 ", CountInput::kOk, 16},
      {CountField::kHeads, "2555", CountInput::kOk, 255},  // a field of 3 digits
      {CountField::kHeads, "", CountInput::kEmpty, 0},
      {CountField::kHeads, "   ", CountInput::kEmpty, 0},
      {CountField::kHeads, "abc", CountInput::kNotNumber, 0},
      {CountField::kHeads, "12x", CountInput::kNotNumber, 0},
      {CountField::kHeads, "-5", CountInput::kNotNumber, 0},
      {CountField::kHeads, "1 2", CountInput::kNotNumber, 0},
      {CountField::kHeads, "0", CountInput::kZero, 0},
      {CountField::kHeads, "000", CountInput::kZero, 0},
      {CountField::kHeads, "256", CountInput::kTooLarge, 0},
      {CountField::kHeads, "999", CountInput::kTooLarge, 0},
      {CountField::kSectors, "63", CountInput::kOk, 63},
      {CountField::kSectors, "632", CountInput::kOk, 63},  // a field of 2 digits
      {CountField::kSectors, "64", CountInput::kTooLarge, 0},
      {CountField::kSectors, "0", CountInput::kZero, 0},
      {CountField::kSectors, "", CountInput::kEmpty, 0},
      {CountField::kSectors, "6a", CountInput::kNotNumber, 0},
  };
  for (const Case& c : cases) {
    // Starting from 7, a value no row expects, shows that a refused input sets the result to 0 and
    // does not leave it as it was.
    uint16_t v = 7;
    EXPECT_EQ(ParseCount(c.field, c.text, v), c.want) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    const char* msg = CountInputMessage(c.field, c.want);
    if (c.want == CountInput::kOk) {
      EXPECT_EQ(msg, nullptr);
    } else {
      // ASSERT leaves the test here on a null message, because strstr below must not be given one.
      ASSERT_NE(msg, nullptr);
      EXPECT_NE(strstr(msg, c.field == CountField::kHeads ? "1 to 255" : "1 to 63"), nullptr) << msg;
    }
  }
}

}  // namespace
