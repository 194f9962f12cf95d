// Files through the drive map: probes, reads, deletion and whole-or-nothing
// copies, on a real tree.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "host/host.h"
#include "kelo_fs/file_io.h"
#include "kelo_fs/swept_directories.h"
#include "kelo_fs/temporary.h"
#include "plain_user.h"
#include "test_tree.h"

namespace {

class HostFilesTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    write("c/klo/install/versinfo.klo", std::string("KELO\0\x87\r\n", 8));
    make_dirs("c/klo/dir");
    map_drive('C', "c");
    map_drive('F', "no-such-dir");
  }

  struct stat status_of(const std::string& relative) const {
    struct stat info {};
    EXPECT_EQ(lstat(path(relative).c_str(), &info), 0) << relative;
    return info;
  }
};

TEST_F(HostFilesTest, OpenReadGivesTheBytesUnchanged) {
  HostFile* file = host_open_read("C:\\KLO\\INSTALL\\VERSINFO.KLO");
  ASSERT_NE(file, nullptr);
  char buffer[150];
  EXPECT_EQ(host_read(buffer, 1, sizeof buffer, file), 8u);  // Fewer only at the end of the file.
  EXPECT_EQ(std::string(buffer, 8), std::string("KELO\0\x87\r\n", 8));
  host_close(file);
}

TEST_F(HostFilesTest, OpensFailAtOnceForWhatIsNoFile) {
  write("c/amb/README", "x");
  write("c/amb/readme", "x");
  const char* paths[] = {"C:\\KLO\\MISSING.KLO",
                         "C:\\KLO\\DIR",
                         "C:\\AMB\\ReadMe",
                         "D:\\KLO\\VERSINFO.KLO",
                         "F:\\KLO\\VERSINFO.KLO",
                         "C:\\MISSING\\X.KLO",
                         "Q"};
  for (const char* kelo_path : paths) {
    EXPECT_EQ(host_open_read(kelo_path), nullptr) << kelo_path;
    EXPECT_EQ(host_open_update(kelo_path), nullptr) << kelo_path;
  }
  EXPECT_EQ(list("c/klo"), (std::vector<std::string>{"dir", "install"}));  // Nothing was created.
}

const char* state_name(FileState state) {
  switch (state) {
    case FileState::Readable:
      return "readable";
    case FileState::Absent:
      return "absent";
    case FileState::Unreadable:
      return "unreadable";
  }
  return "?";
}

struct ProbeCase {
  const char* kelo_path;
  FileState state;
};

// Absent only where nothing stands at the name; whatever stands there and
// does not read as a file is unreadable, never absent.
TEST_F(HostFilesTest, ProbeTellsAbsentFromUnreadable) {
  write("c/amb/README", "x");
  write("c/amb/readme", "x");
  write("c/Twin/X.ORG", "x");
  write("c/twin/X.ORG", "x");
  write("c/klo/keyb.org", "x");
  ASSERT_EQ(mkfifo(path("c/klo/fifo.org").c_str(), 0644), 0);
  ASSERT_EQ(symlink("missing.org", path("c/klo/dangling.org").c_str()), 0);
  ASSERT_EQ(symlink("loop.org", path("c/klo/loop.org").c_str()), 0);
  // A drive root so long that the host path of a file on it would not fit.
  std::string long_root = path("c");
  while (long_root.size() < PATH_MAX - 12) long_root += "/.";
  setenv("KELO_DRIVE_L", long_root.c_str(), 1);
  const std::string long_name = "C:\\KLO\\" + std::string(NAME_MAX + 1, 'N');
  const ProbeCase cases[] = {
      {"C:\\KLO\\KEYB.ORG", FileState::Readable},
      {"c:\\Klo\\Install\\VersInfo.klo", FileState::Readable},
      {"C:\\KLO\\MISSING.ORG", FileState::Absent},
      {"C:\\NODIR\\MISSING.ORG", FileState::Absent},
      {"C:\\KLO\\KEYB.ORG\\X.ORG", FileState::Absent},   // A file where its directory would be.
      {"C:\\KLO\\DANGLING.ORG", FileState::Unreadable},  // A link on the drive is refused, never followed.
      {"D:\\KLO\\KEYB.ORG", FileState::Absent},
      {"F:\\KLO\\KEYB.ORG", FileState::Absent},
      {"C:\\KLO\\DIR", FileState::Unreadable},
      {"C:\\KLO\\FIFO.ORG", FileState::Unreadable},
      {"C:\\KLO\\LOOP.ORG", FileState::Unreadable},
      {"C:\\AMB\\ReadMe", FileState::Unreadable},
      {"C:\\TWIN\\X.ORG", FileState::Unreadable},
      {"L:\\KLO\\INSTALL\\VERSINFO.KLO", FileState::Readable},  // Walked from the root's descriptor.
      {long_name.c_str(), FileState::Unreadable},
  };
  const std::vector<std::string> before = list("c/klo");
  for (const ProbeCase& c : cases)
    EXPECT_STREQ(state_name(host_probe_read(c.kelo_path)), state_name(c.state)) << c.kelo_path;
  EXPECT_EQ(list("c/klo"), before);  // Nothing was created.
}

// Runs the probe as a user whom file modes bind, and gives back the state of
// each path, or nothing when the child failed.
std::vector<FileState> probe_as(const PlainUser& user, const std::vector<std::string>& kelo_paths) {
  const std::optional<std::string> report = run_as(user, [&kelo_paths] {
    std::string states;
    for (const std::string& kelo_path : kelo_paths)
      states += static_cast<char>(host_probe_read(kelo_path.c_str()));
    return states;
  });
  std::vector<FileState> states;
  if (report)
    for (const char state : *report) states.push_back(static_cast<FileState>(state));
  return states;
}

// A file the user may not read, or one in a directory the user may not
// search, is there for all the probe knows: unreadable, never absent.
TEST_F(HostFilesTest, ProbeTakesNoPermissionForUnreadable) {
  PlainUser user;
  const std::string why_not = find_plain_user(&user);
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  write("c/klo/keyb.org", "x");
  write("c/klo/locked.org", "x", 0);
  write("c/shut/keyb.org", "x");
  ASSERT_EQ(chmod(path("c/shut").c_str(), 0), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  const ProbeCase cases[] = {
      {"C:\\KLO\\KEYB.ORG", FileState::Readable},       {"C:\\KLO\\MISSING.ORG", FileState::Absent},
      {"C:\\KLO\\LOCKED.ORG", FileState::Unreadable},   {"C:\\SHUT\\KEYB.ORG", FileState::Unreadable},
      {"C:\\SHUT\\MISSING.ORG", FileState::Unreadable},  // It may be there.
  };
  std::vector<std::string> kelo_paths;
  for (const ProbeCase& c : cases) kelo_paths.push_back(c.kelo_path);
  const std::vector<FileState> states = probe_as(user, kelo_paths);
  chmod(path("c/shut").c_str(), 0755);  // So that the tree can be removed.
  ASSERT_EQ(states.size(), kelo_paths.size()) << "the probing child failed";
  if (states[0] != FileState::Readable) GTEST_SKIP() << "uid " << user.uid << " cannot reach " << root_;
  for (std::size_t i = 0; i < states.size(); ++i)
    EXPECT_STREQ(state_name(states[i]), state_name(cases[i].state)) << cases[i].kelo_path;
}

// A read error on opening: the file is there, so it is unreadable. The
// probe runs in a helper under strace, which fails the first open made in
// the file's directory: the file's own.
TEST_F(HostFilesTest, ProbeTakesAReadErrorForUnreadable) {
  const std::string strace = STRACE_PROGRAM;
  if (strace.empty() || access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  write("c/klo/keyb.org", "x");
  // The leak checker of a sanitizer build cannot work under ptrace.
  const std::string command = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" '" + strace +
                              "' -qq -f -o /dev/null -P '" + path("c/klo") +
                              "' -e trace=openat -e inject=openat:error=EIO:when=1 '" PROBE_READ_PROGRAM
                              "' 'C:\\KLO\\KEYB.ORG' 'C:\\KLO\\INSTALL\\VERSINFO.KLO' 'C:\\KLO\\MISSING.ORG'";
  std::FILE* helper = popen(command.c_str(), "r");
  ASSERT_NE(helper, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, helper) != nullptr) output += buffer;
  EXPECT_EQ(pclose(helper), 0);
  EXPECT_EQ(output, "unreadable\nreadable\nabsent\n");
}

TEST_F(HostFilesTest, OpenUpdateOnlyForAFileTheOwnerMayWrite) {
  const struct {
    mode_t mode;
    bool opens;
  } cases[] = {{0644, true}, {0600, true}, {0444, false}, {0555, false}};  // Read-only even for root.
  for (const auto& c : cases) {
    write("c/klo/keyb.sys", "keyboard", c.mode);
    const timespec before = status_of("c/klo/keyb.sys").st_mtim;
    HostFile* file = host_open_update("C:\\KLO\\KEYB.SYS");
    EXPECT_EQ(file != nullptr, c.opens) << std::oct << c.mode;
    host_close(file);
    const timespec after = status_of("c/klo/keyb.sys").st_mtim;
    EXPECT_EQ(read("c/klo/keyb.sys"), "keyboard");  // Opening and closing change nothing.
    EXPECT_EQ(before.tv_sec, after.tv_sec);
    EXPECT_EQ(before.tv_nsec, after.tv_nsec);
  }
}

TEST_F(HostFilesTest, DeleteRemovesOnlyAFileThatIsThere) {
  write("c/klo/keyb.org", "x");
  EXPECT_EQ(host_delete_file("C:\\KLO\\KEYB.ORG"), 0);
  EXPECT_EQ(read("c/klo/keyb.org"), "<missing>");
  EXPECT_NE(host_delete_file("C:\\KLO\\KEYB.ORG"), 0);
  EXPECT_NE(host_delete_file("C:\\KLO\\DIR"), 0);
  EXPECT_NE(host_delete_file("D:\\KEYB.ORG"), 0);
  EXPECT_EQ(list("c/klo"), (std::vector<std::string>{"dir", "install"}));
}

TEST_F(HostFilesTest, CopyReplacesTheTargetKeepingModeAndTime) {
  std::string content(200 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  write("c/klo/keyb.sys", content, 0750);
  const timespec times[2] = {{1000000000, 0}, {981173106, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("c/klo/keyb.sys").c_str(), times, 0), 0);
  write("c/klo/keyb.org", std::string(300 * 1024, 'o'), 0600);

  ASSERT_EQ(host_copy_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\KEYB.ORG"), 0);
  EXPECT_EQ(read("c/klo/keyb.org"), content);
  const struct stat copy = status_of("c/klo/keyb.org");
  EXPECT_EQ(copy.st_mode & 07777, 0750u);
  EXPECT_EQ(copy.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(copy.st_mtim.tv_nsec, times[1].tv_nsec);

  ASSERT_EQ(host_copy_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\NEW.ORG"), 0);  // A new name as written.
  EXPECT_EQ(read("c/klo/NEW.ORG"), content);
  EXPECT_EQ(list("c/klo"), (std::vector<std::string>{"NEW.ORG", "dir", "install", "keyb.org", "keyb.sys"}));
}

// A link below the drive's root is refused wherever it stands: at the
// source, at the target or on the way. Neither it nor what it names changes.
TEST_F(HostFilesTest, LinksOnTheDriveAreRefusedNeverFollowed) {
  write("c/klo/keyb.sys", "new");
  write("elsewhere/pointee", "untouched");
  write("elsewhere/dir/KEYB.SYS", "outside");
  ASSERT_EQ(symlink(path("elsewhere/pointee").c_str(), path("c/klo/keyb.org").c_str()), 0);
  ASSERT_EQ(symlink(path("elsewhere/pointee").c_str(), path("c/klo/link.sys").c_str()), 0);
  ASSERT_EQ(symlink(path("elsewhere/dir").c_str(), path("c/klo/dirlink").c_str()), 0);
  EXPECT_NE(host_copy_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\KEYB.ORG"), 0);
  EXPECT_NE(host_copy_file("C:\\KLO\\LINK.SYS", "C:\\KLO\\COPY.SYS"), 0);
  EXPECT_NE(host_copy_file("C:\\KLO\\DIRLINK\\KEYB.SYS", "C:\\KLO\\COPY.SYS"), 0);
  EXPECT_NE(host_copy_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\DIRLINK\\KEYB.SYS"), 0);
  EXPECT_EQ(host_open_read("C:\\KLO\\LINK.SYS"), nullptr);
  EXPECT_EQ(host_open_read("C:\\KLO\\DIRLINK\\KEYB.SYS"), nullptr);
  EXPECT_NE(host_delete_file("C:\\KLO\\LINK.SYS"), 0);
  EXPECT_NE(host_delete_file("C:\\KLO\\DIRLINK\\KEYB.SYS"), 0);
  EXPECT_TRUE(S_ISLNK(status_of("c/klo/keyb.org").st_mode));
  EXPECT_TRUE(S_ISLNK(status_of("c/klo/link.sys").st_mode));
  EXPECT_EQ(list("c/klo"),
            (std::vector<std::string>{"dir", "dirlink", "install", "keyb.org", "keyb.sys", "link.sys"}));
  EXPECT_EQ(read("elsewhere/pointee"), "untouched");
  EXPECT_EQ(read("elsewhere/dir/KEYB.SYS"), "outside");
  EXPECT_EQ(list("elsewhere/dir"), std::vector<std::string>{"KEYB.SYS"});
}

TEST_F(HostFilesTest, FailedCopyLeavesTargetAndDirectoryAsTheyWere) {
  write("c/klo/keyb.sys", "new");
  write("c/klo/keyb.org", "old");
  const struct {
    const char* source;
    const char* target;
  } cases[] = {
      {"C:\\KLO\\MISSING.SYS", "C:\\KLO\\KEYB.ORG"}, {"C:\\KLO\\DIR", "C:\\KLO\\KEYB.ORG"},
      {"C:\\KLO\\KEYB.SYS", "C:\\KLO\\DIR"},         {"C:\\KLO\\KEYB.SYS", "C:\\NODIR\\KEYB.ORG"},
      {"C:\\KLO\\KEYB.SYS", "F:\\KEYB.ORG"},         {"D:\\KEYB.SYS", "C:\\KLO\\KEYB.ORG"},
  };
  const std::vector<std::string> before = list("c/klo");
  for (const auto& c : cases) {
    EXPECT_NE(host_copy_file(c.source, c.target), 0) << c.source << " -> " << c.target;
    EXPECT_EQ(list("c/klo"), before) << c.source << " -> " << c.target;  // No temporary left behind.
    EXPECT_EQ(list("c/klo/dir"), std::vector<std::string>{});
    EXPECT_EQ(list("c"), (std::vector<std::string>{"klo"}));
  }
  EXPECT_EQ(read("c/klo/keyb.org"), "old");
}

TEST_F(HostFilesTest, CopyKeepsOwnerAndGroupAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  write("c/klo/keyb.sys", "keyboard");
  ASSERT_EQ(chown(path("c/klo/keyb.sys").c_str(), 4321, 8765), 0);
  ASSERT_EQ(host_copy_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\KEYB.ORG"), 0);
  const struct stat copy = status_of("c/klo/KEYB.ORG");
  EXPECT_EQ(copy.st_uid, 4321u);
  EXPECT_EQ(copy.st_gid, 8765u);
}

// Temporaries a run cut short left, and names and files that only look like
// them: only regular files of the pattern go, in the one directory asked for.
TEST_F(HostFilesTest, LeftoverTemporariesAreRemovedAndNothingElse) {
  const char* leftovers[] = {"c/klo/TC~AB12Z.~TC", "c/klo/tc~q9x0a.~tc", "c/klo/Tc~Q9x0B.~tC"};
  const char* kept[] = {
      "c/klo/TC~AB12.~TC",        "c/klo/TC~AB12ZZ.~TC",    "c/klo/TC~AB_2Z.~TC",  "c/klo/TC~AB12Z.TC",
      "c/klo/TC~AB12Z~TC",        "c/klo/XTC~AB12.~TC",     "c/klo/.TC~AB12Z.~TC", "c/klo/TC~AB12Z.~TC.BAK",
      "c/klo/.kelo-abc123def456", "c/klo/dir/TC~OTHER.~TC",
  };
  for (const char* name : leftovers) write(name, "left behind");
  for (const char* name : kept) write(name, "kept");
  write("elsewhere/pointee", "untouched");
  ASSERT_EQ(symlink(path("elsewhere/pointee").c_str(), path("c/klo/TC~LINK1.~TC").c_str()), 0);
  ASSERT_EQ(symlink(path("elsewhere/missing").c_str(), path("c/klo/TC~LINK2.~TC").c_str()), 0);
  make_dirs("c/klo/TC~DIR01.~TC");
  write("c/klo/TC~DIR01.~TC/TC~INNER.~TC", "kept");
  ASSERT_EQ(mkfifo(path("c/klo/TC~FIFO1.~TC").c_str(), 0600), 0);
  std::vector<std::string> expected = list("c/klo");
  for (const char* name : leftovers)
    expected.erase(std::find(expected.begin(), expected.end(), std::string(name).substr(6)));

  const int directory = open(path("c/klo").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  EXPECT_EQ(remove_leftover_temporaries(directory), 0);
  close(directory);
  EXPECT_EQ(list("c/klo"), expected);
  EXPECT_EQ(read("elsewhere/pointee"), "untouched");
  EXPECT_EQ(list("elsewhere"), std::vector<std::string>{"pointee"});
  EXPECT_EQ(list("c/klo/dir"), std::vector<std::string>{"TC~OTHER.~TC"});
  EXPECT_EQ(list("c/klo/TC~DIR01.~TC"), std::vector<std::string>{"TC~INNER.~TC"});
}

// A run sweeps each directory once, however many descriptors or names reach
// it and however many directories it writes in.
TEST_F(HostFilesTest, EachDirectoryIsSweptOnce) {
  make_dirs("c/klo");
  std::vector<int> directories;
  for (int i = 0; i < 12; ++i) {
    make_dirs("c/klo/d" + std::to_string(i));
    directories.push_back(open(path("c/klo/d" + std::to_string(i)).c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(directories.back(), 0);
  }
  const int klo = open(path("c/klo").c_str(), O_RDONLY | O_DIRECTORY);
  const int klo_again = open(path("c/klo/d0/..").c_str(), O_RDONLY | O_DIRECTORY);
  SweptDirectories swept;
  EXPECT_TRUE(first_sweep_of(&swept, klo));
  EXPECT_FALSE(first_sweep_of(&swept, klo_again));
  for (const int directory : directories) EXPECT_TRUE(first_sweep_of(&swept, directory));
  for (const int directory : directories) EXPECT_FALSE(first_sweep_of(&swept, directory));
  EXPECT_FALSE(first_sweep_of(&swept, klo));
  EXPECT_FALSE(first_sweep_of(&swept, -1));  // Cannot be told: not swept.
  forget_swept_directories(&swept);
  EXPECT_TRUE(first_sweep_of(&swept, klo_again));
  forget_swept_directories(&swept);
  for (const int directory : directories) close(directory);
  close(klo);
  close(klo_again);
}

// The installer's copy clears the directory it writes in before it writes,
// and no other; only while the run holds the drive, as the temporaries may
// be another run's.
TEST_F(HostFilesTest, CopyFirstRemovesLeftoverTemporariesOfItsDirectory) {
  write("c/klo/keyb.sys", "keyboard");
  write("c/klo/TC~LEFT0.~TC", "left behind");
  write("c/klo/dir/TC~LEFT1.~TC", "left behind");
  ASSERT_EQ(host_copy_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\KEYB.NEW"), 0);
  EXPECT_EQ(list("c/klo"),
            (std::vector<std::string>{"KEYB.NEW", "TC~LEFT0.~TC", "dir", "install", "keyb.sys"}));
  const std::string copied = in_child([] {
    const char* const files[] = {"C:\\KLO\\KEYB.ORG"};
    const char* const backups[] = {"C:\\KLO\\KEYB.BAK"};
    if (host_lock_drive(files, backups, 1) != DriveLockOutcome::Taken) return "not locked";
    return host_copy_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\KEYB.ORG") == 0 ? "copied" : "not copied";
  });
  EXPECT_EQ(copied, "copied");
  EXPECT_EQ(list("c/klo"), (std::vector<std::string>{"KEYB.NEW", "KEYB.ORG", "dir", "install", "keyb.sys"}));
  EXPECT_EQ(list("c/klo/dir"), std::vector<std::string>{"TC~LEFT1.~TC"});
  // A target on disk as written: the walk reads no listing, so the sweep
  // reads one of its own.
  write("c/klo/tc~left2.~tc", "left behind");
  const std::string replaced = in_child([] {
    const char* const files[] = {"C:\\KLO\\KEYB.ORG"};
    const char* const backups[] = {"C:\\KLO\\KEYB.BAK"};
    if (host_lock_drive(files, backups, 1) != DriveLockOutcome::Taken) return "not locked";
    return host_copy_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\KEYB.ORG") == 0 ? "copied" : "not copied";
  });
  EXPECT_EQ(replaced, "copied");
  EXPECT_EQ(list("c/klo"), (std::vector<std::string>{"KEYB.NEW", "KEYB.ORG", "dir", "install", "keyb.sys"}));
}

// While the run holds the drive, a directory copied to is read once for
// all its copies, and what the run's own copies and deletions change there
// is known to the next: a backup made is not made twice, one deleted can
// be made again, and a name put there meanwhile in another case by someone
// else is still never replaced (its exact open finds it, or the copy fails).
TEST_F(HostFilesTest, CopiesOfOneHeldRunKnowWhatTheRunChangedInTheirDirectory) {
  write("c/klo/keyb.sys", "keyboard");
  write("c/klo/TC~LEFT0.~TC", "left behind");
  const std::string outcome = in_child([this] {
    const char* const files[] = {"C:\\KLO\\KEYB.ORG"};
    const char* const backups[] = {"C:\\KLO\\KEYB.BAK"};
    if (host_lock_drive(files, backups, 1) != DriveLockOutcome::Taken) return std::string("not locked");
    std::string text;
    text += host_copy_new_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\KEYB.ORG") == 0 ? "made" : "not made";
    text +=
        host_copy_new_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\keyb.org") == 0 ? ", made again" : ", not again";
    text += host_delete_file("C:\\KLO\\KEYB.ORG") == 0 ? ", deleted" : ", not deleted";
    text += host_copy_new_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\KEYB.ORG") == 0 ? ", made anew" : ", not anew";
    write("c/klo/KEYB.BAK", "someone else's");
    text +=
        host_copy_new_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\KEYB.BAK") == 0 ? ", over theirs" : ", theirs kept";
    return text;
  });
  EXPECT_EQ(outcome, "made, not again, deleted, made anew, theirs kept");
  EXPECT_EQ(list("c/klo"), (std::vector<std::string>{"KEYB.BAK", "KEYB.ORG", "dir", "install", "keyb.sys"}));
  EXPECT_EQ(read("c/klo/KEYB.BAK"), "someone else's");
}

// A backup goes only where nothing stands: one there is never replaced.
TEST_F(HostFilesTest, CopyNewLeavesAnyFileAtTheTarget) {
  write("c/klo/keyb.sys", "keyboard");
  ASSERT_EQ(host_copy_new_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\KEYB.ORG"), 0);
  EXPECT_EQ(read("c/klo/KEYB.ORG"), "keyboard");
  write("c/klo/keyb.sys", "package");
  EXPECT_NE(host_copy_new_file("C:\\KLO\\KEYB.SYS", "C:\\KLO\\keyb.org"), 0);
  EXPECT_EQ(read("c/klo/KEYB.ORG"), "keyboard");
  EXPECT_EQ(list("c/klo"), (std::vector<std::string>{"KEYB.ORG", "dir", "install", "keyb.sys"}));
}

TEST_F(HostFilesTest, TemporaryIsNewPrivateAndBesideTheTarget) {
  char first[NAME_MAX + 1];
  char second[NAME_MAX + 1];
  const int directory = open(path("c/klo").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  int a = -1;
  int b = -1;
  ASSERT_EQ(create_temporary_in(directory, first, sizeof first, &a), 0);
  ASSERT_EQ(create_temporary_in(directory, second, sizeof second, &b), 0);
  EXPECT_STRNE(first, second);
  const std::vector<std::string> names = list("c/klo");
  EXPECT_NE(std::find(names.begin(), names.end(), first), names.end());
  // An 8.3 name in upper case, of the reserved pattern.
  const std::string made = first;
  EXPECT_EQ(made.size(), 12U) << made;
  EXPECT_TRUE(made.starts_with("TC~") && made.ends_with(".~TC")) << made;
  EXPECT_TRUE(std::all_of(made.begin() + 3, made.begin() + 8,
                          [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
      << made;
  EXPECT_TRUE(is_temporary_name(first)) << first;
  struct stat info {};
  ASSERT_EQ(fstat(a, &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  close(a);
  close(b);
  char tiny[4];
  int none = -1;
  EXPECT_EQ(create_temporary_in(directory, tiny, sizeof tiny, &none), ENAMETOOLONG);
  close(directory);
}

// /proc files report no size, so the kernel's copy path copies nothing;
// the contents must come all the same.
TEST_F(HostFilesTest, CopyContentsOfAFileThatReportsNoSize) {
  const int from = open("/proc/version", O_RDONLY);
  ASSERT_GE(from, 0);
  const int to = open(path("version").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(to, 0);
  EXPECT_EQ(copy_file_contents(from, to, 0), 0);
  close(from);
  close(to);
  std::ifstream proc("/proc/version");
  std::ostringstream expected;
  expected << proc.rdbuf();
  EXPECT_FALSE(expected.str().empty());
  EXPECT_EQ(read("version"), expected.str());
}

// A copy stops at the size it was told, unless the file grew since, and
// ends early where it shrank. Where it can, it never asks for a write at a
// file-size limit the file reaches exactly: some kernels refuse even a
// write of nothing there with EFBIG (6.1 for a process's limit, and vfat
// at FAT's largest size, which the media tests try).
TEST_F(HostFilesTest, CopyContentsStopsAtTheFilesEnd) {
  const std::string bytes(3 * 65536 + 17, 'k');
  write("source", bytes);
  const off_t real = static_cast<off_t>(bytes.size());
  const struct {
    const char* what;
    off_t told;          // the size the copy is told, as fstat gave it before
    bool limit_at_size;  // no write may reach past the file's bytes
  } cases[] = {
      {"the size as it is", real, true},
      {"grown since the size was read", real / 2, true},
      // Its end is only learnt by a call there, below any limit.
      {"shrunk since the size was read", real * 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int from = open(path("source").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(from, 0);
    unlink(path("copy").c_str());
    const int to = open(path("copy").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(to, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The limit ends a write past it with EFBIG (and SIGXFSZ, ignored here).
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(real), static_cast<rlim_t>(real)};
      if (c.limit_at_size && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
      _exit(copy_file_contents(from, to, c.told));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(from);
    close(to);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << std::strerror(WEXITSTATUS(status));
    EXPECT_TRUE(read("copy") == bytes) << read("copy").size() << " bytes copied";
  }
}

}  // namespace
