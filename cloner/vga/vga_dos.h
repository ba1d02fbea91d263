// The cloner's VgaPort on the real machine: port I/O, segment A000h and
// INT 10h through the runtime; the runs of bytes in single loops of
// string or plain moves through FS.
#pragma once
#include "cloner/vga/vga.h"

namespace cloner {

class DosVgaPort final : public VgaPort {
 public:
  void Out(uint16_t port, uint8_t value) override;
  uint8_t In(uint16_t port) override;
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;
  void Fill(uint16_t offset, uint8_t value, uint16_t count) override;
  void Merge(uint16_t offset, uint8_t value) override;
  void MergeRun(uint16_t offset, uint8_t value, uint16_t count, uint16_t step) override;
  uint16_t Int10(uint16_t ax, uint16_t bx) override;
};

}  // namespace cloner
