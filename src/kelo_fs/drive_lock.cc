// The folder locks: flock on a folder's descriptor, taken without waiting.
#include "kelo_fs/drive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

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

struct Identity {
  dev_t device;
  ino_t inode;
  int index;  // in the caller's folders
};

bool comes_before(const Identity& a, const Identity& b) {
  return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

}  // namespace

DriveLock lock_folder(int folder, const HandedLocks& handed, LockedDescriptor locked) {
  // A handed-on descriptor is trusted only as far as flock vouches for it:
  // on the parent's own open file the lock is granted at once; on any other
  // open file of the folder it is refused while the parent holds it.
  struct stat identity;
  const bool known = handed.count > 0 && fstat(folder, &identity) == 0;
  for (int i = 0; known && i < handed.count; ++i) {
    const int parent = handed.fd[i];
    if (parent == folder || handed.device[i] != identity.st_dev || handed.inode[i] != identity.st_ino)
      continue;
    const int error = try_lock(parent);
    if (error == 0 || error == EWOULDBLOCK) return outcome_of(parent, error);
  }
  if (locked == LockedDescriptor::Itself) return outcome_of(folder, try_lock(folder));
  // A descriptor of the lock's own, so that closing the caller's (or a walk
  // that reopens the folder) never drops the lock.
  const int fd =
      openat(folder, ".", O_RDONLY | O_DIRECTORY | (locked == LockedDescriptor::ForChildren ? 0 : O_CLOEXEC));
  if (fd < 0) {
    DriveLock failed;
    failed.error = errno;
    return failed;
  }
  const DriveLock lock = outcome_of(fd, try_lock(fd));
  if (lock.status != DriveLockStatus::Taken) close(fd);
  return lock;
}

DriveLock lock_folders(const int* folders, int count, bool for_children, int* locked, int* kept, int* which) {
  *kept = 0;
  *which = 0;
  Identity order[kMostHandedLocks];
  int known = 0;
  for (int i = 0; i < count && i < kMostHandedLocks; ++i) {
    struct stat info;
    if (fstat(folders[i], &info) != 0) {
      DriveLock failed;
      failed.error = errno;
      *which = i;
      return failed;
    }
    const bool again = std::any_of(order, order + known, [&](const Identity& seen) {
      return seen.device == info.st_dev && seen.inode == info.st_ino;
    });
    if (!again) order[known++] = {info.st_dev, info.st_ino, i};
  }
  // By device, then inode: a handful of folders, put in order one by one.
  for (int i = 1; i < known; ++i)
    for (int j = i; j > 0 && comes_before(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
  const LockedDescriptor copy = for_children ? LockedDescriptor::ForChildren : LockedDescriptor::OwnCopy;
  for (int i = 0; i < known; ++i) {
    const DriveLock lock = lock_folder(folders[order[i].index], HandedLocks{}, copy);
    if (lock.status != DriveLockStatus::Taken) {
      for (int j = 0; j < *kept; ++j) close(locked[j]);
      *kept = 0;
      *which = order[i].index;
      return lock;
    }
    locked[(*kept)++] = lock.fd;
  }
  DriveLock all;
  all.status = DriveLockStatus::Taken;
  return all;
}

HandedLocks handed_drive_locks() {
  HandedLocks handed;
  const char* value = std::getenv(kDriveLockVariable);
  if (value == nullptr) return handed;
  // "5,6,7": each a plain number; anything else ends the list.
  for (const char* at = value; handed.count < kMostHandedLocks && *at >= '0' && *at <= '9';) {
    char* end = nullptr;
    const long fd = std::strtol(at, &end, 10);
    if ((*end != ',' && *end != '\0') || fd >= 1 << 20) break;
    struct stat info;
    if (fstat(static_cast<int>(fd), &info) == 0 && S_ISDIR(info.st_mode)) {
      handed.fd[handed.count] = static_cast<int>(fd);
      handed.device[handed.count] = info.st_dev;
      handed.inode[handed.count++] = info.st_ino;
    }
    if (*end == '\0') break;
    at = end + 1;
  }
  return handed;
}

int handed_drive_root(char letter, const HandedLocks& handed) {
  const char* value = std::getenv(kDriveRootVariable);
  if (value == nullptr || value[0] != letter || value[1] != ':' || value[2] < '0' || value[2] > '9')
    return -1;
  char* end = nullptr;
  const long fd = std::strtol(value + 2, &end, 10);
  if (*end != '\0') return -1;
  for (int i = 0; i < handed.count; ++i)
    if (handed.fd[i] == fd) return handed.fd[i];
  return -1;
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
