// One flush of the file system for a phase's files, each file's refusal
// asked for after it.
#include "kelo_fs/flush_together.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kelo_fs/file_io.h"

namespace {

// A kernel that lacks the call, or a file system that does not take it.
bool not_offered(int error) { return error == ENOSYS || error == EINVAL || error == EOPNOTSUPP; }

}  // namespace

int flush_together(const int* fds, std::size_t count, int directory, std::size_t* refused,
                   const StepListener* listener) {
  *refused = count;
  if (count == 0) return 0;
  const bool whole_system = syncfs(directory) == 0;
  int error = whole_system ? 0 : errno;
  tell(listener, {.kind = FileStepKind::Flush, .directory = directory, .name = ".", .error = error});
  if (!whole_system && !not_offered(error)) return error;
  for (std::size_t i = 0; i < count; ++i) {
    // After the syncfs nothing is left to write: this only reports.
    error = whole_system && sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE) == 0 ? 0 : -1;
    if (error != 0 && (!whole_system || not_offered(errno)))
      error = fsync(fds[i]) == 0 ? 0 : errno;
    else if (error != 0)
      error = errno;
    if (error != 0) {
      *refused = i;
      return error;
    }
  }
  return sync_directory(directory, listener);
}
