// Port I/O: devices claim port ranges; an access charges one ISA bus cycle of
// virtual time and goes to one device whole, or byte by byte where it spans
// devices. Unclaimed ports read as FFh and ignore writes.
#include "machine_impl.h"

namespace vpc {

using namespace core;

uint32_t Machine::Impl::port_in(uint16_t port, unsigned size) {
  charge(opt.port_ns);
  uint16_t h = io_map[port];
  uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  if (h && io[h - 1].last >= port + size - 1)  // the whole access goes to one device
    return io[h - 1].r ? io[h - 1].r(port, size) & mask : mask;
  uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i) {
    uint16_t p = uint16_t(port + i);
    uint16_t hh = io_map[p];
    uint32_t b = hh && io[hh - 1].r ? io[hh - 1].r(p, 1) & 0xFF : 0xFF;
    v |= b << (8 * i);
  }
  return v;
}

void Machine::Impl::port_out(uint16_t port, unsigned size, uint32_t v) {
  charge(opt.port_ns);
  uint16_t h = io_map[port];
  if (size > 1 && h && io[h - 1].last >= port + size - 1) {
    if (io[h - 1].w) io[h - 1].w(port, size, v);
    return;
  }
  for (unsigned i = 0; i < size; ++i) {
    uint16_t p = uint16_t(port + i);
    uint16_t hh = io_map[p];
    if (hh && io[hh - 1].w) io[hh - 1].w(p, 1, (v >> (8 * i)) & 0xFF);
  }
}

uint32_t Machine::Impl::in_hook(uc_engine*, uint32_t port, int size, void* user) {
  Impl* d = static_cast<Impl*>(user);
  return d->port_in(uint16_t(port), unsigned(size));
}

void Machine::Impl::out_hook(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  Impl* d = static_cast<Impl*>(user);
  d->port_out(uint16_t(port), unsigned(size), value);
}

// ---- Machine
void Machine::on_io(uint16_t first, uint16_t last, IoRead r, IoWrite w) {
  Impl& d = *impl_;
  d.io.push_back({first, last, std::move(r), std::move(w)});
  for (uint32_t p = first; p <= last; ++p) d.io_map[p] = uint16_t(d.io.size());
}
uint32_t Machine::io_read(uint16_t port, unsigned size) { return impl_->port_in(port, size); }
void Machine::io_write(uint16_t port, unsigned size, uint32_t v) { impl_->port_out(port, size, v); }

}  // namespace vpc
