// One flush of the file system for a phase's files, each file's refusal
// asked for after it.
#include "kelo_fs/flush_together.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kelo_fs/file_io.h"

namespace {

// A kernel that lacks the call, or a file system that does not take it.
bool not_offered(int error) { return error == ENOSYS || error == EINVAL || error == EOPNOTSUPP; }

}  // namespace

int flush_together(const int* fds, std::size_t count, const int* directories, std::size_t directory_count,
                   std::size_t* refused, const StepListener* listener) {
  *refused = count;
  if (count == 0) return 0;
  // One directory of each file system, in a short list: a drive is one,
  // or a few; beyond the list's room each further directory is flushed.
  constexpr std::size_t kListed = 8;
  dev_t devices[kListed];
  std::size_t listed = 0;
  int flushed[kListed];
  std::size_t flushed_count = 0;
  bool whole_systems = true;
  for (std::size_t i = 0; i < directory_count; ++i) {
    struct stat info;
    if (fstat(directories[i], &info) != 0) return errno;
    if (std::find(devices, devices + listed, info.st_dev) != devices + listed) continue;
    if (listed < kListed) {
      devices[listed++] = info.st_dev;
      flushed[flushed_count++] = directories[i];
    }
    const int directory = directories[i];
    const int error = syncfs(directory) == 0 ? 0 : errno;
    tell(listener, {.kind = FileStepKind::Flush, .directory = directory, .name = ".", .error = error});
    if (error != 0 && !not_offered(error)) return error;
    whole_systems = whole_systems && error == 0;
  }
  for (std::size_t i = 0; i < count; ++i) {
    // After the syncfs nothing is left to write: this only reports.
    int error = whole_systems && sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE) == 0 ? 0 : -1;
    if (error != 0 && (!whole_systems || not_offered(errno)))
      error = fsync(fds[i]) == 0 ? 0 : errno;
    else if (error != 0)
      error = errno;
    if (error != 0) {
      *refused = i;
      return error;
    }
  }
  for (std::size_t i = 0; i < flushed_count; ++i)
    if (const int error = sync_directory(flushed[i], listener)) return error;
  return 0;
}
