// The Kelo form of host files on the drive map, on real trees.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "kelo_fs/drive_map.h"
#include "test_tree.h"

namespace {

// Each case lays out the drives it needs.
using KeloPathTest = TempTree;

struct KeloFormCase {
  const char* host_file;  // In the tree.
  const char* expected;   // nullptr: no drive holds it.
};

TEST_F(KeloPathTest, KeloFormOfAHostFileUsesTheMostSpecificRoot) {
  write("a/Other/Prog.Exe", "x");
  write("a/sub/prog", "x");
  write("outside/prog", "x");
  ASSERT_EQ(symlink(path("a").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(symlink(path("outside/prog").c_str(), path("a/sub/Away").c_str()), 0);
  ASSERT_EQ(symlink(path("a/sub/prog").c_str(), path("outside/into").c_str()), 0);
  clear_drive_map();
  map_drive('A', "a");
  map_drive('B', "a/sub");
  map_drive('L', "link");  // The same tree as A, reached through a symlink.
  const KeloFormCase cases[] = {
      {"a/sub/prog", "B:\\PROG"},
      {"link/sub/prog", "B:\\PROG"},
      {"a/Other/Prog.Exe", "A:\\OTHER\\PROG.EXE"},
      {"a", "A:\\"},
      {"a/sub/NEW.TXT", "B:\\NEW.TXT"},
      {"outside/prog", nullptr},
      {"a/sub/Away", "B:\\AWAY"},  // A link lies where it is, not where it points.
      {"link/sub/Away", "B:\\AWAY"},
      {"outside/into", nullptr},
      {"a/sub/..", "A:\\"},
  };
  const DriveMap drives{};
  for (const KeloFormCase& c : cases) {
    char kelo_path[PATH_MAX];
    const bool found = kelo_form_of_host_path(drives, path(c.host_file).c_str(), kelo_path, sizeof kelo_path);
    EXPECT_EQ(found, c.expected != nullptr) << c.host_file;
    if (found && c.expected != nullptr) {
      EXPECT_STREQ(kelo_path, c.expected) << c.host_file;
    }
  }
}

}  // namespace
