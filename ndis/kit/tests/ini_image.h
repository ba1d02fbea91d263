// A PROTOCOL.INI image laid out in the host's first megabyte the way a
// protocol manager builds it, for the kit's keyword handlers.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <common/protman.h>
#include <rt/far.h>

namespace fake {

class IniImage {
 public:
  explicit IniImage(uint16_t seg = 0x4000) : seg_(seg) { std::memset(at(0), 0, 0x8000); }
  uint8_t* at(uint16_t off) { return rt::host_memory() + (uint32_t(seg_) << 4) + off; }
  common::FarAddr addr(uint16_t off) const { return common::FarAddr::of(seg_, off); }
  common::FarAddr first() const { return addr(0); }

  IniImage& module(const std::string& name) {
    top_ = uint16_t((top_ + 1) & ~1);
    if (mod_) put(*mod_, addr(top_));
    mod_ = top_;
    kw_.reset();
    std::memcpy(at(uint16_t(top_ + 8)), name.c_str(), std::min<size_t>(name.size(), 15));
    top_ = uint16_t(top_ + 24);
    return *this;
  }
  // A keyword with one string (quoted in the file: the value as given) or number.
  IniImage& str(const std::string& key, const std::string& value) { return keyword(key, 1, value, 0); }
  IniImage& num(const std::string& key, uint32_t value) { return keyword(key, 0, "", value); }

 private:
  IniImage& keyword(const std::string& key, uint16_t type, const std::string& s, uint32_t n) {
    top_ = uint16_t((top_ + 1) & ~1);
    if (kw_) put(*kw_, addr(top_));
    kw_ = top_;
    uint8_t* k = at(top_);
    std::memset(k, 0, 26);
    std::memcpy(k + 8, key.c_str(), std::min<size_t>(key.size(), 15));
    k[24] = 1;
    uint16_t len = type == 1 ? uint16_t(s.size() + 1) : 4;
    std::memcpy(k + 26, &type, 2);
    std::memcpy(k + 28, &len, 2);
    if (type == 1)
      std::memcpy(k + 30, s.c_str(), s.size() + 1);
    else
      std::memcpy(k + 30, &n, 4);
    top_ = uint16_t(top_ + 30 + len);
    return *this;
  }
  void put(uint16_t off, common::FarAddr a) { std::memcpy(at(off), &a, 4); }
  uint16_t seg_;
  uint16_t top_ = 0;
  std::optional<uint16_t> mod_, kw_;
};

}  // namespace fake
