// Program images: .COM files and MZ executables, read and laid out in memory.
#include <cstdio>

#include "vpc/dos.h"

namespace vpc {

namespace {

// Does no bounds check, so the caller must have made sure that both at and at + 1 lie inside the
// file.
uint16_t le16(const std::vector<uint8_t>& f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }

std::string fmt(const char* f, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

constexpr uint32_t kComMax = 0xFF00 - 2;  // PSP below, the stack word above

}  // namespace

uint32_t ProgramImage::min_paras() const {
  if (!exe) return 0x10 + module_paras() + 0x10;  // PSP, image and a 256-byte stack
  return 0x10 + module_paras() + min_extra;
}

// The sum can pass 0xFFFF: a module of 0x100 paragraphs with max_extra 0xFFFF gives 0x1010F, so
// create_process clamps it before asking for memory.
uint32_t ProgramImage::max_paras() const {
  if (!exe) return 0xFFFF;  // a .COM program gets the largest block
  uint16_t extra = max_extra < min_extra ? min_extra : max_extra;
  return 0x10 + module_paras() + extra;
}

// Returns an empty string on success, otherwise the reason. img is reset first and filled along
// the way, so after an error it may be half set and must not be built.
std::string parse_program(const std::vector<uint8_t>& file, ProgramImage& img) {
  img = ProgramImage{};
  if (file.empty()) return "the file is empty";
  bool mz = file.size() >= 2 && ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
  if (!mz) {
    if (file.size() > kComMax) return fmt("too big for a .COM program (%u bytes, at most %u)", unsigned(file.size()), kComMax);
    img.module = file;
    return "";
  }
  img.exe = true;
  if (file.size() < 0x1C) return fmt("the MZ header is cut short (%u bytes)", unsigned(file.size()));
  uint16_t last = le16(file, 2), pages = le16(file, 4), nrel = le16(file, 6), hdr = le16(file, 8);
  uint16_t minalloc = le16(file, 0x0A), maxalloc = le16(file, 0x0C);
  uint16_t ss = le16(file, 0x0E), sp = le16(file, 0x10), ip = le16(file, 0x14), cs = le16(file, 0x16);
  uint16_t reltab = le16(file, 0x18);
  if (last >= 512) return fmt("the MZ header gives %u bytes in the last page (must be below 512)", last);
  if (pages == 0) return "the MZ header gives 0 pages";
  // A last-page count of 0 means that page is full. With 3 pages and 16 bytes in the last, the end
  // is 1536 - 496 = 1040, which is two full pages plus 16.
  uint32_t image_end = uint32_t(pages) * 512 - (last ? 512 - last : 0);
  uint32_t start = uint32_t(hdr) * 16;
  if (start < 0x1C) return fmt("the MZ header claims to be %u bytes long, shorter than itself", start);
  if (start > image_end) return fmt("the MZ header (%u bytes) is longer than the image it describes (%u bytes)", start, image_end);
  if (image_end > file.size())
    return fmt("the MZ header says the image is %u bytes but the file has only %u", image_end, unsigned(file.size()));
  // Must come before the loop below, whose le16 reads rely on the whole table being inside the
  // file.
  if (uint32_t(reltab) + uint32_t(nrel) * 4 > file.size())
    return fmt("the relocation table (%u entries at %u) lies outside the file", nrel, reltab);
  img.module.assign(file.begin() + start, file.begin() + image_end);
  for (unsigned i = 0; i < nrel; ++i) {
    Far r{le16(file, reltab + 4 * i + 2), le16(file, reltab + 4 * i)};
    // Both bytes of the word must fit, because build_program patches them without checking again.
    if (r.linear() + 2 > img.module.size())
      return fmt("relocation %u (%04X:%04X) points outside the load module", i, r.seg, r.off);
    img.relocs.push_back(r);
  }
  img.min_extra = minalloc;
  img.max_extra = maxalloc;
  img.entry = {cs, ip};
  img.stack = {ss, sp};
  if (img.entry.linear() >= img.module.size())
    return fmt("the entry point %04X:%04X lies outside the load module", cs, ip);
  uint32_t memory = (img.module_paras() + minalloc) * 16;
  // SP 0 is let through because the first push wraps it to FFFEh; any other stack top needs room
  // for at least one word below it.
  if (img.stack.linear() > memory || (sp != 0 && img.stack.linear() < 2))
    return fmt("the stack %04X:%04X lies outside the program's memory (%u bytes)", ss, sp, memory);
  return "";
}

PlacedProgram build_program(const ProgramImage& img, uint16_t psp, uint32_t paras) {
  PlacedProgram p;
  if (paras < img.min_paras()) {
    p.error = fmt("the program needs %u paragraphs, the block has %u", img.min_paras(), paras);
    return p;
  }
  p.bytes = img.module;
  if (!img.exe) {
    p.load_linear = (uint32_t(psp) << 4) + 0x100;
    p.cs = p.ss = psp;
    p.ip = 0x100;
    // A block under 64 KB puts the stack word at its very end: 0x800 paragraphs give SP 7FFEh.
    p.sp = paras >= 0x1000 ? 0xFFFE : uint16_t(paras * 16 - 2);
    p.push_zero = true;
    return p;
  }
  uint16_t load = uint16_t(psp + 0x10);
  // Places the module against the end of the block, leaving the gap between it and the PSP: PSP
  // 1000h, 2000h paragraphs and a 100h-paragraph module load at 2F00h.
  if (img.load_high()) load = uint16_t(psp + paras - img.module_paras());
  p.load_linear = uint32_t(load) << 4;
  // Each listed word holds a segment relative to the module's start, so the load segment is added,
  // modulo 65536. Only the copy in p.bytes changes, leaving img reusable.
  for (const Far& r : img.relocs) {
    uint32_t at = r.linear();
    uint16_t w = uint16_t(p.bytes[at] | p.bytes[at + 1] << 8);
    w = uint16_t(w + load);
    p.bytes[at] = uint8_t(w);
    p.bytes[at + 1] = uint8_t(w >> 8);
  }
  p.cs = uint16_t(load + img.entry.seg);
  p.ip = img.entry.off;
  p.ss = uint16_t(load + img.stack.seg);
  p.sp = img.stack.off;
  return p;
}

}  // namespace vpc
