// The bench fixture that runs KORVANE.EXE (or a program built from its
// modules) with a key script: the run pauses whenever the program waits for
// a key that the script lacks, and the console's shadow screen is read
// from the program's data segment.
#pragma once
#include <gtest/gtest.h>
#include <iconv.h>

#include <functional>
#include <string>
#include <vector>

#include "x86elf/elf32.h"
#include "vpc/fixture.h"
#include "vpc/vga.h"

namespace korvanetest {

using vpc::Pc;
inline std::string big5(const std::string& utf8) {
  iconv_t cd = iconv_open("BIG5", "UTF-8");
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size(), out_left = out.size();
  char* o = out.data();
  size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  EXPECT_NE(rc, size_t(-1)) << "no Big5 form: " << utf8;
  out.resize(out.size() - out_left);
  return out;
}

inline uint32_t elf_symbol(const char* elf, const char* name) {
  std::string why;
  auto f = elf32::File::load(elf, &why);
  if (!f) {
    ADD_FAILURE() << why;
    return 0;
  }
  const elf32::Symbol* s = f->find_symbol(name);
  if (!s) ADD_FAILURE() << name << " not in " << elf;
  return s ? s->value : 0;
}

class Korvane : public vpc::PcTest {
 protected:
  static constexpr uint64_t kBudget = 60'000'000;  // far beyond any step's work
  static constexpr uint32_t kShadowOff = 20;        // ConsoleState::shadow

  void SetUp() override {
    PcTest::SetUp();
    options().budget = kBudget;
  }
  // Two hard disks and a floppy, as a user's machine might have.
  void usual_disks() {
    floppy("fd0.img", std::string(1474560, 0));
    for (int i = 0; i < 2; ++i) {
      vpc::DiskOptions d;
      d.path = image("hd" + std::to_string(i) + ".img", "");
      d.sectors = 20 * 16 * 63;
      d.geometry = {20, 16, 63};
      options().hard_disks.push_back(d);
    }
  }
  // Starts the program (file from `exe`, ELF for the console state from
  // `elf`); the run ends when it waits for a key that the script lacks.
  Pc::Result start(const std::string& args = "", const std::string& script = "", const char* exe = KORVANE_EXE,
                   const char* elf = KORVANE_ELF) {
    exe_ = exe;
    state_ = elf_symbol(elf, "ScrState");
    if (!script.empty()) pc().keyboard().type(script);
    put_file("KORVANE.EXE", exe);
    // The program waits for a key once it polls INT 21h AH=0Bh many times
    // in a row with every key of the script read: the run stops there.
    polls_ = 0;
    dos().on_int21([this](uint16_t ax) {
      if (also_int21) also_int21(ax);
      if (ax >> 8 != 0x0B) {
        polls_ = 0;
      } else if (++polls_ == 40 && pc().keyboard().script_done()) {
        machine().request_stop();
      } else if (polls_ > 40) {
        polls_ = 0;
      }
    });
    return run("KORVANE.EXE", args);
  }
  Pc::Result more(const std::string& script) {
    polls_ = 0;
    pc().keyboard().type(script);
    machine().set_budget(kBudget);
    return resume();
  }
  static bool waiting(const Pc::Result& r) { return r.outcome == Pc::Outcome::Stopped; }

  // The program's data segment: the load segment plus the MZ header's SS.
  uint32_t ds_linear() {
    std::string f = read_host(exe_);
    uint16_t ss = uint16_t(uint8_t(f[0x0E]) | uint8_t(f[0x0F]) << 8);
    return uint32_t(dos().current_psp() + 0x10 + ss) << 4;
  }
  // The shadow screen: row y (1-based) as its 80 character bytes.
  std::string row(int y) {
    std::string r;
    uint32_t a = ds_linear() + state_ + kShadowOff + uint32_t(y - 1) * 160;
    for (int x = 0; x < 80; ++x) r += char(machine().rd8(a + 2 * x));
    return r;
  }
  uint8_t attr(int x, int y) { return machine().rd8(ds_linear() + state_ + kShadowOff + (y - 1) * 160 + (x - 1) * 2 + 1); }
  std::string shadow() {
    std::string s;
    for (int y = 1; y <= 25; ++y) s += row(y);
    return s;
  }
  // The shadow words, the cell under the cursor left out: the key reader
  // turns its spinner there while it waits.
  std::vector<uint16_t> cells() {
    std::vector<uint16_t> c(2000);
    machine().read(ds_linear() + state_ + kShadowOff, c.data(), 4000);
    c[cursor()] = 0;
    return c;
  }
  unsigned cursor() {
    uint32_t a = ds_linear() + state_;
    unsigned x = machine().rd16(a + 2), y = machine().rd16(a + 4);
    return y < 25 && x < 80 ? y * 80 + x : 0;
  }
  // The screen's pixels, the cursor's cell left out as above.
  std::vector<int> pixels() {
    std::vector<int> p(640 * 480);
    unsigned cx = cursor() % 80 * 8, cy = cursor() / 80 * 19;
    for (unsigned y = 0; y < 480; ++y)
      for (unsigned x = 0; x < 640; ++x)
        p[y * 640 + x] = x >= cx && x < cx + 8 && y >= cy && y < cy + 19 ? -1 : pc().vga().pixel(x, y);
    return p;
  }
  // Some row holds the text (UTF-8, compared in Big5).
  bool shows(const std::string& utf8) { return shadow_text().find(big5(utf8)) != std::string::npos; }
  std::string shadow_text() {
    std::string s;
    for (int y = 1; y <= 25; ++y) s += row(y) + "\n";
    return s;
  }
  static bool ends_with(const std::string& s, const std::string& t) {
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
  }
  // Called on every INT 21h the program makes, before the wait detection.
  std::function<void(uint16_t ax)> also_int21;
  std::string exe_;
  uint32_t state_ = 0;
  int polls_ = 0;
};

}  // namespace korvanetest
