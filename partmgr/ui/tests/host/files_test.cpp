// The widgets' file helpers over stand-ins for the program's file access.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kv/conio.h"
#include "kv/filtered.h"
#include "kv/input.h"
#include "machine.h"

namespace {

// Checks that CanWriteFile asks before it allows an existing name and that PutFiltered replaces
// bytes outside a range, with Access and Putc installed so that existence comes from g_files and
// output lands in g_written.
std::set<std::string> g_files;
std::string g_written;

int Access(const char* name, int) { return g_files.count(name) ? 0 : -1; }
int Putc(int c, rt::File*) {
  g_written += char(c);
  return c;
}

using namespace kv;

TEST(Files, CanWriteFileAsksOnlyForAFileThatExists) {
  uitest::Reset();
  SetWidgetFileAccess(Putc, Access);
  g_files = {"OLD.TXT"};
  EXPECT_EQ(CanWriteFile("NEW.TXT"), 1);
  EXPECT_EQ(uitest::KeysLeft(), 0u);
  // The question passes over 'x' and takes 'n', so one call uses up both keys and returns 0.
  uitest::Type({'x', 'n'});
  EXPECT_EQ(CanWriteFile("OLD.TXT"), 0);
  uitest::Type({'Y'});
  EXPECT_EQ(CanWriteFile("OLD.TXT"), 1);
  EXPECT_EQ(uitest::KeysLeft(), 0u);
}

TEST(Files, PutFilteredShowsBytesOutsideTheRangeAsDots) {
  uitest::Reset();
  SetWidgetFileAccess(Putc, Access);
  const uint8_t bytes[] = {'A', 0x00, 'z', 0x7F, 0x1F, ' ', 0xFF};
  g_written.clear();
  auto* file = reinterpret_cast<rt::File*>(&g_written);  // only passed through
  PutFiltered(0x20, 0x7E, bytes, 7, file);
  EXPECT_EQ(g_written, "A.z.. .");
  c_gotoxy(3, 3);
  // With a null file the same bytes go to the screen, starting at the cursor.
  PutFiltered(0x20, 0x7E, bytes, 3, nullptr);
  EXPECT_EQ(uitest::Cells(3, 3, 3), "A.z");
}

}  // namespace
