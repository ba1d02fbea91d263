// Memory-control-block chain arithmetic, over any byte memory.
#include <cstdio>

#include "vpc/dos.h"

namespace vpc {

// Manages a chain of memory blocks laid out in paragraphs of 16 bytes: one header paragraph, then
// as many data paragraphs as its size word says, so the next header is at seg + 1 + size. Type 'M'
// means another block follows, 'Z' marks the last. Nothing is cached: each call reads the headers
// from memory again and checks signatures as it goes, because a program can overwrite them. The
// constructor writes nothing, so a new chain needs format() before the first allocation. Callers
// name a block by its data segment, one above the header segment the inner steps use.
std::string to_string(const std::vector<Mcb>& chain) {
  std::string s;
  char buf[96];
  for (const Mcb& b : chain) {
    std::snprintf(buf, sizeof buf, "%04X %c owner=%04X size=%04X name=\"%s\"\n", b.seg, b.type, b.owner,
                  b.size, b.name.c_str());
    s += buf;
  }
  return s;
}

McbChain::McbChain(Memory& mem, uint16_t first, uint16_t end) : mem_(mem), first_(first), end_(end) {}

Mcb McbChain::read(uint16_t mcb) const {
  uint32_t a = uint32_t(mcb) << 4;
  Mcb b;
  b.seg = mcb;
  b.type = char(mem_.rd8(a));
  b.owner = mem_.rd16(a + 1);
  b.size = mem_.rd16(a + 3);
  for (unsigned i = 0; i < 8; ++i) {
    uint8_t c = mem_.rd8(a + 8 + i);
    // A name of eight characters fills the field and has no ending zero, so the loop bound ends
    // it.
    if (!c) break;
    b.name += char(c);
  }
  return b;
}

// Writes bytes 0 to 4 only. A change of owner or size therefore keeps the block's name; a header
// at a new place needs clear_name() too, or it shows old data as its name.
void McbChain::write_header(uint16_t mcb, char type, uint16_t owner, uint16_t size) {
  uint32_t a = uint32_t(mcb) << 4;
  mem_.wr8(a, uint8_t(type));
  mem_.wr16(a + 1, owner);
  mem_.wr16(a + 3, size);
}

void McbChain::clear_name(uint16_t mcb) {
  uint32_t a = uint32_t(mcb) << 4;
  for (unsigned i = 5; i < 16; ++i) mem_.wr8(a + i, 0);
}

void McbChain::format() {
  // The header takes one paragraph itself: from 0100 to A000 the size is 9EFF, and 0100 + 1 + 9EFF
  // is A000 again, the exact end walk() expects.
  write_header(first_, 'Z', kOwnerFree, uint16_t(end_ - first_ - 1));
  clear_name(first_);
}

// Returns the blocks read before any damage, so the result can be used even when an error is
// reported. The text is cleared only when a 'Z' block ends exactly at end_.
std::vector<Mcb> McbChain::walk(std::string* error) const {
  std::vector<Mcb> out;
  uint32_t seg = first_;
  char buf[96];
  for (;;) {
    if (seg >= end_) {
      if (error) {
        std::snprintf(buf, sizeof buf, "chain runs past %04X without a 'Z' block", end_);
        *error = buf;
      }
      return out;
    }
    Mcb b = read(uint16_t(seg));
    if (b.type != 'M' && b.type != 'Z') {
      if (error) {
        std::snprintf(buf, sizeof buf, "no block signature at %04X (byte %02X)", unsigned(seg),
                      unsigned(uint8_t(b.type)));
        *error = buf;
      }
      return out;
    }
    // Computed in 32 bits, so a damaged size cannot wrap round to a lower segment and make the
    // walk loop.
    uint32_t next = seg + 1 + b.size;
    if (next > end_) {
      if (error) {
        std::snprintf(buf, sizeof buf, "block %04X (size %04X) runs past %04X", unsigned(seg), b.size, end_);
        *error = buf;
      }
      return out;
    }
    out.push_back(b);
    if (b.type == 'Z') {
      if (next != end_ && error) {
        std::snprintf(buf, sizeof buf, "last block ends at %04X, not %04X", unsigned(next), end_);
        *error = buf;
      } else if (error) {
        error->clear();
      }
      return out;
    }
    seg = next;
  }
}

// Absorbs the free blocks that follow into this one, whose owner and name stay. False means the
// chain is damaged; merges made before that point remain written.
bool McbChain::merge_free_after(uint16_t mcb) {
  Mcb b = read(mcb);
  while (b.type == 'M') {
    uint32_t n = uint32_t(mcb) + 1 + b.size;
    if (n >= end_) return false;
    Mcb nb = read(uint16_t(n));
    if (nb.type != 'M' && nb.type != 'Z') return false;
    if (nb.owner != kOwnerFree) break;
    // The absorbed header becomes usable space: 10 and 20 paragraphs (hex) merge to 31.
    uint32_t size = uint32_t(b.size) + 1 + nb.size;
    if (size > 0xFFFF) break;  // a size word cannot say more
    // Taking over the neighbour's type passes on the 'Z' when the last block is absorbed, which
    // also ends the loop.
    b.type = nb.type;
    b.size = uint16_t(size);
    write_header(mcb, b.type, b.owner, b.size);
  }
  return true;
}

// Goes through the whole chain even after a fit is found, merging free runs on the way, so that a
// failure can report the largest block. On success the value is the data segment.
McbChain::Result McbChain::allocate(uint16_t paras, uint16_t owner, uint8_t strategy) {
  uint8_t fit = strategy & 3;
  int32_t chosen = -1;
  uint16_t chosen_size = 0, largest = 0;
  uint32_t seg = first_;
  for (;;) {
    if (seg >= end_) return {doserr::kMcbDestroyed, 0};
    Mcb b = read(uint16_t(seg));
    if (b.type != 'M' && b.type != 'Z') return {doserr::kMcbDestroyed, 0};
    if (b.owner == kOwnerFree) {
      if (!merge_free_after(uint16_t(seg))) return {doserr::kMcbDestroyed, 0};
      b = read(uint16_t(seg));
      if (b.size > largest) largest = b.size;
      if (b.size >= paras) {
        // Best fit replaces only on a strictly smaller size, so the lowest of equal blocks wins;
        // last fit takes each later match; otherwise the first match stays.
        bool take = chosen < 0 || (fit == kBestFit && b.size < chosen_size) || fit == kLastFit;
        if (take) {
          chosen = int32_t(seg);
          chosen_size = b.size;
        }
      }
    }
    uint32_t next = seg + 1 + b.size;
    if (next > end_) return {doserr::kMcbDestroyed, 0};
    if (b.type == 'Z') break;
    seg = next;
  }
  if (chosen < 0) return {doserr::kInsufficientMemory, largest};
  uint16_t mcb = uint16_t(chosen);
  Mcb b = read(mcb);
  if (b.size == paras) {
    write_header(mcb, b.type, owner, b.size);
    return {0, uint16_t(mcb + 1)};
  }
  // For 40 paragraphs out of 100 (hex) the rest is BF, as 40 + 1 + BF is 100. A rest of 0 is
  // valid: a free header with no data.
  uint16_t rest = uint16_t(b.size - paras - 1);  // b.size > paras: room for a header
  if (fit == kLastFit) {
    // The block is taken from the top; the free part stays below it.
    uint16_t top = uint16_t(mcb + 1 + rest);
    write_header(mcb, 'M', kOwnerFree, rest);
    write_header(top, b.type, owner, paras);
    clear_name(top);
    return {0, uint16_t(top + 1)};
  }
  uint16_t split = uint16_t(mcb + 1 + paras);
  // The upper part inherits the type, since it is now the one that may end the chain; the lower
  // part must be 'M'.
  write_header(split, b.type, kOwnerFree, rest);
  clear_name(split);
  write_header(mcb, 'M', owner, paras);
  return {0, uint16_t(mcb + 1)};
}

// Only a segment reached by following the chain counts, so data that merely looks like a header is
// not accepted.
bool McbChain::is_block(uint16_t seg) const {
  if (seg == 0) return false;
  uint32_t want = uint32_t(seg) - 1;
  uint32_t s = first_;
  while (s < end_) {
    Mcb b = read(uint16_t(s));
    if (b.type != 'M' && b.type != 'Z') return false;
    if (s == want) return true;
    if (b.type == 'Z') return false;
    s += 1 + b.size;
  }
  return false;
}

McbChain::Result McbChain::resize(uint16_t seg, uint16_t paras) {
  if (!is_block(seg)) return {broken() ? doserr::kMcbDestroyed : doserr::kInvalidBlock, 0};
  uint16_t mcb = uint16_t(seg - 1);
  Mcb b = read(mcb);
  if (paras <= b.size) {
    if (paras < b.size) {
      uint16_t split = uint16_t(mcb + 1 + paras);
      write_header(split, b.type, kOwnerFree, uint16_t(b.size - paras - 1));
      clear_name(split);
      write_header(mcb, 'M', b.owner, paras);
      // The cut-off tail may touch a free block; joining them keeps the free space in one piece.
      if (!merge_free_after(split)) return {doserr::kMcbDestroyed, 0};
    }
    return {0, seg};
  }
  // Growing: how far could the block reach over the free blocks after it?
  uint32_t avail = b.size;
  char last_type = b.type;
  if (b.type == 'M') {
    uint32_t n = uint32_t(mcb) + 1 + b.size;
    if (n >= end_) return {doserr::kMcbDestroyed, 0};
    Mcb nb = read(uint16_t(n));
    if (nb.type != 'M' && nb.type != 'Z') return {doserr::kMcbDestroyed, 0};
    if (nb.owner == kOwnerFree) {
      if (!merge_free_after(uint16_t(n))) return {doserr::kMcbDestroyed, 0};
      nb = read(uint16_t(n));
      // The neighbour's header counts as space too: a block of 10 with 20 free after it can reach
      // 31 (hex). Growing it to 20 then leaves a free block of 10.
      avail = uint32_t(b.size) + 1 + nb.size;
      last_type = nb.type;
    }
  }
  if (avail > 0xFFFF) avail = 0xFFFF;
  if (paras > avail) return {doserr::kInsufficientMemory, uint16_t(avail)};
  if (avail - paras == 0) {
    // An exact fit uses up the free block with its header, so this block takes over its place in
    // the chain, including a possible 'Z'.
    write_header(mcb, last_type, b.owner, paras);
  } else {
    uint16_t split = uint16_t(mcb + 1 + paras);
    write_header(split, last_type, kOwnerFree, uint16_t(avail - paras - 1));
    clear_name(split);
    write_header(mcb, 'M', b.owner, paras);
  }
  return {0, seg};
}

bool McbChain::broken() const {
  std::string why;
  walk(&why);
  return !why.empty();
}

uint16_t McbChain::release(uint16_t seg) {
  if (!is_block(seg)) return broken() ? doserr::kMcbDestroyed : doserr::kInvalidBlock;
  uint16_t mcb = uint16_t(seg - 1);
  Mcb b = read(mcb);
  write_header(mcb, b.type, kOwnerFree, b.size);
  clear_name(mcb);
  // Run from the start of the chain, because merging only looks forward and the free neighbour may
  // lie below this block.
  coalesce();
  return 0;
}

uint32_t McbChain::release_owned_by(uint16_t owner) {
  uint32_t freed = 0;
  // Works on a copy of the chain, so merging has to wait until the loop is done; otherwise later
  // entries could name headers already absorbed. The total leaves out the header paragraphs.
  for (const Mcb& b : walk()) {
    if (b.owner == owner) {
      write_header(b.seg, b.type, kOwnerFree, b.size);
      clear_name(b.seg);
      freed += b.size;
    }
  }
  coalesce();
  return freed;
}

void McbChain::coalesce() {
  uint32_t seg = first_;
  while (seg < end_) {
    Mcb b = read(uint16_t(seg));
    if (b.type != 'M' && b.type != 'Z') return;
    if (b.owner == kOwnerFree) {
      if (!merge_free_after(uint16_t(seg))) return;
      // The merge changed size and type in memory, and the step to the next block needs the new
      // values.
      b = read(uint16_t(seg));
    }
    if (b.type == 'Z') return;
    seg += 1 + b.size;
  }
}

// Only adds up the sizes and leaves the headers unmerged, so a query does not change guest memory.
uint16_t McbChain::largest_free() const {
  // Free runs count as one block, as the next allocation would merge them.
  uint32_t best = 0, run = 0;
  bool in_run = false;
  for (const Mcb& b : walk()) {
    if (b.owner == kOwnerFree) {
      run = in_run ? run + 1 + b.size : b.size;
      in_run = true;
      if (run > best) best = run;
    } else {
      in_run = false;
    }
  }
  return uint16_t(best > 0xFFFF ? 0xFFFF : best);
}

// Takes the data segment and does not check it; the caller must pass a block of the chain.
void McbChain::set_owner(uint16_t seg, uint16_t owner) {
  uint16_t mcb = uint16_t(seg - 1);
  mem_.wr16((uint32_t(mcb) << 4) + 1, owner);
}

void McbChain::set_name(uint16_t seg, std::string_view name) {
  uint32_t a = (uint32_t(seg - 1) << 4) + 8;
  for (unsigned i = 0; i < 8; ++i) mem_.wr8(a + i, i < name.size() ? uint8_t(name[i]) : 0);
}

}  // namespace vpc
