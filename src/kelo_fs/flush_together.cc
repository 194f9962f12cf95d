// One flush of the file system for a phase's files, each file's refusal
// asked for after it.
#include "kelo_fs/flush_together.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "kelo_fs/file_io.h"

namespace {

// A kernel that lacks the call, or a file system that does not take it.
bool not_offered(int error) { return error == ENOSYS || error == EINVAL || error == EOPNOTSUPP; }

// One directory of each file system, in a short list: a drive is one, or a
// few; beyond the list's room each further directory is flushed too.
constexpr std::size_t kListed = 8;

// A FUSE file system's syncfs reaches its server only where the server
// offers it, and answers 0 where it does not (fusefat among them): after
// it, its files are flushed each by its own fsync, which the server gets.
constexpr long kFuseMagic = 0x65735546;

bool syncfs_reaches_the_medium(int directory) {
  struct statfs info;
  return fstatfs(directory, &info) == 0 && info.f_type != kFuseMagic;
}

struct FileSystems {
  dev_t devices[kListed];
  int directories[kListed];  // one on each of devices
  std::size_t count = 0;
  bool all_flushed = true;  // false where a kernel has no syncfs, or it may not reach the medium
};

// The syncfs of each file system the directories lie on.
int flush_file_systems(const int* directories, std::size_t directory_count, FileSystems* systems,
                       const StepListener* listener) {
  for (std::size_t i = 0; i < directory_count; ++i) {
    struct stat info;
    if (fstat(directories[i], &info) != 0) return errno;
    if (std::find(systems->devices, systems->devices + systems->count, info.st_dev) !=
        systems->devices + systems->count)
      continue;
    const bool listed = systems->count < kListed;
    if (listed) {
      systems->devices[systems->count] = info.st_dev;
      systems->directories[systems->count++] = directories[i];
    }
    const int error = syncfs(directories[i]) == 0 ? 0 : errno;
    tell(listener, {.kind = FileStepKind::Flush, .directory = directories[i], .name = ".", .error = error});
    if (error != 0 && !not_offered(error)) return error;
    if (!listed)
      if (const int flushed = sync_directory(directories[i], listener).error) return flushed;
    systems->all_flushed = systems->all_flushed && error == 0 && syncfs_reaches_the_medium(directories[i]);
  }
  return 0;
}

// Whether this kernel's syncfs reports the write-back errors of the files
// of its file system (Linux 5.8 and later); before, it said nothing of them.
bool syncfs_reports_errors() {
  struct utsname names;
  if (uname(&names) != 0) return false;
  int major = 0;
  int minor = 0;
  if (std::sscanf(names.release, "%d.%d", &major, &minor) != 2) return false;
  return major > 5 || (major == 5 && minor >= 8);
}

// One file's write-back where syncfs does not report it: after the syncfs
// nothing is left to write, and sync_file_range only reports what the
// kernel kept for the file; without either call, an fsync of its own.
int check_file(int fd, bool written_back) {
  if (written_back && sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE) == 0) return 0;
  if (written_back && !not_offered(errno)) return errno;
  return fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

int flush_together(const int* fds, std::size_t count, const int* directories, std::size_t directory_count,
                   std::size_t* refused, const StepListener* listener) {
  *refused = count;
  if (count == 0) return 0;
  FileSystems systems;
  if (const int error = flush_file_systems(directories, directory_count, &systems, listener)) return error;
  const bool reported = systems.all_flushed && syncfs_reports_errors();
  for (std::size_t i = 0; i < count && !reported; ++i) {
    if (const int error = check_file(fds[i], systems.all_flushed)) {
      *refused = i;
      return error;
    }
  }
  for (std::size_t i = 0; i < systems.count; ++i)
    if (const int error = sync_directory(systems.directories[i], listener).error) return error;
  return 0;
}
