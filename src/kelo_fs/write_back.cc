// A file's data handed to the disk a stretch at a time as it is written.
#include "kelo_fs/write_back.h"

#include <fcntl.h>

#include <cerrno>

namespace {

// A kernel without the call, or a descriptor that takes none.
bool not_offered(int error) {
  return error == ENOSYS || error == EINVAL || error == ESPIPE || error == EOPNOTSUPP;
}

}  // namespace

int write_back_written(int fd, WriteBack* back, off_t end) {
  if (back->refused || end - back->started < kWriteBackStretch) return 0;
  // Started, not waited for: waiting for each stretch would keep the disk
  // to one stretch at a time, where it writes faster given many; a writer
  // that gets ahead of the disk is held back by the kernel all the same.
  const int error =
      sync_file_range(fd, back->started, end - back->started, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
  if (not_offered(error)) {
    back->refused = true;
    return 0;
  }
  if (error != 0) return error;
  back->started = end;
  return 0;
}
