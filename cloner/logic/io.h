// What the cloner's logic needs of the machine, as three small interfaces.
// The DOS programs implement them with the runtime (INT 13h, the packet
// driver and its receive ring, port 61h, the BIOS tick count, INT 16h);
// the host tests implement them over image files and a simulated wire.
//
// The methods are virtual with harmless defaults rather than pure, so that
// the DOS build needs no __cxa_pure_virtual; none of the classes is ever
// deleted through a base pointer.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace cloner {

struct CLIENT_INFO;

// Sectors of the first hard disk (drive 80h), 512 bytes each, to and from a
// near buffer. count is 1..127 and never 0. An implementation picks the
// extended or the CHS form, retries after a reset as the BIOS wants, refuses
// a CHS address beyond cylinder 1023, and answers false on any failure (the
// buffer's contents are then undefined).
class SectorDevice {
 public:
  virtual bool ReadSectors(uint32_t lba, uint16_t count, void* buffer) {
    (void)lba, (void)count, (void)buffer;
    return false;
  }
  virtual bool WriteSectors(uint32_t lba, uint16_t count, const void* buffer) {
    (void)lba, (void)count, (void)buffer;
    return false;
  }

 protected:
  ~SectorDevice() = default;
};

// The disk data block: 126 sectors (63 packets of 1,024 bytes) that on DOS
// live outside the data segment. The transfer logic never touches it
// directly: it moves packets in and out through these calls and has the
// disk read or write part of it.
class BlockStore {
 public:
  // Reads count (1..126) sectors from lba into the block's first sectors.
  virtual bool ReadBlock(uint32_t lba, uint16_t count) {
    (void)lba, (void)count;
    return false;
  }
  // Writes the block's first count (1..126) sectors to lba.
  virtual bool WriteBlock(uint32_t lba, uint16_t count) {
    (void)lba, (void)count;
    return false;
  }
  // A second buffer, when there is one, for reading the next block while
  // this one is on its way: reads count (1..126) sectors from lba into it
  // (false: no second buffer, or the read failed). SwapAhead then makes it
  // the block (and the block's buffer the second one).
  virtual bool ReadAhead(uint32_t lba, uint16_t count) {
    (void)lba, (void)count;
    return false;
  }
  virtual void SwapAhead() {}
  // Packet index (1..63) of the second buffer: after SwapAhead, the block
  // sent before, whose packets may still be asked for again.
  virtual void GetSecondPacket(uint8_t index, uint8_t* to1024) { (void)index, (void)to1024; }
  // Fills the whole block with zeros.
  virtual void ClearBlock() {}
  // Fills packet index (1..63) of the block with zeros.
  virtual void ClearPacket(uint8_t index) { (void)index; }
  // Packet index (1..63): the block's bytes (index - 1) x 1,024 onward.
  virtual void GetPacket(uint8_t index, uint8_t* to1024) { (void)index, (void)to1024; }
  virtual void PutPacket(uint8_t index, const uint8_t* from1024) { (void)index, (void)from1024; }

 protected:
  ~BlockStore() = default;
};

// The network, the clock, the pacing pause and the keyboard, as the
// protocol loops use them.
class NetIo {
 public:
  // Hands one frame (header plus payload, at least 41 bytes) to the packet
  // driver. The protocol recovers from a lost frame, so the result is only
  // a hint.
  virtual bool SendFrame(const void* frame, uint16_t length) {
    (void)frame, (void)length;
    return false;
  }
  // Takes the oldest frame of the receive ring into buffer (size bytes)
  // and answers the length the driver delivered, or 0 when the ring is
  // empty. A frame longer than size is answered with its real length and
  // is refused by the frame check.
  virtual uint16_t ReceiveFrame(void* buffer, uint16_t size) {
    (void)buffer, (void)size;
    return 0;
  }
  // Frames waiting in the ring.
  virtual uint8_t QueuedFrames() { return 0; }
  // Acknowledgements that the receive side may count as they arrive, so
  // that a burst of them from many receivers needs no ring slots: PKT_ACK
  // frames with this sequence number and range end, from client ID 1..count
  // whose address is its entry of `clients`. WatchAcks(nullptr, ...) stops.
  // An implementation that does not count them lets them into the ring.
  virtual void WatchAcks(const CLIENT_INFO* clients, uint8_t count, uint32_t sequence, uint32_t rangeEnd) {
    (void)clients, (void)count, (void)sequence, (void)rangeEnd;
  }
  // One client ID counted that way since the last call, or 0.
  virtual uint8_t TakeAck() { return 0; }
  // While the watched block's acknowledgements still come in, the next
  // block's (its own sequence number, the same range) are counted apart:
  // WatchNextAcks starts that second count afresh, TakeNextAck takes from
  // it, and AdvanceAcks ends the first count and makes the second the
  // first, keeping what it has counted.
  virtual void WatchNextAcks(uint32_t sequence) { (void)sequence; }
  virtual uint8_t TakeNextAck() { return 0; }
  virtual void AdvanceAcks() {}
  // The pacing pause: toggles of port 61h bit 4 (about 15 us each),
  // bounded by the tick clock.
  virtual void Pause(uint16_t toggles) { (void)toggles; }
  // The same pause, ended early as soon as a frame waits in the ring or an
  // acknowledgement was counted; true when one did.
  virtual bool Wait(uint16_t toggles) {
    Pause(toggles);
    return QueuedFrames() != 0;
  }
  // The BIOS tick count (0040:006Ch, 0..1800AFh, about 18.2 a second).
  virtual uint32_t Ticks() { return 0; }
  // One key if any (scan code x 256 + character), else 0.
  virtual uint16_t ReadKey() { return 0; }

 protected:
  ~NetIo() = default;
};

}  // namespace cloner
