// The drive lock: flock on the drive's root, taken without waiting.
#include "kelo_fs/drive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// True when a and b are one directory.
bool same_directory(int a, int b) {
  struct stat first;
  struct stat second;
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && S_ISDIR(first.st_mode) &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// flock on fd without waiting: 0, or an errno value (EWOULDBLOCK: held).
int try_lock(int fd) {
  int result = 0;
  do result = flock(fd, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

DriveLock outcome_of(int fd, int error) {
  DriveLock lock;
  if (error == 0) {
    lock.status = DriveLockStatus::Taken;
    lock.fd = fd;
    return lock;
  }
  lock.status = error == EWOULDBLOCK ? DriveLockStatus::InUse : DriveLockStatus::Failed;
  lock.holder = error == EWOULDBLOCK ? drive_lock_holder(fd) : 0;
  lock.error = error;
  return lock;
}

}  // namespace

DriveLock lock_drive(int root, int inherited, bool for_children) {
  // The handed-on descriptor is trusted only as far as flock vouches for
  // it: on the parent's own open file the lock is granted at once; on any
  // other open file of the root it is refused while the parent holds it.
  if (inherited >= 0 && inherited != root && same_directory(inherited, root)) {
    const int error = try_lock(inherited);
    if (error == 0 || error == EWOULDBLOCK) return outcome_of(inherited, error);
  }
  // A descriptor of our own, so that closing the caller's root (or a walk
  // that reopens it) never drops the lock.
  const int fd = openat(root, ".", O_RDONLY | O_DIRECTORY | (for_children ? 0 : O_CLOEXEC));
  if (fd < 0) {
    DriveLock failed;
    failed.error = errno;
    return failed;
  }
  const DriveLock lock = outcome_of(fd, try_lock(fd));
  if (lock.status != DriveLockStatus::Taken) close(fd);
  return lock;
}

int inherited_drive_lock() {
  const char* value = std::getenv(kDriveLockVariable);
  if (value == nullptr || *value < '0' || *value > '9') return -1;
  char* end = nullptr;
  const long fd = std::strtol(value, &end, 10);
  return *end == '\0' && fd >= 0 && fd < 1 << 20 ? static_cast<int>(fd) : -1;
}

int drive_lock_holder(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return 0;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  int holder = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"; a waiter's line
    // has "->" where the kind stands.
    char kind[16];
    char mode[16];
    int pid = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %15s %d %x:%x:%lu", kind, mode, &pid, &major_number, &minor_number,
                    &inode) == 6 &&
        std::strcmp(kind, "FLOCK") == 0 && std::strcmp(mode, "WRITE") == 0 &&
        major(info.st_dev) == major_number && minor(info.st_dev) == minor_number && info.st_ino == inode &&
        pid > 0)
      holder = pid;
  }
  std::fclose(locks);
  return holder;
}
