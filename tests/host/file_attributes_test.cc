// A copy's owner and group as a plain user can keep them: the owner stays
// the user's own, and the group is the source's where the user is in it,
// as cp -p keeps it.
#include "kelo_fs/file_attributes.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

constexpr uid_t kPlainUser = 65534;
constexpr gid_t kOwnGroup = 65534;
constexpr gid_t kSharedGroup = 4242;  // the user's one supplementary group

struct CopiedOwner {
  int error = -1;
  uid_t uid = 0;
  gid_t gid = 0;
  bool reported = false;  // the child told what it found
};

// Copies source's attributes to a new file copy as the plain user, in a
// child that becomes that user in the shared group first.
CopiedOwner copy_as_plain_user(const std::string& source, const std::string& copy) {
  int report[2];
  if (pipe(report) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    CopiedOwner copied;
    if (setgroups(1, &kSharedGroup) == 0 && setgid(kOwnGroup) == 0 && setuid(kPlainUser) == 0) {
      const int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
      const int to = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      struct stat from_info {};
      struct stat to_info {};
      if (from >= 0 && to >= 0 && fstat(from, &from_info) == 0) {
        copied.error = copy_file_attributes(from, from_info, to).error;
        if (fstat(to, &to_info) == 0) copied = {copied.error, to_info.st_uid, to_info.st_gid, true};
      }
    }
    _exit(write(report[1], &copied, sizeof copied) == sizeof copied ? 0 : 1);
  }
  close(report[1]);
  CopiedOwner copied;
  copied.reported = read(report[0], &copied, sizeof copied) == sizeof copied;
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return copied;
}

TEST(CopyFileAttributes, PlainUserKeepsTheSourcesGroupItIsIn) {
  if (geteuid() != 0) GTEST_SKIP() << "a source of another owner needs root to lay out";
  char folder[] = "/tmp/teclins-attributes-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_EQ(chmod(folder, 0777), 0);
  const std::string source = std::string(folder) + "/SOURCE";
  const std::string copy = std::string(folder) + "/COPY";
  const int made = open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(made, 0);
  ASSERT_EQ(fchown(made, 0, kSharedGroup), 0);
  close(made);

  const CopiedOwner copied = copy_as_plain_user(source, copy);
  unlink(source.c_str());
  unlink(copy.c_str());
  rmdir(folder);

  ASSERT_TRUE(copied.reported);
  EXPECT_EQ(copied.error, 0);
  EXPECT_EQ(copied.uid, kPlainUser);    // no owner given away
  EXPECT_EQ(copied.gid, kSharedGroup);  // but the group kept
}

}  // namespace
