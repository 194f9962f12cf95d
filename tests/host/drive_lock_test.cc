// The folder locks: one run per folder whatever path reaches it, a child
// handed the locked descriptors working under them, a forged or stale
// number gaining nothing, the holder named, and the locks gone with their
// holder.
#include "kelo_fs/drive_lock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "kelo_fs/drive_lock_text.h"
#include "protected_names.h"
#include "test_tree.h"
#include "trace/trace.h"

namespace {

class DriveLockTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    make_dirs("c/klo/dll");
    make_dirs("c/klo/install");
    make_dirs("other");
    map_drive('C', "c");
  }
  [[nodiscard]] int open_root(const std::string& relative = "c") const {
    return open(path(relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
};

// The locks a run is handed, as the environment names them.
HandedLocks handed_as(const std::string& list) {
  setenv(kDriveLockVariable, list.c_str(), 1);
  const HandedLocks locks = handed_drive_locks();
  unsetenv(kDriveLockVariable);
  return locks;
}
HandedLocks handed(int fd) { return handed_as(std::to_string(fd)); }

// The four files the installer protects, and their backups, on drive letter.
struct ProtectedTargets {
  std::string names[kProtectedCount];
  std::string backup_names[kProtectedCount];
  const char* files[kProtectedCount];
  const char* backups[kProtectedCount];
};
ProtectedTargets targets_on(char letter) {
  ProtectedTargets targets;
  for (int i = 0; i < kProtectedCount; ++i) {
    targets.names[i] = on_drive(letter, kProtectedNames[i].kelo_target);
    targets.backup_names[i] = on_drive(letter, kProtectedNames[i].kelo_backup);
    targets.files[i] = targets.names[i].c_str();
    targets.backups[i] = targets.backup_names[i].c_str();
  }
  return targets;
}

DriveLockOutcome lock_protected_folders(char letter) {
  const ProtectedTargets targets = targets_on(letter);
  return host_lock_drive(targets.files, targets.backups, kProtectedCount);
}

TEST_F(DriveLockTest, OnlyTheHolderAndWhoItHandsItsDescriptorToGetAFolder) {
  const int klo = open_root("c/klo");
  const int again = open_root("c/klo");
  const DriveLock first = lock_folder(klo, HandedLocks{}, LockedDescriptor::OwnCopy);
  ASSERT_EQ(first.status, DriveLockStatus::Taken);
  EXPECT_NE(first.fd, klo);
  // Another open file of the folder: another run, however it names it.
  const DriveLock second = lock_folder(again, HandedLocks{}, LockedDescriptor::Itself);
  EXPECT_EQ(second.status, DriveLockStatus::InUse);
  EXPECT_EQ(second.holder, getpid());
  // The holder's own descriptor handed on: granted, whatever else is handed.
  const int other = open_root("other");
  const HandedLocks locks = handed_as(std::to_string(other) + "," + std::to_string(first.fd));
  const DriveLock child = lock_folder(again, locks, LockedDescriptor::Itself);
  EXPECT_EQ(child.status, DriveLockStatus::Taken);
  EXPECT_EQ(child.fd, first.fd);
  close(other);
  close(first.fd);
  const DriveLock after = lock_folder(again, HandedLocks{}, LockedDescriptor::Itself);
  EXPECT_EQ(after.status, DriveLockStatus::Taken);
  EXPECT_EQ(after.fd, again);
  close(klo);
  close(again);
}

// A number that names another folder, no descriptor, or another open file
// of the folder, is no lock; the list in the environment is read as far as
// it holds plain numbers.
TEST_F(DriveLockTest, AForgedDescriptorGainsNothing) {
  const int klo = open_root("c/klo");
  const int again = open_root("c/klo");
  const int elsewhere = open_root("other");
  const DriveLock holder = lock_folder(klo, HandedLocks{}, LockedDescriptor::OwnCopy);
  ASSERT_EQ(holder.status, DriveLockStatus::Taken);
  for (int forged : {elsewhere, again, 999})
    EXPECT_EQ(lock_folder(again, handed(forged), LockedDescriptor::Itself).status, DriveLockStatus::InUse)
        << forged;
  // Only plain numbers of open directories are read (standard input is
  // none), up to the first that is no number.
  const std::string k = std::to_string(klo);
  const std::string a = std::to_string(again);
  const std::string e = std::to_string(elsewhere);
  const struct {
    std::string value;
    int count;
  } kLists[] = {
      {k, 1},          {k + "," + a + "," + e, 3}, {k + ",x," + a, 1}, {"", 0}, {"-" + k, 0}, {k + ",", 1},
      {"99999999", 0}, {k + ",999," + a, 2},       {"0," + k, 1}};
  for (const auto& list : kLists) EXPECT_EQ(handed_as(list.value).count, list.count) << list.value;
  close(holder.fd);
  close(klo);
  close(again);
  close(elsewhere);
}

TEST_F(DriveLockTest, AHolderThatDiesReleasesItsFolders) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int folders[] = {open_root("c/klo"), open_root()};
    int locked[kMostHandedLocks];
    int kept = 0;
    int which = 0;
    const DriveLock lock = lock_folders(folders, 2, false, locked, &kept, &which);
    const char taken = lock.status == DriveLockStatus::Taken && kept == 2 ? 'y' : 'n';
    static_cast<void>(::write(ready[1], &taken, 1));
    pause();  // Until killed, never releasing the locks itself.
    _exit(0);
  }
  char taken = 0;
  const bool told = ::read(ready[0], &taken, 1) == 1;
  const int klo = open_root("c/klo");
  const DriveLock held = lock_folder(klo, HandedLocks{}, LockedDescriptor::Itself);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  const DriveLock freed = lock_folder(klo, HandedLocks{}, LockedDescriptor::Itself);
  EXPECT_TRUE(told && taken == 'y');
  EXPECT_TRUE(held.status == DriveLockStatus::InUse && held.holder == holder);
  EXPECT_EQ(freed.status, DriveLockStatus::Taken);
  close(klo);
  close(ready[0]);
  close(ready[1]);
}

// The folders are taken all or none: one another run holds leaves no lock
// of this run's behind, and names the folder that was in the way.
TEST_F(DriveLockTest, FoldersAreTakenAllOrNone) {
  const int dll = open_root("c/klo/dll");
  const DriveLock other = lock_folder(dll, HandedLocks{}, LockedDescriptor::OwnCopy);
  ASSERT_EQ(other.status, DriveLockStatus::Taken);
  const int folders[] = {open_root(), open_root("c/klo"), open_root("c/klo/dll"), open_root("c/klo")};
  int locked[kMostHandedLocks];
  int kept = -1;
  int which = -1;
  const DriveLock refused = lock_folders(folders, 4, false, locked, &kept, &which);
  EXPECT_EQ(refused.status, DriveLockStatus::InUse);
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(which, 2);
  close(other.fd);
  const DriveLock all = lock_folders(folders, 4, false, locked, &kept, &which);
  EXPECT_EQ(all.status, DriveLockStatus::Taken);
  EXPECT_EQ(kept, 3);  // the folder open twice is locked once
  for (const int fd : {folders[0], folders[1], folders[2]})
    EXPECT_EQ(lock_folder(fd, HandedLocks{}, LockedDescriptor::Itself).status, DriveLockStatus::InUse);
  for (int i = 0; i < kept; ++i) close(locked[i]);
  for (const int fd : folders) close(fd);
  close(dll);
}

// The installer's hold reaches the programs it starts: the descriptors
// stay open across their start and their numbers are in their environment.
TEST_F(DriveLockTest, TheInstallersHoldIsHandedToWhatItStarts) {
  const std::string seen = in_child([this] {
    std::string text;
    text += lock_protected_folders('c') == DriveLockOutcome::Taken ? "taken" : "not taken";
    text += lock_protected_folders('C') == DriveLockOutcome::Taken ? ", again" : ", not again";
    const HandedLocks locks = handed_drive_locks();
    if (locks.count != 4) return text + ", " + std::to_string(locks.count) + " handed on";
    bool open_on_start = true;
    for (int i = 0; i < locks.count; ++i) open_on_start &= (fcntl(locks.fd[i], F_GETFD) & FD_CLOEXEC) == 0;
    text += open_on_start ? ", kept open" : ", closed on start";
    for (const char* folder : {"c", "c/klo", "c/klo/dll", "c/klo/install"}) {
      const int fd = open_root(folder);
      text +=
          lock_folder(fd, locks, LockedDescriptor::Itself).status == DriveLockStatus::Taken ? "" : ", not";
      text += lock_folder(fd, HandedLocks{}, LockedDescriptor::Itself).status == DriveLockStatus::InUse
                  ? ""
                  : ", not refused";
      close(fd);
    }
    return text + ", child under them, others refused";
  });
  EXPECT_EQ(seen, "taken, again, kept open, child under them, others refused");
}

// The lock holds the run's writes, where the kernel can, to the drive it
// walks: the root the run opened, even when the drive's name has come to
// name another directory since.
TEST_F(DriveLockTest, TheLockHoldsTheRunsWritesToTheRootItWalks) {
  if (syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) <= 0)
    GTEST_SKIP() << "the kernel has no Landlock";
  const std::string seen = in_child([this] {
    hold_writes_when_locked(true);
    const auto writable = [this](const char* relative) {
      const int fd = open(path(relative).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      const int error = errno;
      if (fd >= 0) close(fd);
      return fd >= 0 ? std::string(" ") + relative : std::string(" not ") + relative + ": " + strerror(error);
    };
    std::string text = "before:" + writable("other/before");
    static_cast<void>(host_probe_read("C:\\KLO\\DLL\\BASELIB.DLL"));  // The run's first walk of C:.
    if (rename(path("c").c_str(), path("c-moved").c_str()) != 0) return std::string("not moved");
    make_dirs("c/klo");
    text += lock_protected_folders('C') == DriveLockOutcome::Taken ? "; locked:" : "; not locked:";
    return text + writable("c-moved/klo/dll/NEW") + writable("c/klo/NEW") + writable("other/after");
  });
  EXPECT_EQ(seen,
            "before: other/before; locked: c-moved/klo/dll/NEW not c/klo/NEW: Permission denied not "
            "other/after: Permission denied");
}

TEST_F(DriveLockTest, TheInstallerFindsAFolderAnotherRunHolds) {
  const int klo = open_root("c/klo");
  const DriveLock other = lock_folder(klo, HandedLocks{}, LockedDescriptor::OwnCopy);
  ASSERT_EQ(other.status, DriveLockStatus::Taken);
  const std::string trace = path("trace");
  setenv("KELO_TRACE", trace.c_str(), 1);
  const std::string seen = in_child([] {
    start_trace(&host_run().trace, "teclins");
    const DriveLockOutcome c = lock_protected_folders('C');
    const DriveLockOutcome q = lock_protected_folders('Q');  // No such drive.
    return std::string(c == DriveLockOutcome::InUse ? "in use" : "not in use") +
           (q == DriveLockOutcome::Failed ? ", failed" : ", not failed");
  });
  unsetenv("KELO_TRACE");
  EXPECT_EQ(seen, "in use, failed");
  EXPECT_NE(read("trace").find("lock_drive C:\\KLO -> " + path("c/klo") +
                               ": in use: another run holds the folder (process " + std::to_string(getpid()) +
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
  close(klo);
}

// Whatever root reaches the folders another run holds: a second letter for
// the same directory, a link as a drive's value, a drive whose KLO is the
// same folder bind-mounted (as root only). A folder missing on the drive
// has nothing in it to change and is passed over.
TEST_F(DriveLockTest, OneFolderByAnyRootIsOneLock) {
  symlink(path("c").c_str(), path("link").c_str());
  make_dirs("d/klo");
  const bool bound =
      geteuid() == 0 && mount(path("c/klo").c_str(), path("d/klo").c_str(), nullptr, MS_BIND, nullptr) == 0;
  map_drive('E', "c");
  map_drive('L', "link");
  map_drive('D', "d");
  // The other run holds KLO alone.
  const int klo = open_root("c/klo");
  const DriveLock other = lock_folder(klo, HandedLocks{}, LockedDescriptor::Itself);
  ASSERT_EQ(other.status, DriveLockStatus::Taken);
  std::string seen;
  for (const char letter : {'C', 'E', 'L', 'D'}) {
    if (letter == 'D' && !bound) continue;
    seen += in_child([letter] {
      return std::string(1, letter) +
             (lock_protected_folders(letter) == DriveLockOutcome::InUse ? " refused, " : " not refused, ");
    });
  }
  close(klo);
  if (bound) umount(path("d/klo").c_str());
  EXPECT_EQ(seen, std::string("C refused, E refused, L refused, ") + (bound ? "D refused, " : ""));
  rmdir(path("c/klo/install").c_str());
  EXPECT_EQ(in_child([] { return lock_protected_folders('C') == DriveLockOutcome::Taken ? "taken" : "not"; }),
            "taken");
  if (!bound) GTEST_SKIP() << "a bind mount needs root: the bind-mounted second root was not tried";
}

// Both programs word a lock with these: the installer's trace line and the
// tool's, and the one line the tool tells a person, whichever way the lock
// went, also where no test can make the kernel refuse or hide the holder.
TEST(DriveLockText, EveryOutcomeInWords) {
  const struct {
    DriveLock lock;
    const char* outcome;
    const char* refusal;
  } cases[] = {
      {{DriveLockStatus::Taken, 5, 0, 0}, "taken", nullptr},
      {{DriveLockStatus::InUse, -1, 4321, EWOULDBLOCK},
       "in use: another run holds the folder (process 4321)",
       "another run is changing the drive (process 4321)"},
      {{DriveLockStatus::InUse, -1, 0, EWOULDBLOCK},
       "in use: another run holds the folder (which process cannot be told)",
       "another run is changing the drive"},
      {{DriveLockStatus::Failed, -1, 0, ENOLCK},
       "failed: No locks available",
       "cannot be locked for this run: No locks available"},
      // The longest each text can be: the kernel's largest process number,
      // the C library's longest reason.
      {{DriveLockStatus::InUse, -1, 4194304, EWOULDBLOCK},
       "in use: another run holds the folder (process 4194304)",
       "another run is changing the drive (process 4194304)"},
      {{DriveLockStatus::Failed, -1, 0, ESHUTDOWN},
       "failed: Cannot send after transport endpoint shutdown",
       "cannot be locked for this run: Cannot send after transport endpoint shutdown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    char text[kLockTextSize];
    EXPECT_STREQ(lock_outcome_text(c.lock, text, sizeof text), c.outcome);
    if (c.refusal != nullptr) {
      EXPECT_STREQ(lock_refusal_text(c.lock, text, sizeof text), c.refusal);
    }
    // Into a buffer one byte short, a text is cut, ended, and never written
    // past (the byte after the buffer stays as it was).
    for (const char* whole : {c.outcome, c.refusal}) {
      if (whole == nullptr) continue;
      const std::size_t short_size = std::strlen(whole);
      char room[kLockTextSize + 1];
      std::memset(room, '#', sizeof room);
      const char* cut = whole == c.outcome ? lock_outcome_text(c.lock, room, short_size)
                                           : lock_refusal_text(c.lock, room, short_size);
      EXPECT_EQ(std::string(cut), std::string(whole, short_size - 1));
      EXPECT_EQ(room[short_size], '#');
    }
  }
}

}  // namespace
