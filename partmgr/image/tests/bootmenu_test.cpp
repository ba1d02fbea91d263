// The boot menu's shared rules: the one-way password form and the checks a
// menu read from a file or a disk goes through.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kv/bootmenu.h"

using namespace kv;

namespace {

// The password is laid into an 11-byte field padded with zeros, without its NUL, so it may be at
// most 11 characters long; a longer one would overrun the array. The result is built with an
// explicit length because a scrambled byte may be zero.
std::string Form(const char* password, uint8_t key) {
  uint8_t typed[11] = {};
  std::memcpy(typed, password, std::strlen(password));
  uint8_t out[11];
  ScramblePassword(typed, key, out);
  return std::string(reinterpret_cast<char*>(out), 11);
}

TEST(Password, OneWayFormDependsOnEveryByteAndTheSalt) {
  std::string base = Form("secret", 0x5A);
  EXPECT_EQ(base, Form("secret", 0x5A));
  // The stored form shows nothing of the padded input: no byte of it in
  // its place, and no plain XOR with one sequence (the old scrambler's
  // weakness: equal inputs under one key give equal differences).
  uint8_t typed[11] = {'s', 'e', 'c', 'r', 'e', 't'};
  // Up to two of the 11 places may agree by chance; the five padding zeros behind "secret" are
  // compared as well.
  int same = 0;
  for (int i = 0; i < 11; ++i) same += uint8_t(base[i]) == typed[i];
  EXPECT_LT(same, 3);
  // The set drops duplicates, so the base, three other keys and five other passwords give 9 only
  // if no two forms coincide.
  std::set<std::string> forms{base};
  for (uint8_t key : {0x5B, 0x01, 0xFF}) forms.insert(Form("secret", key));
  for (const char* p : {"secreT", "secret\x01", "", "sekret", "secret1234x"}) forms.insert(Form(p, 0x5A));
  EXPECT_EQ(forms.size(), 9u);
  // One flipped input bit changes about half the output bits.
  std::string flipped = Form("secres", 0x5A);
  // The form has 88 bits, so half is 44; the bounds accept 21 to 67, which is 23 either way.
  int bits = 0;
  for (int i = 0; i < 11; ++i) bits += __builtin_popcount(uint8_t(base[i] ^ flipped[i]));
  EXPECT_GT(bits, 20);
  EXPECT_LT(bits, 68);
}

TEST(Password, MatchesOnlyTheRightPasswordAndNeverWithoutAKey) {
  uint8_t typed[11] = {'o', 'p', 'e', 'n'};
  uint8_t stored[11];
  ScramblePassword(typed, 0x33, stored);
  EXPECT_EQ(PasswordMatches(typed, stored, 0x33), 1);
  EXPECT_EQ(PasswordMatches(typed, stored, 0x34), 0);
  // This differs from the right input only at index 4, a space where the padding has zero, so a
  // trailing space counts as part of the password.
  uint8_t wrong[11] = {'o', 'p', 'e', 'n', ' '};
  EXPECT_EQ(PasswordMatches(wrong, stored, 0x33), 0);
  // Key byte 0: no password is set, so nothing matches (not even all zeros).
  uint8_t zeros[11] = {};
  uint8_t zero_form[11];
  // The form is made with the same zero key, so the refusal below has to come from the key and not
  // from a differing form.
  ScramblePassword(zeros, 0, zero_form);
  EXPECT_EQ(PasswordMatches(zeros, zero_form, 0), 0);
  WipeBytes(typed, sizeof typed);
  for (uint8_t b : typed) EXPECT_EQ(b, 0);
}

// The base every case starts from. Zero-initialising matters: a drive of 0 ends a hidden list, so
// the three pairs of item 0 need no explicit end. They ascend by drive, then partition: 80h/2,
// 80h/5, 81h/1.
BootMenuConfig SoundMenu() {
  BootMenuConfig m{};
  m.header.item_count = 3;
  m.header.default_item = 2;
  m.header.countdown = 5;
  for (int i = 0; i < 3; ++i) {
    std::snprintf(m.items[i].name, 16, "System %d", i + 1);
    m.items[i].drive = 0x80;
    m.items[i].partition = uint8_t(i + 1);
    m.items[i].key_count = 2;
  }
  m.items[0].hidden[0] = {0x80, 2};
  m.items[0].hidden[1] = {0x80, 5};
  m.items[0].hidden[2] = {0x81, 1};
  return m;
}

TEST(MenuCheck, EachBrokenRuleIsFoundAndClampedIntoASoundMenu) {
  // The fault is compared exactly, so a change should break just one rule. The lambdas must stay
  // without captures to convert to these function pointers.
  struct Case {
    const char* what;
    void (*breakIt)(BootMenuConfig&);
    int fault;
    void (*expectClamped)(const BootMenuConfig&);
  };
  // Numeric cases sit one step past a limit and are clamped back to it, such as 16 items to 15; a
  // default beyond the count becomes 0 instead of the last item.
  const Case cases[] = {
      {"16 items", [](BootMenuConfig& m) { m.header.item_count = 16; }, kMenuBadCount,
       [](const BootMenuConfig& m) { EXPECT_EQ(m.header.item_count, 15); }},
      {"count-down 100", [](BootMenuConfig& m) { m.header.countdown = 100; }, kMenuBadCountdown,
       [](const BootMenuConfig& m) { EXPECT_EQ(m.header.countdown, 99); }},
      {"count-down -2", [](BootMenuConfig& m) { m.header.countdown = -2; }, kMenuBadCountdown,
       [](const BootMenuConfig& m) { EXPECT_EQ(m.header.countdown, -1); }},
      {"default 4 of 3", [](BootMenuConfig& m) { m.header.default_item = 4; }, kMenuBadDefault,
       [](const BootMenuConfig& m) { EXPECT_EQ(m.header.default_item, 0); }},
      {"name without NUL", [](BootMenuConfig& m) { std::memset(m.items[2].name, 'A', 16); }, kMenuBadName,
       [](const BootMenuConfig& m) { EXPECT_EQ(std::strlen(m.items[2].name), 15u); }},
      {"11 keys", [](BootMenuConfig& m) { m.items[1].key_count = 11; }, kMenuBadKeys,
       [](const BootMenuConfig& m) { EXPECT_EQ(m.items[1].key_count, 10); }},
      {"hidden list out of order", [](BootMenuConfig& m) { m.items[0].hidden[2] = {0x80, 3}; }, kMenuBadHidden,
       [](const BootMenuConfig& m) {
         // 80h/3 may not follow 80h/5, so the list is cut there and the pairs before it survive.
         EXPECT_EQ(m.items[0].hidden[1].partition, 5);
         EXPECT_EQ(m.items[0].hidden[2].drive, 0);
       }},
      {"hidden pair repeated", [](BootMenuConfig& m) { m.items[0].hidden[1] = {0x80, 2}; }, kMenuBadHidden,
       [](const BootMenuConfig& m) { EXPECT_EQ(m.items[0].hidden[1].drive, 0); }},
      {"hidden floppy", [](BootMenuConfig& m) { m.items[0].hidden[0] = {0x01, 1}; }, kMenuBadHidden,
       [](const BootMenuConfig& m) { EXPECT_EQ(m.items[0].hidden[0].drive, 0); }},
      {"hidden list without end",
       [](BootMenuConfig& m) {
         // Partitions 1 to 21 ascend properly, so the missing end is the only fault; clamping
         // turns entry 20 into the end and keeps 20 pairs.
         for (int k = 0; k < 21; ++k) m.items[2].hidden[k] = {0x80, uint8_t(k + 1)};
       },
       kMenuBadHidden,
       [](const BootMenuConfig& m) {
         EXPECT_EQ(m.items[2].hidden[19].partition, 20);
         EXPECT_EQ(m.items[2].hidden[20].drive, 0);
       }},
  };
  BootMenuConfig sound = SoundMenu();
  ASSERT_EQ(CheckBootMenu(&sound), kMenuOk);
  BootMenuConfig clamped = sound;
  ClampBootMenu(&clamped);
  EXPECT_EQ(std::memcmp(&clamped, &sound, sizeof sound), 0) << "a sound menu is left as it is";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh menu for each case keeps one fault from masking the next.
    BootMenuConfig m = SoundMenu();
    c.breakIt(m);
    EXPECT_EQ(CheckBootMenu(&m), c.fault);
    ClampBootMenu(&m);
    // Checking again shows that the clamped value breaks no other rule.
    EXPECT_EQ(CheckBootMenu(&m), kMenuOk);
    c.expectClamped(m);
  }
  // Items beyond the count are not looked at.
  BootMenuConfig m = SoundMenu();
  // With a count of 3, index 5 is unused; the same unended name or a key count above 10 would be a
  // fault in items 0 to 2.
  std::memset(m.items[5].name, 'x', 16);
  m.items[5].key_count = 99;
  EXPECT_EQ(CheckBootMenu(&m), kMenuOk);
}

}  // namespace
