// FAT boot sectors made by mkfs.fat, read through FAT_BOOT_SECTOR and
// compared field by field with what mtools' minfo reports of them.
#include <common/disk.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "tools.h"

using namespace common;

namespace {

// minfo's "bootsector information": "key: value" and "key=value" lines.
std::map<std::string, std::string> ParseMinfo(const std::string& text) {
  std::map<std::string, std::string> kv;
  // Text before the heading is skipped, since it may hold similar lines. If the heading is
  // missing, substr receives npos and throws, so the test fails here instead of comparing an empty
  // map.
  std::istringstream in(text.substr(text.find("bootsector information")));
  std::string line;
  while (std::getline(in, line)) {
    // Only the first separator splits the line, so a value may itself contain a colon or an equals
    // sign.
    size_t at = line.find_first_of(":=");
    if (at == std::string::npos) continue;
    std::string value = line.substr(at + 1);
    // For a value of blanks only, the search gives npos and the erase empties the string.
    value.erase(0, value.find_first_not_of(' '));
    // Just the quotes go. Padding inside them stays, because the on-disk fields are compared at
    // full width, as in "FAT12   ". The size check keeps a lone quote from counting as a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    kv[line.substr(0, at)] = value;
  }
  return kv;
}

// The fields are blank-padded and have no NUL, so the length must be given.
std::string Text(const char* p, size_t n) { return std::string(p, n); }

// One row ties a minfo line to the member that should hold the same value. The base decides which
// of the two functions is called, and the other is left empty; calling an empty one would throw.
struct Field {
  const char* key;   // minfo's name
  int base;          // 10, 16, or 0 for text
  std::function<std::string(const FAT_BOOT_SECTOR&)> text;  // for base 0
  std::function<uint32_t(const FAT_BOOT_SECTOR&)> number;   // otherwise
  bool absentMeansZero = false;  // minfo leaves the line out when it is 0
};

// Rows that apply to all three volumes. The keys must match minfo's wording exactly, since a key
// not found fails the comparison. A FAT32 volume stores 0 as its 16-bit sector count and uses the
// 32-bit one, whereas the floppy's 2880 sectors fit the small field.
const Field kCommon[] = {
    {"banner", 0, [](auto& b) { return Text(b.BS_OEMName, 8); }, {}},
    {"sector size", 10, {}, [](auto& b) { return uint32_t(b.BPB_BytsPerSec); }},
    {"cluster size", 10, {}, [](auto& b) { return uint32_t(b.BPB_SecPerClus); }},
    {"reserved (boot) sectors", 10, {}, [](auto& b) { return uint32_t(b.BPB_RsvdSecCnt); }},
    {"fats", 10, {}, [](auto& b) { return uint32_t(b.BPB_NumFATs); }},
    {"max available root directory slots", 10, {}, [](auto& b) { return uint32_t(b.BPB_RootEntCnt); }},
    {"small size", 10, {}, [](auto& b) { return uint32_t(b.BPB_TotSec16); }},
    {"media descriptor byte", 16, {}, [](auto& b) { return uint32_t(b.BPB_Media); }},
    {"sectors per fat", 10, {}, [](auto& b) { return uint32_t(b.BPB_FATSz16); }},
    {"sectors per track", 10, {}, [](auto& b) { return uint32_t(b.BPB_SecPerTrk); }},
    {"heads", 10, {}, [](auto& b) { return uint32_t(b.BPB_NumHeads); }},
    {"hidden sectors", 10, {}, [](auto& b) { return b.BPB_HiddSec; }},
    {"big size", 10, {}, [](auto& b) { return b.BPB_TotSec32; }, true},
};

// Also used for the FAT12 floppy, which has the same tail layout as FAT16.
const Field kFat16Tail[] = {
    {"physical drive id", 16, {}, [](auto& b) { return uint32_t(b.fat16.BS_DrvNum); }},
    {"dos4", 16, {}, [](auto& b) { return uint32_t(b.fat16.BS_BootSig); }},
    {"serial number", 16, {}, [](auto& b) { return b.fat16.BS_VolID; }},
    {"disk label", 0, [](auto& b) { return Text(b.fat16.BS_VolLab, 11); }, {}},
    {"disk type", 0, [](auto& b) { return Text(b.fat16.BS_FilSysType, 8); }, {}},
};

// The first five rows repeat the FAT16 ones, but FAT32 puts its own fields ahead of them, so they
// must be read through the other member.
const Field kFat32Tail[] = {
    {"physical drive id", 16, {}, [](auto& b) { return uint32_t(b.fat32.BS_DrvNum); }},
    {"dos4", 16, {}, [](auto& b) { return uint32_t(b.fat32.BS_BootSig); }},
    {"serial number", 16, {}, [](auto& b) { return b.fat32.BS_VolID; }},
    {"disk label", 0, [](auto& b) { return Text(b.fat32.BS_VolLab, 11); }, {}},
    {"disk type", 0, [](auto& b) { return Text(b.fat32.BS_FilSysType, 8); }, {}},
    {"Big fatlen", 10, {}, [](auto& b) { return b.fat32.BPB_FATSz32; }},
    {"Extended flags", 16, {}, [](auto& b) { return uint32_t(b.fat32.BPB_ExtFlags); }},
    {"FS version", 16, {}, [](auto& b) { return uint32_t(b.fat32.BPB_FSVer); }},
    {"rootCluster", 10, {}, [](auto& b) { return b.fat32.BPB_RootClus; }},
    {"infoSector location", 10, {}, [](auto& b) { return uint32_t(b.fat32.BPB_FSInfo); }},
    {"backup boot sector", 10, {}, [](auto& b) { return uint32_t(b.fat32.BPB_BkBootSec); }},
};

// The array reference lets N be deduced, so tables of different lengths need no count passed
// along.
template <size_t N>
void Compare(const Field (&fields)[N], const FAT_BOOT_SECTOR& b, const std::map<std::string, std::string>& kv) {
  for (const Field& f : fields) {
    auto it = kv.find(f.key);
    // A missing line is accepted only for a marked row, and then the sector must really hold 0.
    if (it == kv.end() && f.absentMeansZero) {
      EXPECT_EQ(f.number(b), 0u) << f.key;
      continue;
    }
    // A failed assertion leaves this function only: the remaining rows are skipped and the calling
    // test goes on.
    ASSERT_NE(it, kv.end()) << "minfo shows no \"" << f.key << "\"";
    if (f.base == 0) {
      EXPECT_EQ(f.text(b), it->second) << f.key;
    } else {
      // In base 16 stoul takes a value with or without the 0x prefix, so 0xf8 and f8 both give
      // 248.
      EXPECT_EQ(f.number(b), uint32_t(std::stoul(it->second, nullptr, f.base))) << f.key << ": " << it->second;
    }
  }
}

struct Volume {
  const char* name;
  const char* size;
  const char* mkfs;  // options of mkfs.fat
  bool fat32;
  const char* type;  // BS_FilSysType
};

TEST(FatBootSector, ReadsWhatMkfsFatWrites) {
  // The hidden-sector counts 63 and 2048 differ from zero, so a member at a wrong offset is
  // unlikely to pass by reading zeros.
  const Volume volumes[] = {
      {"floppy", "1440K", "-F 12", false, "FAT12   "},
      {"fat16", "32M", "-F 16 -h 63 -S 512 -s 4 -n MYVOL", false, "FAT16   "},
      {"fat32", "100M", "-F 32 -h 2048 -s 1 -n DATA32", true, "FAT32   "},
  };
  testtools::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const Volume& v : volumes) {
    SCOPED_TRACE(v.name);
    const std::string img = dir.file(std::string(v.name) + ".img");
    int rc = 0;
    testtools::Run("truncate -s " + std::string(v.size) + " '" + img + "' && mkfs.fat " + v.mkfs + " '" + img +
                       "' >/dev/null",
                   &rc);
    ASSERT_EQ(rc, 0) << "mkfs.fat failed";
    const std::string info = testtools::Run("minfo -i '" + img + "' ::", &rc);
    ASSERT_EQ(rc, 0) << info;
    const auto kv = ParseMinfo(info);

    FAT_BOOT_SECTOR b{};
    ASSERT_TRUE(testtools::ReadSector(img, 0, b));
    EXPECT_EQ(b.Signature_word, BOOT_SIGNATURE);
    EXPECT_TRUE(HasBootSignature(&b));
    // The opcode of a short jump, which leads over the parameter block to the boot code.
    EXPECT_EQ(b.BS_jmpBoot[0], 0xEB);
    Compare(kCommon, b, kv);
    if (v.fat32) {
      Compare(kFat32Tail, b, kv);
      // FAT32 keeps its FAT size in BPB_FATSz32, and a zero here is what tells readers to look
      // there.
      EXPECT_EQ(b.BPB_FATSz16, 0);
      EXPECT_EQ(b.fat32.BS_BootSig, FAT_EXT_BOOT_SIG);
      // Checked against fixed text as well, so the result does not rest on minfo alone.
      EXPECT_EQ(Text(b.fat32.BS_FilSysType, 8), v.type);
    } else {
      Compare(kFat16Tail, b, kv);
      EXPECT_EQ(b.fat16.BS_BootSig, FAT_EXT_BOOT_SIG);
      EXPECT_EQ(Text(b.fat16.BS_FilSysType, 8), v.type);
    }
  }
}

}  // namespace
