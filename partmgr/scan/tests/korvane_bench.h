// KORVANE.EXE in the bench for the disk utilities' tests: one hard disk
// image, key scripts typed in steps (each step runs until the program waits
// for a key with the script used up and no disk work going on), the shadow
// screen's rows and attributes, and the tools that check the results.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "../../app/tests/korvane_fixture.h"
#include "testsupport/shell.h"
#include "vpc/fixture.h"
#include "x86elf/elf32.h"

namespace kvbench {

// A shell command's output, standard error included.
inline std::string Sh(const std::string& command) { return testsupport::Run(command, nullptr, true); }

inline std::string Big5(const std::string& utf8) { return korvanetest::big5(utf8); }

class Korvane : public vpc::PcTest {
 protected:
  static constexpr uint64_t kBudget = 2'000'000'000;
  static constexpr uint32_t kShadowOff = 20;  // ConsoleState::shadow
  std::string image_;
  vpc::Geometry geometry_{};

  // The image file of hard disk 80h, empty, of the geometry's size.
  std::string Disk(vpc::Geometry g) {
    geometry_ = g;
    image_ = hard_disk("hd0.img", "", g);
    options().hard_disks.back().sectors = uint64_t(g.cylinders) * g.heads * g.sectors;
    Sh("truncate -s " + std::to_string(uint64_t(g.cylinders) * g.heads * g.sectors * 512) + " " + image_);
    return image_;
  }
  uint64_t Lba(uint32_t c, uint32_t h, uint32_t s = 1) const {
    return (uint64_t(c) * geometry_.heads + h) * geometry_.sectors + s - 1;
  }
  // Starts the program with the first step of keys.
  vpc::Pc::Result Start(const std::string& script) {
    auto f = elf32::File::load(KORVANE_ELF, nullptr);
    const elf32::Symbol* s = f ? f->find_symbol("ScrState") : nullptr;
    EXPECT_TRUE(s) << "ScrState";
    state_ = s ? s->value : 0;
    options().budget = kBudget;
    put_file("KORVANE.EXE", KORVANE_EXE);
    pc().keyboard().type(script);
    polls_ = 0;
    dos().on_int21([this](uint16_t ax) {
      uint64_t busy = pc().disks().busy_total_ns();
      if (ax >> 8 != 0x0B || busy != busy_) {
        polls_ = 0;
        busy_ = busy;
      } else if (++polls_ == 40 && pc().keyboard().script_done()) {
        machine().request_stop();
      }
    });
    return run("KORVANE.EXE", "");
  }
  vpc::Pc::Result More(const std::string& script) {
    polls_ = 0;
    pc().keyboard().type(script);
    machine().set_budget(kBudget);
    return resume();
  }
  static bool Waiting(const vpc::Pc::Result& r) { return r.outcome == vpc::Pc::Outcome::Stopped; }
  // The partition tool, from the about box and the main menu.
  void Tool() {
    auto r = Start(" {enter}");
    ASSERT_TRUE(Waiting(r)) << r.message;
  }
  // A step that leaves the program waiting for the next key.
  void Step(const std::string& keys) {
    auto r = More(keys);
    ASSERT_TRUE(Waiting(r)) << keys << ": " << r.message << "\n" << Screen();
  }
  // Out of the partition tool and, from the main menu, the program (nothing
  // left unsaved).
  void Leave() {
    auto r = More("{esc}q ");
    EXPECT_TRUE(r.ok()) << r.message << "\n" << Screen();
  }

  // The shadow screen: row y (1-based) as its 80 character bytes, and the
  // attribute of a cell.
  uint32_t Shadow() {
    std::string f = read_host(KORVANE_EXE);
    uint16_t ss = uint16_t(uint8_t(f[0x0E]) | uint8_t(f[0x0F]) << 8);
    return (uint32_t(dos().current_psp() + 0x10 + ss) << 4) + state_ + kShadowOff;
  }
  std::string Row(int y) {
    std::string r;
    uint32_t a = Shadow() + uint32_t(y - 1) * 160;
    for (int x = 0; x < 80; ++x) r += char(machine().rd8(a + 2 * x));
    return r;
  }
  uint8_t Attr(int x, int y) { return machine().rd8(Shadow() + uint32_t(y - 1) * 160 + uint32_t(x - 1) * 2 + 1); }
  std::string Screen() {
    std::string s;
    for (int y = 1; y <= 25; ++y) s += Row(y) + "\n";
    return s;
  }
  bool Shows(const std::string& utf8) { return Screen().find(Big5(utf8)) != std::string::npos; }

 private:
  uint32_t state_ = 0;
  int polls_ = 0;
  uint64_t busy_ = 0;
};

}  // namespace kvbench
