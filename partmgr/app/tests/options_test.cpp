// The command-line scan of the partition manager, on the host.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kv/app.h"

namespace {

struct Case {
  const char* args;
  uint16_t flags;
  const char* undoName;  // null: none expected
};

class ScanOptionsTable : public ::testing::TestWithParam<Case> {};

TEST_P(ScanOptionsTable, FlagsAndJournalName) {
  const Case& c = GetParam();
  std::vector<std::string> words{"KORVANE"};
  std::istringstream in(c.args);
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  kv::OptionScan s = kv::ScanOptions(int(argv.size()), argv.data());
  EXPECT_EQ(s.flags, c.flags) << c.args;
  if (c.undoName) {
    ASSERT_NE(s.undoName, nullptr) << c.args;
    EXPECT_STREQ(s.undoName, c.undoName) << c.args;
  } else {
    EXPECT_EQ(s.undoName, nullptr) << c.args;
  }
}

using namespace kv;
INSTANTIATE_TEST_SUITE_P(
    Korvane, ScanOptionsTable,
    ::testing::Values(
        Case{"", 0, nullptr},
        Case{"/mbr", OPT_MBR, nullptr},
        Case{"/MBR", OPT_MBR, nullptr},  // case does not matter
        Case{"/?", OPT_HELP, nullptr},
        Case{"/undo", OPT_INVALID, nullptr},  // no file name
        Case{"/UnDo JOURNAL.UND", OPT_UNDO, "JOURNAL.UND"},
        Case{"/undo a.und /?", OPT_UNDO | OPT_HELP, "a.und"},
        Case{"/mbr /undo a.und", OPT_MBR | OPT_UNDO, "a.und"},
        // A second /undo is invalid and ends the scan: the /mbr after it is not seen.
        Case{"/undo a.und /undo b.und /mbr", OPT_UNDO | OPT_INVALID, "a.und"},
        // An unknown argument does not end the scan.
        Case{"/x /mbr", OPT_INVALID | OPT_MBR, nullptr},
        Case{"mbr", OPT_INVALID, nullptr},
        // The word after /undo is the name even when it looks like an option.
        Case{"/undo /mbr", OPT_UNDO, "/mbr"}));

}  // namespace
