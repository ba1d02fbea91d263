// The drive-swap hook stand-in: INT 13h AH=D0h answered on the host, every
// other call passed on to the previous handler.
#include "vpc/swaphook.h"

#include <cstdio>

namespace vpc {

SwapHook::SwapHook(Machine& m, uint8_t state) : m_(m), state_(state) {
  old_ = m_.vector(0x13);
  entry_ = m_.add_iret_entry([this] { service(); });
  m_.set_vector(0x13, entry_);
}

void SwapHook::service() {
  if (m_.ah() != 0xD0 || !installed_) {
    // Not ours: continue in the previous handler, whose IRET returns to the
    // caller through the frame our INT left.
    m_.jump(old_);
    return;
  }
  uint32_t sp = linear(uint16_t(m_.get(Reg::SS)), uint16_t(m_.get(Reg::ESP)));
  Call c;
  c.al = m_.al();
  c.ns = m_.now_ns();
  c.from = {m_.rd16(sp + 2), m_.rd16(sp)};
  if (c.al == 0xFE) {
    m_.set_al(state_);
  } else if (c.al == 0xFF) {
    m_.set_vector(0x13, old_);
    installed_ = false;
  } else {
    state_ = c.al;
  }
  m_.set_ah(0);
  m_.set_cf(false);
  c.state = state_;
  calls_.push_back(c);
}

std::string SwapHook::requests() const {
  std::string s;
  char buf[4];
  for (const Call& c : calls_) {
    std::snprintf(buf, sizeof buf, "%02X", c.al);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

}  // namespace vpc
