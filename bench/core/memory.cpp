// Guest memory: RAM from linear 0 with a hole for the VGA window, devices
// mapped into memory, and dropping the emulator's translations of code that
// the guest or the host overwrote.
#include <cstring>
#include <stdexcept>

#include "machine_impl.h"

namespace vpc {

using namespace core;

// The VGA window is looked up by page, so 0xA8000 uses vga_page[8]; other devices are searched in
// the order they were added and the first match wins.
const core::MmioRegion* Machine::Impl::mmio_at(uint32_t a) const {
  if (a >= VGA_BASE && a < VGA_BASE + VGA_SIZE) {
    int i = vga_page[(a - VGA_BASE) >> 12];
    return i < 0 ? nullptr : &mmio[i];
  }
  for (auto& r : mmio)
    if (a >= r.base && a - r.base < r.size && !(r.base >= VGA_BASE && r.base < VGA_BASE + VGA_SIZE)) return &r;
  return nullptr;
}

uint32_t Machine::Impl::read_n(uint32_t a, unsigned size) const {
  // Checking both ends is enough, as up to 4 bytes cannot reach across the VGA window. An access
  // that straddles an edge, such as 2 bytes at 0x9FFFF, is put together byte by byte, low byte
  // first, and a byte nobody answers reads as 0xFF.
  if (is_ram(a) && is_ram(a + size - 1)) {
    uint32_t v = 0;
    memcpy(&v, ram + a, size);
    return v;
  }
  uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i) {
    uint32_t x = a + i;
    uint8_t b = 0xFF;
    if (is_ram(x)) b = ram[x];
    else if (auto* r = mmio_at(x); r && r->r) b = uint8_t(r->r(x, 1));
    v |= uint32_t(b) << (8 * i);
  }
  return v;
}

void Machine::Impl::code_written(uint32_t a, size_t n) {
  if (!n) return;
  // 4 bytes at 0x1FFE touch pages 1 and 2. The 64-bit sum keeps a range near the top from
  // wrapping.
  uint32_t first = a >> 12, last = uint32_t((uint64_t(a) + n - 1) >> 12);
  bool any = false;
  for (uint32_t p = first; p <= last && p < exec_pages.size(); ++p) any |= exec_pages[p] != 0;
  if (!any) return;
  // While the emulator runs, the range is only queued and the pages stay marked; attn and poke()
  // make the hook act at the next instruction.
  if (in_emu) {
    pending_flush.push_back({a, uint32_t(a + n)});
    attn = true;
    poke();
    return;
  }
  // A page may lose its mark only if no translation in it survives: the next write there returns
  // early at the test above, and a leftover would go on running old code.
  for (uint32_t p = first; p <= last && p < exec_pages.size(); ++p) exec_pages[p] = 0;
  // The whole pages are marked clean, so drop every translation in them.
  uc_ctl_remove_cache(uc, uint64_t(first) << 12, (uint64_t(last) + 1) << 12);
}

void Machine::Impl::write_n(uint32_t a, uint32_t v, unsigned size) {
  if (is_ram(a) && is_ram(a + size - 1)) {
    memcpy(ram + a, &v, size);
    code_written(a, size);
    return;
  }
  for (unsigned i = 0; i < size; ++i) {
    uint32_t x = a + i;
    uint8_t b = uint8_t(v >> (8 * i));
    if (is_ram(x)) {
      ram[x] = b;
      code_written(x, 1);
    } else if (auto* r = mmio_at(x); r && r->w) {
      r->w(x, 1, b);
    }
  }
}

uint64_t Machine::Impl::vga_read(uc_engine*, uint64_t off, unsigned size, void* user) {
  Impl* d = static_cast<Impl*>(user);
  uint32_t a = VGA_BASE + uint32_t(off);
  int i = d->vga_page[off >> 12];
  // All ones in the width of the access: 0xFF for 1 byte, 0xFFFF for 2. Size 4 is apart because
  // shifting a 32-bit value by 32 is undefined.
  if (i < 0 || !d->mmio[i].r) return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  return d->mmio[i].r(a, size);
}

void Machine::Impl::vga_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* user) {
  Impl* d = static_cast<Impl*>(user);
  int i = d->vga_page[off >> 12];
  if (i >= 0 && d->mmio[i].w) d->mmio[i].w(VGA_BASE + uint32_t(off), size, uint32_t(value));
}

uint64_t Machine::Impl::region_read(uc_engine*, uint64_t off, unsigned size, void* user) {
  auto* r = static_cast<MmioRegion*>(user);
  return r->r ? r->r(r->base + uint32_t(off), size) : 0xFFFFFFFFu;
}

void Machine::Impl::region_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* user) {
  auto* r = static_cast<MmioRegion*>(user);
  if (r->w) r->w(r->base + uint32_t(off), size, uint32_t(value));
}

// ---- Machine
uint8_t Machine::rd8(uint32_t a) const { return uint8_t(impl_->read_n(a, 1)); }
uint16_t Machine::rd16(uint32_t a) const { return uint16_t(impl_->read_n(a, 2)); }
uint32_t Machine::rd32(uint32_t a) const { return impl_->read_n(a, 4); }
void Machine::wr8(uint32_t a, uint8_t v) { impl_->write_n(a, v, 1); }
void Machine::wr16(uint32_t a, uint16_t v) { impl_->write_n(a, v, 2); }
void Machine::wr32(uint32_t a, uint32_t v) { impl_->write_n(a, v, 4); }
void Machine::read(uint32_t a, void* dst, size_t n) const {
  Impl& d = *impl_;
  auto* o = static_cast<uint8_t*>(dst);
  // Both ends can be RAM with the window in between, as for 0x40000 bytes at 0x90000; such a range
  // goes byte by byte so that it reaches the devices.
  if (n && d.is_ram(a) && d.is_ram(uint32_t(a + n - 1)) && !(a < VGA_BASE && a + n > VGA_BASE)) {
    memcpy(o, d.ram + a, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) o[i] = uint8_t(d.read_n(uint32_t(a + i), 1));
}
void Machine::write(uint32_t a, const void* src, size_t n) {
  Impl& d = *impl_;
  auto* s = static_cast<const uint8_t*>(src);
  if (n && d.is_ram(a) && d.is_ram(uint32_t(a + n - 1)) && !(a < VGA_BASE && a + n > VGA_BASE)) {
    memcpy(d.ram + a, s, n);
    d.code_written(a, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) d.write_n(uint32_t(a + i), s[i], 1);
}
std::string Machine::read_asciiz(uint32_t a, size_t max) const {
  std::string s;
  for (size_t i = 0; i < max; ++i) {
    char c = char(rd8(uint32_t(a + i)));
    if (!c) break;
    s += c;
  }
  return s;
}
// Null for the VGA window and beyond RAM. Stores through the pointer do not pass code_written(),
// so bytes that may hold translated code belong in write().
uint8_t* Machine::host_ptr(uint32_t a) { return impl_->is_ram(a) ? impl_->ram + a : nullptr; }
uint32_t Machine::mem_size() const { return uint32_t(impl_->ram_bytes); }

void Machine::on_mmio(uint32_t base, uint32_t size, MmioRead r, MmioWrite w) {
  Impl& d = *impl_;
  if ((base | size) & 0xFFF) throw std::invalid_argument("vpc: on_mmio needs 4 KB alignment");
  d.mmio.push_back({base, size, std::move(r), std::move(w)});
  // The constructor has mapped the whole window already, so only vga_page changes; a later region
  // takes over pages it shares with an earlier one.
  if (base >= VGA_BASE && base + size <= VGA_BASE + VGA_SIZE) {
    for (uint32_t a = base; a < base + size; a += 0x1000) d.vga_page[(a - VGA_BASE) >> 12] = int16_t(d.mmio.size() - 1);
    return;
  }
  if (base < d.ram_bytes) throw std::invalid_argument("vpc: on_mmio over guest RAM");
  // The emulator keeps this pointer for its callbacks. It stays valid because mmio is a deque,
  // whose push_back() does not move existing elements.
  MmioRegion* reg = &d.mmio.back();
  if (uc_mmio_map(d.uc, base, size, &Impl::region_read, reg, &Impl::region_write, reg) != UC_ERR_OK)
    throw std::runtime_error("vpc: uc_mmio_map failed");
}

}  // namespace vpc
