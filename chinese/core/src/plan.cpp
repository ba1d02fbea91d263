// The memory plan (see jq/plan.h).
#include <jq/plan.h>

namespace jq {

uint16_t KernelSize(const KernelSizes& k, bool translate, uint8_t dos_major) {
  if (!translate) return k.no_translation;
  return dos_major >= 5 ? k.no_old_dos : k.full;
}

bool PlaceKernel(Plan& p, uint16_t kernel_paras, uint16_t umb_seg, uint16_t umb_size) {
  p.kernel_paras = kernel_paras;
  if (umb_seg && uint32_t(kernel_paras) + 16 < umb_size) {
    p.umb_seg = umb_seg;
    p.umb_size = umb_size;
    p.umb_used = uint16_t(kernel_paras + 16);
    p.umb_free = uint16_t(umb_size - p.umb_used);
    p.resident_psp = umb_seg;
    p.kernel_seg = uint16_t(umb_seg + 16);
    return true;
  }
  p.umb_seg = umb_seg;
  p.umb_size = umb_size;
  p.umb_used = 0;
  p.umb_free = 0;  // the kernel did not go high: nothing else uses the block
  p.kernel_seg = p.image_kernel;
  p.low_start = uint16_t(p.image_kernel - 16);
  p.low_size = uint16_t(kernel_paras + 16);
  p.resident_psp = p.psp;
  return false;
}

Spot PlaceDriver(const Plan& p, DriverSlot slot, uint16_t load_paras, bool excluded) {
  Spot s;
  const bool kernel_high = p.umb_used != 0;
  bool high = kernel_high && p.umb_free >= load_paras && !excluded;
  if (slot == DriverSlot::kFont16 && !kernel_high) high = false;
  if (high) {
    s.seg = uint16_t(p.umb_seg + p.umb_used);
    s.high = true;
    return s;
  }
  if (p.low_start == 0) {
    s.first_low = true;
    // The first low driver goes to the image start, unless the kept font
    // lies there (then behind it, where the kernel image was), and a
    // 16-dot driver always goes where the kernel image lies.
    s.seg = (slot == DriverSlot::kFont16 || p.font_kept) ? p.image_kernel : uint16_t(p.psp + 16);
  } else {
    s.seg = uint16_t(p.low_start + p.low_size);
  }
  if (p.low_limit && uint32_t(s.seg) + load_paras > p.low_limit) s = Spot();
  return s;
}

bool CommitDriver(Plan& p, const Spot& s, uint16_t resident_paras, uint16_t load_paras) {
  if (s.high) {
    if (resident_paras > p.umb_free) return false;
    p.umb_free = uint16_t(p.umb_free - resident_paras);
    p.umb_used = uint16_t(p.umb_used + resident_paras);
    return true;
  }
  // Low: what it keeps must lie below the loader's own image.
  if (p.low_limit ? uint32_t(s.seg) + resident_paras > p.low_limit : resident_paras > load_paras)
    return false;
  if (s.first_low) {
    p.low_start = p.psp;
    // From the PSP to the driver's segment (the PSP, and the kept font when
    // the driver lies behind it, are counted when going resident).
    p.low_size = uint16_t(s.seg - p.psp);
    if (p.font_kept && s.seg == p.image_kernel) p.low_size = 16;
  }
  p.low_size = uint16_t(p.low_size + resident_paras);
  return true;
}

Move PlanFont16Move(const Plan& p, uint16_t driver_seg, uint16_t resident_bytes) {
  Move m;
  if (p.font_kept || driver_seg >= 0xA000) return m;
  const uint16_t image_start = uint16_t(p.psp + 16);
  m.needed = true;
  m.to = image_start;
  if (p.kernel_seg < 0xA000) {
    m.from = p.kernel_seg;
    m.bytes = uint32_t(driver_seg - p.kernel_seg) * 16 + resident_bytes;
    const uint16_t shift = uint16_t(p.kernel_seg - image_start);
    m.new_kernel = image_start;
    m.new_driver = uint16_t(driver_seg - shift);
  } else {
    m.from = driver_seg;
    m.bytes = resident_bytes;
    m.new_kernel = p.kernel_seg;
    m.new_driver = image_start;
  }
  return m;
}

void ApplyFont16Move(Plan& p, const Move& m) {
  if (!m.needed) return;
  const uint16_t resident = uint16_t((m.bytes + 15) / 16);
  p.kernel_seg = m.new_kernel;
  p.low_start = p.psp;
  p.low_size = uint16_t(16 + resident);
}

uint16_t LowResidentParas(const Plan& p) {
  uint16_t low = p.low_size;
  if (p.font_kept) low = uint16_t((low ? low : 16) + kFontParas);
  return low;
}

}  // namespace jq
