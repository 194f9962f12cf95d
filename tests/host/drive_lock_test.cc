// The drive lock: one run per drive, a child handed the locked descriptor
// working under it, a forged or stale number gaining nothing, the holder
// named, and the lock gone with its holder.
#include "kelo_fs/drive_lock.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/host.h"
#include "test_tree.h"
#include "trace/trace.h"

namespace {

class DriveLockTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    make_dirs("c/klo");
    make_dirs("other");
    map_drive('C', "c");
  }
  [[nodiscard]] int open_root(const std::string& relative = "c") const {
    return open(path(relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
};

TEST_F(DriveLockTest, OnlyTheHolderAndWhoItHandsItsDescriptorToGetTheDrive) {
  const int root = open_root();
  const int again = open_root();
  const DriveLock first = lock_drive(root, -1, false);
  ASSERT_EQ(first.status, DriveLockStatus::Taken);
  // Another open file of the root: another run, however it names the drive.
  const DriveLock second = lock_drive(again, -1, false);
  EXPECT_EQ(second.status, DriveLockStatus::InUse);
  EXPECT_EQ(second.holder, getpid());
  // The holder's own descriptor handed on: granted.
  const DriveLock child = lock_drive(again, first.fd, false);
  EXPECT_EQ(child.status, DriveLockStatus::Taken);
  EXPECT_EQ(child.fd, first.fd);
  close(first.fd);
  const DriveLock after = lock_drive(again, -1, false);
  EXPECT_EQ(after.status, DriveLockStatus::Taken);
  close(after.fd);
  close(root);
  close(again);
}

// A number that names no root of this drive's, or no descriptor, or
// another open file of the root, is no lock.
TEST_F(DriveLockTest, AForgedDescriptorGainsNothing) {
  const int root = open_root();
  const int again = open_root();
  const int elsewhere = open_root("other");
  const DriveLock holder = lock_drive(root, -1, false);
  ASSERT_EQ(holder.status, DriveLockStatus::Taken);
  for (int forged : {elsewhere, again, 999})
    EXPECT_EQ(lock_drive(again, forged, false).status, DriveLockStatus::InUse) << forged;
  close(holder.fd);
  close(root);
  close(again);
  close(elsewhere);
}

TEST_F(DriveLockTest, AHolderThatDiesReleasesTheDrive) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const DriveLock lock = lock_drive(open_root(), -1, false);
    const char taken = lock.status == DriveLockStatus::Taken ? 'y' : 'n';
    static_cast<void>(::write(ready[1], &taken, 1));
    pause();  // Until killed, never releasing the lock itself.
    _exit(0);
  }
  char taken = 0;
  const bool told = ::read(ready[0], &taken, 1) == 1;
  const int root = open_root();
  const DriveLock held = lock_drive(root, -1, false);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  const DriveLock freed = lock_drive(root, -1, false);
  EXPECT_TRUE(told && taken == 'y');
  EXPECT_TRUE(held.status == DriveLockStatus::InUse && held.holder == holder);
  EXPECT_EQ(freed.status, DriveLockStatus::Taken);
  close(freed.fd);
  close(root);
  close(ready[0]);
  close(ready[1]);
}

// The installer's hold reaches the programs it starts: the descriptor stays
// open across their start and its number is in their environment.
TEST_F(DriveLockTest, TheInstallersHoldIsHandedToWhatItStarts) {
  const std::string seen = in_child([this] {
    std::string text;
    text += host_lock_drive('c') == DriveLockOutcome::Taken ? "taken" : "not taken";
    text += host_lock_drive('C') == DriveLockOutcome::Taken ? ", again" : ", not again";
    const int handed = inherited_drive_lock();
    if (handed < 0) return text + ", not handed on";
    text += (fcntl(handed, F_GETFD) & FD_CLOEXEC) == 0 ? ", kept open" : ", closed on start";
    const int root = open_root();
    text += lock_drive(root, handed, false).status == DriveLockStatus::Taken ? ", child under it" : "";
    text += lock_drive(root, -1, false).status == DriveLockStatus::InUse ? ", others refused" : "";
    return text;
  });
  EXPECT_EQ(seen, "taken, again, kept open, child under it, others refused");
}

TEST_F(DriveLockTest, TheInstallerFindsADriveAnotherRunHolds) {
  const int root = open_root();
  const DriveLock other = lock_drive(root, -1, false);
  ASSERT_EQ(other.status, DriveLockStatus::Taken);
  const std::string trace = path("trace");
  setenv("KELO_TRACE", trace.c_str(), 1);
  const std::string seen = in_child([] {
    start_trace("teclins");
    const DriveLockOutcome c = host_lock_drive('C');
    const DriveLockOutcome q = host_lock_drive('Q');  // No such drive.
    return std::string(c == DriveLockOutcome::InUse ? "in use" : "not in use") +
           (q == DriveLockOutcome::Failed ? ", failed" : ", not failed");
  });
  unsetenv("KELO_TRACE");
  EXPECT_EQ(seen, "in use, failed");
  EXPECT_NE(read("trace").find("lock_drive C:\\ -> " + path("c") +
                               ": in use: another run holds the drive (process " + std::to_string(getpid()) +
                               ")\n"),
            std::string::npos)
      << read("trace");
  // A drive that is not there: the walk's text says why, with no borrowed
  // system text after it.
  EXPECT_NE(read("trace").find("lock_drive Q:\\ -> [no such drive: KELO_DRIVE_Q is unset]: failed\n"),
            std::string::npos)
      << read("trace");
  EXPECT_EQ(read("trace").find("Success"), std::string::npos) << read("trace");
  close(other.fd);
  close(root);
}

}  // namespace
