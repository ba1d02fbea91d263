// The undo journal: a save recorded and undone, the backup of all tables
// restored over what sfdisk wrote, and journals that are damaged or do not
// fit this machine's disks, which are refused before anything is written.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "edit_fixture.h"
#include "kv/partedit.h"
#include "kv/tables.h"
#include "kv/undo.h"

using namespace kv;

namespace {

std::string Hash(const editfx::fs::path& p) { return editfx::Sh("sha256sum < " + p.string()).out; }

std::vector<uint8_t> Load(const editfx::fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void Store(const editfx::fs::path& p, const std::vector<uint8_t>& v) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
}
void Resum(std::vector<uint8_t>& j) {
  uint8_t s = 0;
  for (size_t i = UNDO_HEADER_SIZE; i < j.size(); ++i) s = uint8_t(s + j[i]);
  j[52] = s;
}

class JournalTest : public editfx::EditorTest {
 protected:
  const uint32_t spc = 4 * 63;
  // A disk of 200 cylinders with a FAT-looking boot sector in each
  // partition's first sector and old boot records behind, the editor's own
  // tables (primary 1, an extended partition with two logical drives).
  void Fixture() {
    AddDisk(200, 4, 63);
    Read();
    InsertPartEntry(&list, 0, 0, 49, PART_PRIMARY, 1);
    InsertPartEntry(&list, PartState.primaryCount - 1, 50, 199, PART_EXTENDED, 1);
    InsertPartEntry(&list, PartState.primaryCount, 50, 99, PART_LOGICAL, 1);
    InsertPartEntry(&list, PartState.count - 1, 100, 149, PART_LOGICAL, 1);
    PartState.unsaved = UNSAVED_CREATED;
    ASSERT_EQ(WritePartTables(&list, 0, 0), 0);
    std::vector<uint8_t> boot(512, 0x33);
    boot[510] = 0x55, boot[511] = 0xAA;
    for (uint32_t lba : {63u, 50 * spc + 63, 100 * spc + 63, 150 * spc + 7}) fakebios::WriteSectors(0, lba, boot);
    ASSERT_EQ(Read(), 0);
  }
  std::string journal() { return (dir / "undo.dat").string(); }
};

TEST_F(JournalTest, SaveRecordedThenUndoneGivesTheSameImage) {
  Fixture();
  std::string before = Hash(Image(0));
  // Delete logical 6, create one over 100-199, delete the primary and create
  // two: a destructive save clears their boot sectors and writes the chain.
  DeletePart(&list, FindPartByNumber(&list, 6) - 1);
  int f = -1;
  for (int i = PartState.primaryCount; i < PartState.count; ++i)
    if (list.e[i].rawId == 0) f = i;
  InsertPartEntry(&list, f, 100, 199, PART_LOGICAL, 1);
  DeletePart(&list, FindPartByNumber(&list, 1) - 1);
  InsertPartEntry(&list, 0, 0, 19, PART_PRIMARY, 1);
  InsertPartEntry(&list, 1, 20, 49, PART_PRIMARY, 1);
  MarkOverlaps(&list);
  ASSERT_EQ(PartState.consistent, 1);
  SaveTablesRecord rec{&list, 1, 1};

  TablesWritten = 0;
  ASSERT_EQ(UndoCreate(journal().c_str()), 0);
  EXPECT_TRUE(UndoIsOpen());
  EXPECT_EQ(DiskWritesEnabled, 0);
  fakebios::ClearStats();
  ASSERT_EQ(SaveTablesAction(&rec), 0);  // the recording pass
  ASSERT_EQ(UndoClose(), 0);
  EXPECT_EQ(DiskWritesEnabled, 1);
  EXPECT_EQ(fakebios::Stats().sectorsWritten, 0u);
  EXPECT_EQ(Hash(Image(0)), before);
  EXPECT_EQ(list.e[0].isNew, 1);  // side effects wait for the real pass
  EXPECT_EQ(TablesWritten, 0);

  ASSERT_EQ(SaveTablesAction(&rec), 0);  // the real pass
  EXPECT_NE(Hash(Image(0)), before);
  EXPECT_EQ(list.e[0].isNew, 0);
  EXPECT_EQ(fakebios::ReadSectors(0, 20 * spc, 1), std::vector<uint8_t>(512, 0xF6));

  EXPECT_EQ(RestoreUndoFile(journal().c_str()), UNDO_OK);
  EXPECT_EQ(Hash(Image(0)), before);
}

TEST_F(JournalTest, BackupOfAllTablesRestoresWhatSfdiskOverwrote) {
  Fixture();
  int second = AddDisk(100, 4, 63);
  std::vector<uint8_t> mbr(512, 0);
  editfx::PutEntry(mbr, 0, 0x80, 0x06, 63, 50 * spc - 63, 4);
  fakebios::WriteSectors(second, 0, mbr);
  std::vector<uint8_t> boot(512, 0x44);
  boot[510] = 0x55, boot[511] = 0xAA;
  fakebios::WriteSectors(second, 63, boot);
  std::string h0 = Hash(Image(0)), h1 = Hash(Image(second));

  ASSERT_EQ(BackupAllTables(), -1);  // never outside a recording pass
  ASSERT_EQ(UndoCreate(journal().c_str()), 0);
  ASSERT_EQ(BackupAllTables(), 0);
  ASSERT_EQ(UndoClose(), 0);
  // MBR, primary boot sector, first EBR, drive 5, EBR 2, drive 6; then the
  // second disk's MBR and boot sector.
  EXPECT_EQ(editfx::fs::file_size(journal()), UNDO_HEADER_SIZE + 8 * (UNDO_RECORD_HEAD + 512));

  auto r = editfx::Sh("printf 'label: dos\\nstart=2048,size=20000,type=83\\n' | sfdisk -q --wipe never " +
                      Image(0).string() + " && printf 'label: dos\\nstart=4096,size=8000,type=7\\n' | sfdisk -q --wipe never " +
                      Image(second).string());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_NE(Hash(Image(0)), h0);
  EXPECT_EQ(RestoreUndoFile(journal().c_str()), UNDO_OK);
  EXPECT_EQ(Hash(Image(0)), h0);
  EXPECT_EQ(Hash(Image(second)), h1);
}

TEST_F(JournalTest, BackupStopsOnALoopingChain) {
  AddDisk(200, 4, 63);
  std::vector<uint8_t> mbr(512, 0), e1(512, 0), e2(512, 0);
  editfx::PutEntry(mbr, 0, 0, 0x05, 10 * spc, 100 * spc, 4);
  editfx::PutEntry(e1, 0, 0, 0x06, 63, 10 * spc - 63, 4);
  editfx::PutEntry(e1, 1, 0, 0x05, 20 * spc, 20 * spc, 4);
  editfx::PutEntry(e2, 0, 0, 0x06, 63, 10 * spc - 63, 4);
  editfx::PutEntry(e2, 1, 0, 0x05, 0, 20 * spc, 4);  // back to the first
  fakebios::WriteSectors(0, 0, mbr);
  fakebios::WriteSectors(0, 10 * spc, e1);
  fakebios::WriteSectors(0, 30 * spc, e2);
  ASSERT_EQ(UndoCreate(journal().c_str()), 0);
  ASSERT_EQ(BackupAllTables(), 0);
  ASSERT_EQ(UndoClose(), 0);
  // MBR, first EBR, drive 5, EBR 2, drive 6.
  EXPECT_EQ(editfx::fs::file_size(journal()), UNDO_HEADER_SIZE + 5 * (UNDO_RECORD_HEAD + 512));
}

// Every damaged journal gives its own result, and the disk stays as it was:
// nothing at all is written.
TEST_F(JournalTest, DamagedOrForeignJournalsWriteNothing) {
  Fixture();
  ASSERT_EQ(UndoCreate(journal().c_str()), 0);
  ASSERT_EQ(BackupAllTables(), 0);
  ASSERT_EQ(UndoClose(), 0);
  const auto good = Load(journal());
  const uint32_t total = uint32_t(Disk()->totalSectors);
  struct Case {
    const char* name;
    int result;
    std::function<void(std::vector<uint8_t>&)> mutate;
  };
  const size_t rec2 = UNDO_HEADER_SIZE + UNDO_RECORD_HEAD + 512;  // the second record's head
  std::vector<Case> cases = {
      {"one byte flipped", UNDO_BAD_SUM, [](auto& j) { j[UNDO_HEADER_SIZE + 100] ^= 0x40; }},
      {"truncated", UNDO_BAD_SUM, [](auto& j) { j.resize(j.size() - 300); }},
      {"cut inside a sector, sum right", UNDO_SHORT, [](auto& j) { j.resize(j.size() - 300), Resum(j); }},
      {"cut inside a record head", UNDO_SHORT, [&](auto& j) { j.resize(rec2 + 3), Resum(j); }},
      {"shorter than the header", UNDO_SHORT, [](auto& j) { j.resize(40); }},
      {"word 2345h wrong", UNDO_BAD_HEADER, [](auto& j) { j[17] = 0x46; }},
      {"word AA55h wrong", UNDO_BAD_HEADER, [](auto& j) { j[20] = 0xAB; }},
      {"version 1FFFh", UNDO_BAD_HEADER, [](auto& j) { j[21] = 0xFF, j[22] = 0x1F; }},
      {"LBA beyond the disk", UNDO_NOT_FITTING,
       [&](auto& j) { editfx::Wr32(&j[rec2 + 1], total - 1 + 0 * j[0]), j[rec2 + 5] = 2, j[rec2 + 6] = 0, Resum(j); }},
      {"a drive this machine lacks", UNDO_NOT_FITTING, [&](auto& j) { j[rec2] = 0x83, Resum(j); }},
      {"a floppy drive", UNDO_NOT_FITTING, [&](auto& j) { j[rec2] = 0x00, Resum(j); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto j = good;
    c.mutate(j);
    Store(journal(), j);
    fakebios::ClearStats();
    EXPECT_EQ(RestoreUndoFile(journal().c_str()), c.result);
    EXPECT_TRUE(fakebios::Before().empty());
    EXPECT_EQ(fakebios::Stats().sectorsWritten, 0u);
  }
  // An altered text with the right words is accepted; a header alone is an
  // empty journal that restores nothing.
  auto j = good;
  j[0] = 'X';
  Store(journal(), j);
  EXPECT_EQ(RestoreUndoFile(journal().c_str()), UNDO_OK);
  j.resize(UNDO_HEADER_SIZE);
  j[52] = 0;
  Store(journal(), j);
  fakebios::ClearStats();
  EXPECT_EQ(RestoreUndoFile(journal().c_str()), UNDO_OK);
  EXPECT_EQ(fakebios::Stats().sectorsWritten, 0u);
  EXPECT_EQ(RestoreUndoFile((dir / "missing.dat").string().c_str()), UNDO_NO_FILE);
}

TEST_F(JournalTest, AWriteFailureInTheRealPassStopsThere) {
  Fixture();
  ASSERT_EQ(UndoCreate(journal().c_str()), 0);
  ASSERT_EQ(BackupAllTables(), 0);
  ASSERT_EQ(UndoClose(), 0);
  fakebios::DiskAt(0).badWrites.insert(50 * spc);
  EXPECT_EQ(RestoreUndoFile(journal().c_str()), UNDO_WRITE_FAILED);
}

TEST(DeviceNames, AreRefusedAsJournalNames) {
  for (const char* n : {"NUL", "con", "C:\\TMP\\PRN.DAT", "aux.", "lpt1", "COM4.TXT", "clock$", "PRN:", "a:nul"})
    EXPECT_TRUE(IsDosDeviceName(n)) << n;
  for (const char* n : {"NULL", "CONFIG.SYS", "A:\\UNDO.DAT", "COM5", "LPT"}) EXPECT_FALSE(IsDosDeviceName(n)) << n;
  EXPECT_EQ(UndoCreate("NUL"), -1);
  EXPECT_FALSE(UndoIsOpen());
  EXPECT_EQ(RestoreUndoFile("A:\\CON"), UNDO_NO_FILE);
}

}  // namespace
