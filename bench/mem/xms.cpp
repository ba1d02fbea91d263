// The XMS driver stand-in (see vpc/memory_hosts.h).
#include <algorithm>
#include <vector>

#include "vpc/memory_hosts.h"

namespace vpc {

Xms::Xms(Machine& m, Options opt) : m_(m), opt_(std::move(opt)) {
  base_ = 0x110000;  // above the high memory area
  // The pool is cut to the memory the machine has, so addresses handed out by allocate() stay
  // inside it.
  if (m_.mem_size() < base_) opt_.kb = 0;
  else if (uint64_t(base_) + uint64_t(opt_.kb) * 1024 > m_.mem_size()) opt_.kb = (m_.mem_size() - base_) / 1024;
  umb_used_.assign(opt_.umbs.size(), false);
  entry_ = m_.add_far_entry([this] { service(); });
  old2f_ = m_.vector(0x2F);
  m_.set_vector(0x2F, m_.add_iret_entry([this] { multiplex(); }));
}

void Xms::multiplex() {
  if (m_.ax() == 0x4300) {
    m_.set_al(0x80);
    return;
  }
  if (m_.ax() == 0x4310) {
    m_.set(Reg::ES, entry_.seg);
    m_.set_bx(entry_.off);
    return;
  }
  m_.jump(old2f_);
}

// First fit over the blocks sorted by address. With 64 KB blocks at 110000h and 130000h, a 64 KB
// request moves past the first to 120000h, finds that the gap ends exactly at 130000h and takes
// it. addr is set only on success.
bool Xms::allocate(uint32_t kb, uint32_t& addr) const {
  uint32_t at = base_;
  const uint32_t end = base_ + opt_.kb * 1024;
  std::vector<std::pair<uint32_t, uint32_t>> used;
  for (auto& [h, b] : blocks_) used.push_back({b.addr, b.addr + b.kb * 1024});
  std::sort(used.begin(), used.end());
  for (auto& [a, e] : used) {
    if (a >= at + kb * 1024) break;
    at = std::max(at, e);
  }
  if (at + kb * 1024 > end) return false;
  addr = at;
  return true;
}

// Walks the gaps as allocate() does, then counts the space after the last block.
uint32_t Xms::largest_kb() const {
  uint32_t at = base_, best = 0;
  const uint32_t end = base_ + opt_.kb * 1024;
  std::vector<std::pair<uint32_t, uint32_t>> used;
  for (auto& [h, b] : blocks_) used.push_back({b.addr, b.addr + b.kb * 1024});
  std::sort(used.begin(), used.end());
  for (auto& [a, e] : used) {
    if (a > at) best = std::max(best, (a - at) / 1024);
    at = std::max(at, e);
  }
  if (end > at) best = std::max(best, (end - at) / 1024);
  return best;
}

// The sum of all gaps, so it can exceed largest_kb() when the pool is fragmented.
uint32_t Xms::free_kb() const {
  uint32_t used = 0;
  for (auto& [h, b] : blocks_) used += b.kb;
  return opt_.kb - used;
}

size_t Xms::umbs_in_use() const { return size_t(std::count(umb_used_.begin(), umb_used_.end(), true)); }

uint32_t Xms::block_address(uint16_t handle) const {
  auto it = blocks_.find(handle);
  // 0 cannot be mistaken for a block, since blocks start at base_ or above.
  return it == blocks_.end() ? 0 : it->second.addr;
}

void Xms::service() {
  // Failure is AX = 0 with the code in BL; BH and DX keep the caller's values.
  auto fail = [&](uint8_t bl) {
    m_.set_ax(0);
    m_.set_lo(Reg::EBX, bl);
  };
  switch (m_.ah()) {
    case 0x00:
      m_.set_ax(0x0300);
      m_.set_bx(0x0001);
      m_.set_dx(1);
      return;
    case 0x08:
      // Results are 16-bit registers, so larger amounts are reported as FFFFh KB.
      m_.set_ax(uint16_t(std::min<uint32_t>(largest_kb(), 0xFFFF)));
      m_.set_dx(uint16_t(std::min<uint32_t>(free_kb(), 0xFFFF)));
      m_.set_lo(Reg::EBX, 0);
      return;
    case 0x09: {
      uint32_t addr;
      if (!allocate(m_.dx(), addr)) return fail(0xA0);
      const uint16_t h = next_handle_++;
      blocks_[h] = Block{addr, m_.dx(), 0};
      m_.set_ax(1);
      m_.set_dx(h);
      return;
    }
    case 0x0A: {
      auto it = blocks_.find(m_.dx());
      if (it == blocks_.end()) return fail(0xA2);
      // A locked block stays allocated, because the caller may still be using its physical
      // address.
      if (it->second.locks) return fail(0xAB);
      blocks_.erase(it);
      m_.set_ax(1);
      return;
    }
    case 0x0B: {
      // DS:SI points to the move request: length at 0, source handle and offset at 4 and 6,
      // destination handle and offset at 10 and 12.
      const uint32_t s = (uint32_t(uint16_t(m_.get(Reg::DS))) << 4) + uint16_t(m_.get(Reg::ESI));
      const uint32_t len = m_.rd32(s);
      auto where = [&](uint16_t h, uint32_t off, uint32_t& out, uint8_t bad) -> bool {
        if (h == 0) {
          // Handle 0 means conventional memory and the offset is a segment:offset pair: 12340010h
          // gives 12340h + 10h = 12350h.
          out = (off >> 16) * 16 + (off & 0xFFFF);
          return true;
        }
        auto it = blocks_.find(h);
        if (it == blocks_.end()) return fail(bad), false;
        // The sum is 64-bit so that a huge offset cannot wrap and pass the test.
        if (uint64_t(off) + len > uint64_t(it->second.kb) * 1024) return fail(0xA7), false;
        out = it->second.addr + off;
        return true;
      };
      if (len & 1) return fail(0xA7);
      uint32_t src, dst;
      if (!where(m_.rd16(s + 4), m_.rd32(s + 6), src, 0xA3)) return;
      if (!where(m_.rd16(s + 10), m_.rd32(s + 12), dst, 0xA5)) return;
      // Both ends have been checked by now, so a failed request moves nothing; the buffer makes
      // overlapping moves correct.
      std::vector<uint8_t> buf(len);
      m_.read(src, buf.data(), len);
      m_.write(dst, buf.data(), len);
      m_.set_ax(1);
      return;
    }
    case 0x0C: {
      auto it = blocks_.find(m_.dx());
      if (it == blocks_.end()) return fail(0xA2);
      // Locks are counted, and each needs its own unlock before the block can be freed. The
      // address returns in DX:BX.
      ++it->second.locks;
      m_.set_ax(1);
      m_.set_dx(uint16_t(it->second.addr >> 16));
      m_.set_bx(uint16_t(it->second.addr));
      return;
    }
    case 0x0D: {
      auto it = blocks_.find(m_.dx());
      if (it == blocks_.end()) return fail(0xA2);
      if (!it->second.locks) return fail(0xAA);
      --it->second.locks;
      m_.set_ax(1);
      return;
    }
    case 0x0E: {
      auto it = blocks_.find(m_.dx());
      if (it == blocks_.end()) return fail(0xA2);
      m_.set_ax(1);
      m_.set_hi(Reg::EBX, uint8_t(std::min<unsigned>(it->second.locks, 255)));
      m_.set_lo(Reg::EBX, uint8_t(std::min<size_t>(255, 65535 - blocks_.size())));
      m_.set_dx(uint16_t(it->second.kb));
      return;
    }
    case 0x10: {
      uint16_t largest = 0;
      for (size_t i = 0; i < opt_.umbs.size(); ++i) {
        if (umb_used_[i]) continue;
        // The first free block that is large enough is given whole, so DX can come back larger
        // than the request.
        if (opt_.umbs[i].paras >= m_.dx()) {
          umb_used_[i] = true;
          m_.set_ax(1);
          m_.set_bx(opt_.umbs[i].seg);
          m_.set_dx(opt_.umbs[i].paras);
          return;
        }
        largest = std::max(largest, opt_.umbs[i].paras);
      }
      // B0h says a smaller block is free, B1h that none is. DX then carries the largest size,
      // which lets a caller ask for FFFFh to learn it.
      fail(largest ? 0xB0 : 0xB1);
      m_.set_dx(largest);
      return;
    }
    case 0x11:
      // Only the exact start segment of a block in use releases it; a segment inside the block
      // gets B2h.
      for (size_t i = 0; i < opt_.umbs.size(); ++i)
        if (umb_used_[i] && opt_.umbs[i].seg == m_.dx()) {
          umb_used_[i] = false;
          m_.set_ax(1);
          return;
        }
      return fail(0xB2);
    default:
      m_.set_ax(0);
      m_.set_lo(Reg::EBX, 0x80);
      return;
  }
}

}  // namespace vpc
