// Windows' side of INT 2Fh (see vpc/memory_hosts.h).
#include "vpc/memory_hosts.h"

namespace vpc {

WindowsHost::WindowsHost(Machine& m) : m_(m) {
  old_ = m_.vector(0x2F);
  m_.set_vector(0x2F, m_.add_iret_entry([this] { service(); }));
}

void WindowsHost::service() {
  switch (m_.ax()) {
    case 0x1600:
      // AL holds the major and AH the minor version: 0A03h is 3.10. Outside enhanced mode AX = 0.
      m_.set_ax(enhanced_ ? 0x0A03 : 0x0000);
      return;
    case 0x1683:
      if (!enhanced_) break;
      m_.set_bx(vm_id_);
      return;
    case 0x1684: {
      if (!enhanced_) break;
      auto it = devices_.find(m_.bx());
      // An unknown device id yields 0:0 instead of going to the old handler.
      const Far e = it == devices_.end() ? Far{0, 0} : it->second;
      m_.set(Reg::ES, e.seg);
      m_.set(Reg::EDI, e.off);
      return;
    }
    default:
      break;
  }
  m_.jump(old_);
}

// Goes through the interrupt so that programs which hooked 2Fh later see it first; service()
// itself just passes it to the old handler.
Stop WindowsHost::broadcast_start() {
  m_.set_ax(0x1605);
  m_.set_bx(0);
  m_.set_cx(0);
  m_.set_dx(0);
  m_.set(Reg::ESI, 0);
  m_.set(Reg::ES, 0);
  m_.set(Reg::EDI, 0x030A);
  return m_.call_int(0x2F);
}

Stop WindowsHost::broadcast_end() {
  m_.set_ax(0x1606);
  m_.set_dx(0);
  return m_.call_int(0x2F);
}

}  // namespace vpc
