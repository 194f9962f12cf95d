// The keyboard-support diskette as the build makes it (target diskette): a
// 1.44 MB FAT12 image that fsck.fat finds nothing wrong with, holding the
// kit's three files under their 8.3 names and nothing else, byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fat_volume.h"
#include "kelo_fixture.h"

namespace {

TEST(Diskette, IsA144MbFat12VolumeHoldingTheKitAndNothingElse) {
  const std::string missing = missing_fat_tool(fat_tools());
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string image = read_file(TECLINS_DISKETTE_IMAGE);
  ASSERT_EQ(image.size(), 1474560u);
  EXPECT_EQ(image.substr(54, 8), "FAT12   ");  // The boot sector's file system type.
  EXPECT_EQ(fsck_findings(TECLINS_DISKETTE_IMAGE), "");

  std::vector<VolumeEntry> entries;
  std::string error;
  ASSERT_TRUE(list_volume(TECLINS_DISKETTE_IMAGE, {}, &entries, &error)) << error;
  std::vector<std::string> names;
  for (const VolumeEntry& entry : entries) {
    names.push_back(entry.short_name);
    EXPECT_EQ(entry.name, entry.short_name) << "a long name beside the 8.3 entry";
    EXPECT_FALSE(entry.directory) << entry.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"TECLINS", "TECLINS.PAK", "LEIAME"}));

  const std::string extracted = make_scratch_directory("teclins-diskette");
  ASSERT_NE(extracted, "");
  ASSERT_EQ(extract_volume(TECLINS_DISKETTE_IMAGE, {}, extracted), "");
  EXPECT_EQ(snapshot_difference(snapshot(TECLINS_KIT_DIR), snapshot(extracted)), "");
  remove_tree(extracted);
}

TEST(Diskette, KitHoldsTheProgramThePackageAndTheReadMe) {
  const std::string kit = TECLINS_KIT_DIR;
  EXPECT_EQ(read_file(kit + "/TECLINS.PAK"), read_file(TECLINS_SAMPLE_PACKAGE));
  EXPECT_EQ(read_file(kit + "/LEIAME"), read_file(TECLINS_SAMPLE_LEIAME));
  struct stat info {};
  ASSERT_EQ(stat((kit + "/TECLINS").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

}  // namespace
