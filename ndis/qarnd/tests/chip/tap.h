// A tap on the chip layer's port I/O in front of the rig's controller
// model: it sees every register access of controller 0 as a register-space
// offset (following the I/O window), may answer or take it itself, and
// passes everything else on to the model. Each access costs a microsecond
// of virtual time, as in the rig.
#pragma once
#include <rt/io.h>

#include "rig.h"

namespace chiptest {

class Tap {
 public:
  explicit Tap(uint16_t io) : io_(io) {
    g_tap = this;
    rt::set_port_hooks(rd, wr, nullptr);
  }
  virtual ~Tap() {
    rt::set_port_hooks(nullptr, nullptr, nullptr);
    g_tap = nullptr;
  }

 protected:
  // true: answered here (v), nothing reaches the model.
  virtual bool read(uint32_t off, unsigned size, uint32_t& v) = 0;
  // true: taken here, nothing reaches the model.
  virtual bool write(uint32_t off, unsigned size, uint32_t v) = 0;
  // What the model answered, for a tap that adds to it.
  virtual uint32_t model_read(uint32_t /*off*/, unsigned /*size*/, uint32_t v) { return v; }

 private:
  static inline Tap* g_tap;
  uint16_t io_;
  uint8_t window_ = 0;
  uint64_t owed_ = 0;

  void pay() {
    if ((owed_ += 1000) >= g_rig->step_ns) {
      g_rig->run_ns(owed_);
      owed_ = 0;
    }
  }
  bool offset(uint16_t port, uint32_t& off) const {
    if (port < io_ || port >= io_ + 256) return false;
    uint16_t at = uint16_t(port - io_);
    off = at < 0x80 ? at : uint32_t(window_) * 128 + (at - 0x80u);
    return at != 0;  // the window byte itself always goes to the model
  }
  static uint32_t rd(void*, uint16_t port, unsigned size) {
    Tap& t = *g_tap;
    t.pay();
    uint32_t off, v;
    bool mine = t.offset(port, off);
    if (mine && t.read(off, size, v)) return v;
    v = g_rig->m->io_read(port, size);
    return mine ? t.model_read(off, size, v) : v;
  }
  static void wr(void*, uint16_t port, unsigned size, uint32_t v) {
    Tap& t = *g_tap;
    t.pay();
    if (port == t.io_) t.window_ = uint8_t(v);
    uint32_t off;
    if (t.offset(port, off) && t.write(off, size, v)) return;
    g_rig->m->io_write(port, size, v);
  }
};

}  // namespace chiptest
