// The walk from a drive's root, on real trees: case-blind names, and links
// that never lead out of the drive, wherever they stand on the way.
#include "kelo_fs/kelo_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>

#include "kelo_fs/host_path.h"
#include "kelo_fs/name_match.h"
#include "plain_user.h"
#include "test_tree.h"

namespace {

class KeloWalkTest : public TempTree {
 protected:
  // The base must run first: it creates root_, which write() and map_drive() build on, and it
  // clears the drive map, which would undo a mapping made earlier.
  void SetUp() override {
    TempTree::SetUp();
    write("c/klo/install/versinfo.klo", "x");
    write("c/Mixed/SubDir/File.Txt", "x");
    write("c/amb/README", "upper");
    write("c/amb/readme", "lower");
    write("outside/secret/FILE.TXT", "secret");
    map_drive('C', "c");
  }

  void TearDown() override {
    close_drive_roots(&drives_);
    TempTree::TearDown();
  }

  // The status of a walk, and where it led ("" unless Ok).
  PathStatus walk(const char* kelo_path, std::string* where, PlaceKind* kind = nullptr) const {
    KeloPlace place;
    const PathStatus status = find_kelo_place(&drives_, kelo_path, &place);
    where->clear();
    if (status == PathStatus::Ok) {
      char host_path[PATH_MAX];
      EXPECT_TRUE(host_path_of(place.directory, place.name, host_path, sizeof host_path));
      *where = host_path;
      if (kind != nullptr) *kind = place.kind;
    }
    release_kelo_place(&place);
    return status;
  }

  // The target is stored as given, so a relative one counts from the directory the link stands in,
  // not from the tree's root.
  void link(const std::string& target, const std::string& relative) const {
    ASSERT_EQ(symlink(target.c_str(), path(relative).c_str()), 0) << relative;
  }

  mutable DriveMap drives_{};  // the walks' drive map, as one run keeps it
};

struct WalkCase {
  const char* kelo_path;
  PathStatus status;
  const char* expected;  // In the tree, for Ok only.
  // Compared only where the status is Ok; in the other rows Missing just fills the field.
  PlaceKind kind;
};

TEST_F(KeloWalkTest, FindsPlacesWithoutRegardToCase) {
  // ReadMe is neither README nor readme exactly but matches both without case, hence Ambiguous. A
  // .. at the drive's root stays there. NEWDIR does not exist: followed by .. it drops out and KLO
  // is found, but followed by SUB it must be a directory, and the later .. does not rescue the
  // path. A missing last name is Ok with kind Missing, and keeps the case it was asked for in.
  const WalkCase cases[] = {
      {"C:\\KLO\\INSTALL\\VERSINFO.KLO", PathStatus::Ok, "c/klo/install/versinfo.klo", PlaceKind::File},
      {"c:/klo/Install\\versinfo.KLO", PathStatus::Ok, "c/klo/install/versinfo.klo", PlaceKind::File},
      {"C:\\MIXED\\SUBDIR\\FILE.TXT", PathStatus::Ok, "c/Mixed/SubDir/File.Txt", PlaceKind::File},
      {"C:\\AMB\\README", PathStatus::Ok, "c/amb/README", PlaceKind::File},  // The exact name wins.
      {"C:\\AMB\\readme", PathStatus::Ok, "c/amb/readme", PlaceKind::File},
      {"C:\\AMB\\ReadMe", PathStatus::Ambiguous, "", PlaceKind::Missing},
      {"C:\\..\\..\\KLO\\.\\INSTALL", PathStatus::Ok, "c/klo/install", PlaceKind::Directory},
      {"C:\\KLO\\..\\..\\..\\MIXED", PathStatus::Ok, "c/Mixed", PlaceKind::Directory},
      {"C:\\KLO\\NEWFILE.ORG", PathStatus::Ok, "c/klo/NEWFILE.ORG", PlaceKind::Missing},
      {"C:\\NEWDIR\\SUB\\..\\KLO", PathStatus::NoDirectory, "", PlaceKind::Missing},
      {"C:\\NEWDIR\\..\\KLO", PathStatus::Ok, "c/klo", PlaceKind::Directory},
      {"C:\\KLO\\INSTALL\\VERSINFO.KLO\\X", PathStatus::NotDirectory, "", PlaceKind::Missing},
      {"C:\\\\KLO\\\\", PathStatus::Ok, "c/klo", PlaceKind::Directory},
      {"C:\\", PathStatus::Ok, "c", PlaceKind::Directory},
      {"D:\\KLO", PathStatus::NoDrive, "", PlaceKind::Missing},
      {"F:\\KLO", PathStatus::NoMedium, "", PlaceKind::Missing},
      {"G:\\KLO", PathStatus::NoMedium, "", PlaceKind::Missing},
      {"1:\\KLO", PathStatus::Invalid, "", PlaceKind::Missing},
      {"", PathStatus::Invalid, "", PlaceKind::Missing},
  };
  // F names a place that does not exist and G names a file: both drives are mapped but give no
  // directory to start from, so NoMedium. D is not mapped at all, so NoDrive.
  map_drive('F', "no-such-dir");
  map_drive('G', "c/klo/install/versinfo.klo");
  for (const WalkCase& c : cases) {
    std::string where;
    PlaceKind kind = PlaceKind::Missing;
    EXPECT_EQ(walk(c.kelo_path, &where, &kind), c.status) << c.kelo_path;
    // A refused walk has no place to compare: where is "" while path("") is the tree's root, so
    // the next check would fail.
    if (c.status != PathStatus::Ok) continue;
    EXPECT_EQ(where, path(c.expected)) << c.kelo_path;
    EXPECT_EQ(kind, c.kind) << c.kelo_path;
  }
}

TEST_F(KeloWalkTest, DriveRootItselfMayBeALink) {
  // The variable is set by hand below because map_drive adds no trailing slash. The place found is
  // named under c and not under link, as the root's own link has been resolved.
  link(path("c"), "link");
  setenv("KELO_DRIVE_S", (path("link") + "/").c_str(), 1);
  std::string where;
  ASSERT_EQ(walk("S:\\KLO\\INSTALL", &where), PathStatus::Ok);
  EXPECT_EQ(where, path("c/klo/install"));
}

// Links at every step of the way, of every shape: none is followed.
TEST_F(KeloWalkTest, LinksBelowTheRootAreNeverFollowed) {
  // A link in the middle of a path is refused even where it stays inside the drive, as KLO2 to klo
  // does. A link as the last name is Ok with kind Link, dangling or not, since the walk reports
  // the entry itself and leaves its target alone.
  const struct {
    const char* link_at;  // under c/
    const char* target;   // "@" stands for the tree's root
    const char* kelo_path;
    PathStatus status;
    PlaceKind kind;  // of the last name, for Ok
  } cases[] = {
      {"KLO2", "@/outside/secret", "C:\\KLO2\\FILE.TXT", PathStatus::LinkRefused, PlaceKind::Missing},
      {"KLO2", "../outside/secret", "C:\\KLO2\\FILE.TXT", PathStatus::LinkRefused, PlaceKind::Missing},
      {"KLO2", "klo", "C:\\KLO2\\INSTALL\\VERSINFO.KLO", PathStatus::LinkRefused, PlaceKind::Missing},
      {"klo/deep", "../../outside/secret", "C:\\KLO\\DEEP\\FILE.TXT", PathStatus::LinkRefused,
       PlaceKind::Missing},
      {"klo/install/lnk", "@/outside/secret", "c:\\klo\\install\\LNK\\FILE.TXT", PathStatus::LinkRefused,
       PlaceKind::Missing},
      {"klo/TCLD.COM", "@/outside/secret/FILE.TXT", "C:\\KLO\\TCLD.COM", PathStatus::Ok, PlaceKind::Link},
      {"klo/dangling", "@/outside/none", "C:\\KLO\\DANGLING", PathStatus::Ok, PlaceKind::Link},
      {"klo/Upper", "@/outside/secret", "C:\\KLO\\UPPER\\FILE.TXT", PathStatus::LinkRefused,
       PlaceKind::Missing},
  };
  for (const auto& c : cases) {
    std::string target = c.target;
    // Only the "@" is replaced: "@/outside/secret" becomes root_ + "/outside/secret". Other
    // targets stay relative.
    if (target[0] == '@') target = root_ + target.substr(1);
    link(target, std::string("c/") + c.link_at);
    std::string where;
    PlaceKind kind = PlaceKind::Missing;
    EXPECT_EQ(walk(c.kelo_path, &where, &kind), c.status) << c.kelo_path;
    if (c.status == PathStatus::Ok) {
      EXPECT_EQ(kind, c.kind) << c.kelo_path;
    }
    // Three cases put their link at KLO2, and symlink fails where a name already exists, so each
    // round takes its own away.
    unlink(path(std::string("c/") + c.link_at).c_str());
  }
}

TEST_F(KeloWalkTest, PathWithoutDriveIsALinuxPathFromTheCurrentDirectory) {
  // With no drive there is no root to stay within: from c/klo, ..\.. reaches the tree's root, and
  // KLO-LINK finds klo-link without regard to case and is followed back to c/klo.
  link(path("c/klo"), "klo-link");
  ASSERT_EQ(chdir(path("c/klo").c_str()), 0);
  const WalkCase cases[] = {
      {"INSTALL\\VERSINFO.KLO", PathStatus::Ok, "c/klo/install/versinfo.klo", PlaceKind::File},
      {"..\\MIXED\\subdir", PathStatus::Ok, "c/Mixed/SubDir", PlaceKind::Directory},
      {"NEW.TXT", PathStatus::Ok, "c/klo/NEW.TXT", PlaceKind::Missing},
      {"..\\..\\KLO-LINK\\INSTALL", PathStatus::Ok, "c/klo/install", PlaceKind::Directory},
  };
  for (const WalkCase& c : cases) {
    std::string where;
    PlaceKind kind = PlaceKind::Missing;
    EXPECT_EQ(walk(c.kelo_path, &where, &kind), c.status) << c.kelo_path;
    EXPECT_EQ(where, path(c.expected)) << c.kelo_path;
    EXPECT_EQ(kind, c.kind) << c.kelo_path;
  }
}

TEST_F(KeloWalkTest, TooLongNamesAndPaths) {
  // One byte more than a single name may have on the host.
  std::string long_name = "C:\\KLO\\" + std::string(NAME_MAX + 1, 'A');
  std::string where;
  EXPECT_EQ(walk(long_name.c_str(), &where), PathStatus::TooLong);
  std::string long_path = "C:";
  // Each name is short, but the whole is 2 + 600 * 9 = 5402 characters, past PATH_MAX. The first
  // name is missing as well, yet the length is what gets reported.
  for (int i = 0; i < 600; ++i) long_path += "\\ABCDEFGH";
  EXPECT_EQ(walk(long_path.c_str(), &where), PathStatus::TooLong);
}

// A run walks several drives in any order: each walk of a drive starts from
// the root its first walk opened, even where that directory has been moved
// away since and another put in its place.
TEST_F(KeloWalkTest, EveryWalkOfADriveStartsFromTheRootItsFirstWalkOpened) {
  write("a/ONE.TXT", "x");
  map_drive('A', "a");
  std::string where;
  ASSERT_EQ(walk("C:\\KLO", &where), PathStatus::Ok);
  ASSERT_EQ(walk("A:\\ONE.TXT", &where), PathStatus::Ok);
  // An open descriptor stays with the directory through the rename, while the name c now leads to
  // the new directory made next.
  ASSERT_EQ(rename(path("c").c_str(), path("c-moved").c_str()), 0);
  make_dirs("c/klo");
  // Drives C and A take turns twice, so each is walked again after the other and must still have
  // its own root.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(walk("C:\\KLO", &where), PathStatus::Ok);
    EXPECT_EQ(where, path("c-moved/klo"));
    ASSERT_EQ(walk("A:\\ONE.TXT", &where), PathStatus::Ok);
    EXPECT_EQ(where, path("a/ONE.TXT"));
  }
  // Drive C named anew: its new root, and the old one no longer held open.
  setenv("KELO_DRIVE_C", (path("c") + "/").c_str(), 1);
  // The variable's text differs by its final slash, which is enough for the root to be opened
  // afresh. If c-moved were still held, TearDown would report it, since no drive names it now.
  ASSERT_EQ(walk("C:\\KLO", &where), PathStatus::Ok);
  EXPECT_EQ(where, path("c/klo"));
}

// A walk the system refuses gives the system's own error with it, as a
// value: nothing is left for errno to carry.
TEST_F(KeloWalkTest, ARefusedWalkGivesTheSystemsError) {
  PlainUser user;
  const std::string why_not = find_plain_user(&user);
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  write("c/shut/FILE.TXT", "x");
  ASSERT_EQ(chmod(path("c/shut").c_str(), 0), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  map_drive('F', "no-such-dir");
  map_drive('G', "c/klo/install/versinfo.klo");
  const struct {
    const char* kelo_path;
    PathStatus status;
    int error;
  } cases[] = {
      {"C:\\KLO\\INSTALL", PathStatus::Ok, 0},
      {"C:\\SHUT\\FILE.TXT", PathStatus::Failed, EACCES},  // The directory cannot be opened.
      {"C:\\SHUT", PathStatus::Ok, 0},                     // Its own entry can be looked at.
      {"F:\\KLO", PathStatus::NoMedium, ENOENT},
      {"G:\\KLO", PathStatus::NoMedium, ENOTDIR},
      {"C:\\KLO\\MISSING\\X", PathStatus::NoDirectory, 0},
  };
  const std::optional<std::string> report = run_as(user, [&cases] {
    std::string outcomes;
    DriveMap drives{};
    for (const auto& c : cases) {
      KeloPlace place;
      const PathStatus status = find_kelo_place(&drives, c.kelo_path, &place);
      release_kelo_place(&place);
      outcomes += std::string(c.kelo_path) + ": " + path_status_text(status) + " " +
                  std::to_string(place.error) + "\n";
    }
    return outcomes;
  });
  ASSERT_TRUE(report.has_value());
  std::string expected;
  for (const auto& c : cases)
    expected +=
        std::string(c.kelo_path) + ": " + path_status_text(c.status) + " " + std::to_string(c.error) + "\n";
  EXPECT_EQ(*report, expected);
}

// An index of a directory's names matches as a listing would, and what
// changed on the disk since it was read shows: a name it holds that is gone
// fails, a name it does not know is found as written.
TEST_F(KeloWalkTest, AnIndexMatchesAsTheListingAndShowsWhatChangedSince) {
  write("c/amb/Other.Txt", "x");
  make_dirs("c/amb/Sub");
  const int directory = open(path("c/amb").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  DirectoryIndex index;
  ASSERT_EQ(index_directory(directory, &index), 0);
  ASSERT_TRUE(index.listed);
  write("c/amb/LATE.TXT", "x");                           // after the listing
  ASSERT_EQ(unlink(path("c/amb/Other.Txt").c_str()), 0);  // gone since
  const struct {
    const char* name;
    PathStatus status;
    const char* matched;
    PlaceKind kind;
    int error;
  } cases[] = {
      {"README", PathStatus::Ok, "README", PlaceKind::File, 0},  // exact, beside a variant
      {"Readme", PathStatus::Ambiguous, "", PlaceKind::Missing, 0},
      {"SUB", PathStatus::Ok, "Sub", PlaceKind::Directory, 0},
      {"NONE.TXT", PathStatus::Ok, "NONE.TXT", PlaceKind::Missing, 0},
      {"LATE.TXT", PathStatus::Ok, "LATE.TXT", PlaceKind::File, 0},
      {"late.txt", PathStatus::Ok, "late.txt", PlaceKind::Missing,
       0},  // only the exact open finds one unknown
      {"OTHER.TXT", PathStatus::Failed, "", PlaceKind::Missing, ENOENT},
  };
  for (const auto& c : cases) {
    char matched[NAME_MAX + 1] = "";
    PlaceKind kind = PlaceKind::Missing;
    int error = -1;
    EXPECT_EQ(match_indexed_name(directory, index, c.name, matched, &kind, &error), c.status) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    if (c.status != PathStatus::Ok) continue;
    EXPECT_STREQ(matched, c.matched) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
  // Kept current by its caller, the index knows the late name in any case,
  // and no longer the one gone.
  index_name(&index, "LATE.TXT");
  unindex_name(&index, "Other.Txt");
  char matched[NAME_MAX + 1];
  PlaceKind kind = PlaceKind::Missing;
  int error = 0;
  EXPECT_EQ(match_indexed_name(directory, index, "late.txt", matched, &kind, &error), PathStatus::Ok);
  EXPECT_STREQ(matched, "LATE.TXT");
  EXPECT_EQ(match_indexed_name(directory, index, "OTHER.TXT", matched, &kind, &error), PathStatus::Ok);
  EXPECT_EQ(kind, PlaceKind::Missing);
  forget_index(&index);
  EXPECT_FALSE(index.listed);
  close(directory);
}

// Through many additions and removals (the table grows, removed names are
// passed over and their slots taken again) every name stays found in any
// case, and none removed is.
TEST_F(KeloWalkTest, AnIndexKeepsEveryNameThroughGrowthAndRemovals) {
  make_dirs("c/many");
  const int directory = open(path("c/many").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  DirectoryIndex index;
  ASSERT_EQ(index_directory(directory, &index), 0);
  constexpr int kNames = 3000;
  auto name_of = [](int i) {
    char name[24];
    std::snprintf(name, sizeof name, "N%07d.DAT", i);
    return std::string(name);
  };
  for (int i = 0; i < kNames; ++i) index_name(&index, name_of(i).c_str());
  for (int i = 0; i < kNames; i += 2) unindex_name(&index, name_of(i).c_str());
  for (int i = 0; i < kNames; i += 4) index_name(&index, name_of(i).c_str());
  int wrong = 0;
  for (int i = 0; i < kNames; ++i) {
    std::string lower = name_of(i);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Not on disk: a name the index holds is gone (Failed), one it does not is missing.
    char matched[NAME_MAX + 1];
    PlaceKind kind = PlaceKind::Missing;
    int error = 0;
    const PathStatus status = match_indexed_name(directory, index, lower.c_str(), matched, &kind, &error);
    const bool held = i % 2 == 1 || i % 4 == 0;
    if (status != (held ? PathStatus::Failed : PathStatus::Ok)) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  forget_index(&index);
  close(directory);
}

}  // namespace
