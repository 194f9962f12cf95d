// Files through the drive map: probes, reads, deletion and whole-or-nothing
// copies, on a real tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

#include "host/host.h"
#include "host/safe_file.h"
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

TEST_F(HostFilesTest, UnlockIsAlwaysSuccess) {
  EXPECT_EQ(host_unlock_module("C:\\KLO\\KEYB.SYS"), UnlockOutcome::Success);
}

TEST_F(HostFilesTest, TemporaryIsNewPrivateAndBesideTheTarget) {
  char first[NAME_MAX + 1];
  char second[NAME_MAX + 1];
  const int directory = open(path("c/klo").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  const int a = create_temporary_in(directory, first, sizeof first);
  const int b = create_temporary_in(directory, second, sizeof second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_STRNE(first, second);
  const std::vector<std::string> names = list("c/klo");
  EXPECT_NE(std::find(names.begin(), names.end(), first), names.end());
  struct stat info {};
  ASSERT_EQ(fstat(a, &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  close(a);
  close(b);
  char tiny[4];
  EXPECT_EQ(create_temporary_in(directory, tiny, sizeof tiny), -ENAMETOOLONG);
  close(directory);
}

// /proc files report no size, so the kernel's copy path copies nothing;
// the contents must come all the same.
TEST_F(HostFilesTest, CopyContentsOfAFileThatReportsNoSize) {
  const int from = open("/proc/version", O_RDONLY);
  ASSERT_GE(from, 0);
  const int to = open(path("version").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(to, 0);
  EXPECT_EQ(copy_file_contents(from, to), 0);
  close(from);
  close(to);
  std::ifstream proc("/proc/version");
  std::ostringstream expected;
  expected << proc.rdbuf();
  EXPECT_FALSE(expected.str().empty());
  EXPECT_EQ(read("version"), expected.str());
}

}  // namespace
