// The drive map and case-blind lookup, on real trees.
#include "host/kelo_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "test_tree.h"

namespace {

class KeloPathTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    write("c/klo/install/versinfo.klo", "x");
    write("c/Mixed/SubDir/File.Txt", "x");
    write("c/amb/README", "upper");
    write("c/amb/readme", "lower");
    map_drive('C', "c");
  }

  PathStatus resolve(const char* kelo_path, std::string* host_path) const {
    char buffer[PATH_MAX];
    const PathStatus status = resolve_kelo_path(kelo_path, buffer, sizeof buffer);
    *host_path = status == PathStatus::Ok ? buffer : "";
    return status;
  }
};

struct ResolveCase {
  const char* kelo_path;
  PathStatus status;
  const char* expected;  // In the tree; for Ok only.
};

TEST_F(KeloPathTest, ResolvesDrivePathsWithoutRegardToCase) {
  const ResolveCase cases[] = {
      {"C:\\KLO\\INSTALL\\VERSINFO.KLO", PathStatus::Ok, "c/klo/install/versinfo.klo"},
      {"c:/klo/Install\\versinfo.KLO", PathStatus::Ok, "c/klo/install/versinfo.klo"},
      {"C:\\MIXED\\SUBDIR\\FILE.TXT", PathStatus::Ok, "c/Mixed/SubDir/File.Txt"},
      {"C:\\AMB\\README", PathStatus::Ok, "c/amb/README"},  // The exact name wins over its case variant.
      {"C:\\AMB\\readme", PathStatus::Ok, "c/amb/readme"},
      {"C:\\AMB\\ReadMe", PathStatus::Ambiguous, ""},
      {"C:\\..\\..\\KLO\\.\\INSTALL", PathStatus::Ok, "c/klo/install"},
      {"C:\\KLO\\..\\..\\..\\MIXED", PathStatus::Ok, "c/Mixed"},
      {"C:\\KLO\\NEWFILE.ORG", PathStatus::Ok, "c/klo/NEWFILE.ORG"},
      {"C:\\NEWDIR\\SUB\\..\\KLO", PathStatus::Ok, "c/NEWDIR/KLO"},
      {"C:\\NEWDIR\\..\\KLO", PathStatus::Ok, "c/klo"},
      {"C:\\KLO\\INSTALL\\VERSINFO.KLO\\X", PathStatus::Ok, "c/klo/install/versinfo.klo/X"},
      {"C:\\\\KLO\\\\", PathStatus::Ok, "c/klo"},
      {"C:\\", PathStatus::Ok, "c"},
      {"C:", PathStatus::Ok, "c"},
      {"D:\\KLO", PathStatus::NoDrive, ""},
      {"E:\\KLO", PathStatus::NoDrive, ""},
      {"F:\\KLO", PathStatus::NoMedium, ""},
      {"G:\\KLO", PathStatus::NoMedium, ""},
      {"1:\\KLO", PathStatus::Invalid, ""},
      {"", PathStatus::Invalid, ""},
  };
  setenv("KELO_DRIVE_E", "", 1);
  map_drive('F', "no-such-dir");
  map_drive('G', "c/klo/install/versinfo.klo");
  for (const ResolveCase& c : cases) {
    std::string host_path;
    EXPECT_EQ(resolve(c.kelo_path, &host_path), c.status) << c.kelo_path;
    if (c.status == PathStatus::Ok) {
      EXPECT_EQ(host_path, path(c.expected)) << c.kelo_path;
    }
  }
}

TEST_F(KeloPathTest, DriveRootMayEndInSlashOrBeASymlink) {
  ASSERT_EQ(symlink(path("c").c_str(), path("link").c_str()), 0);
  setenv("KELO_DRIVE_S", (path("link") + "/").c_str(), 1);
  std::string host_path;
  ASSERT_EQ(resolve("S:\\KLO\\INSTALL", &host_path), PathStatus::Ok);
  EXPECT_EQ(host_path, path("link/klo/install"));
}

TEST_F(KeloPathTest, PathWithoutDriveIsCaseBlindFromTheCurrentDirectory) {
  ASSERT_EQ(chdir(path("c/klo").c_str()), 0);
  const ResolveCase cases[] = {
      {"INSTALL\\VERSINFO.KLO", PathStatus::Ok, "install/versinfo.klo"},
      {".\\INSTALL", PathStatus::Ok, "install"},
      {"..\\MIXED\\subdir", PathStatus::Ok, "../Mixed/SubDir"},
      {"..\\..\\C\\KLO", PathStatus::Ok, "../../c/klo"},
      {"INSTALL\\..", PathStatus::Ok, "."},
      {"NEW.TXT", PathStatus::Ok, "NEW.TXT"},
  };
  for (const ResolveCase& c : cases) {
    std::string host_path;
    EXPECT_EQ(resolve(c.kelo_path, &host_path), c.status) << c.kelo_path;
    EXPECT_EQ(host_path, c.expected) << c.kelo_path;
  }
  std::string absolute;
  ASSERT_EQ(resolve((root_ + "\\C\\KLO\\Install").c_str(), &absolute), PathStatus::Ok);
  EXPECT_EQ(absolute, path("c/klo/install"));
}

TEST_F(KeloPathTest, TooLongForTheBuffer) {
  char small[16];
  EXPECT_EQ(resolve_kelo_path("C:\\KLO\\INSTALL\\VERSINFO.KLO", small, sizeof small), PathStatus::TooLong);
  std::string long_path = "C:";
  for (int i = 0; i < 600; ++i) long_path += "\\ABCDEFGH";
  char buffer[PATH_MAX];
  EXPECT_EQ(resolve_kelo_path(long_path.c_str(), buffer, sizeof buffer), PathStatus::TooLong);
}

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
  for (const KeloFormCase& c : cases) {
    char kelo_path[PATH_MAX];
    const bool found = kelo_form_of_host_path(path(c.host_file).c_str(), kelo_path, sizeof kelo_path);
    EXPECT_EQ(found, c.expected != nullptr) << c.host_file;
    if (found && c.expected != nullptr) {
      EXPECT_STREQ(kelo_path, c.expected) << c.host_file;
    }
  }
}

}  // namespace
