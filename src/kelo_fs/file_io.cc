// Plain file operations relative to an open directory.
#include "kelo_fs/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/write_all.h"
#include "kelo_fs/write_back.h"

namespace {

FileOutcome plain_open_regular_at(int directory, const char* name, int flags, bool blocking, int* fd,
                                  struct stat* info) {
  // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared before use.
  *fd = openat(directory, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (*fd < 0) return failed_at(errno, "openat");
  // What stands there is told by fstat: anything but a regular file is refused.
  const char* call = "fstat";
  int error = fstat(*fd, info) != 0    ? errno
              : S_ISREG(info->st_mode) ? 0
              : S_ISDIR(info->st_mode) ? EISDIR
                                       : EINVAL;
  if (error == 0 && blocking) {
    call = "fcntl";
    error = clear_nonblocking(*fd, flags).error;
  }
  if (error != 0) {
    close(*fd);
    *fd = -1;
  }
  return outcome_at(error, call);
}

}  // namespace

FileOutcome clear_nonblocking(int fd, int flags) {
  return outcome_at(fcntl(fd, F_SETFL, flags & O_APPEND) == 0 ? 0 : errno, "fcntl");
}

namespace {

// An open as the listener hears of it, set up for use now or later.
FileOutcome open_and_tell(int directory, const char* name, int flags, bool blocking, int* fd,
                          struct stat* info, const StepListener* listener) {
  const FileOutcome outcome = plain_open_regular_at(directory, name, flags, blocking, fd, info);
  tell(listener, {.kind = FileStepKind::Open,
                  .directory = directory,
                  .name = name,
                  .error = outcome.error,
                  .for_update = (flags & O_ACCMODE) == O_RDWR});
  return outcome;
}

}  // namespace

FileOutcome open_regular_at(int directory, const char* name, int flags, int* fd, struct stat* info,
                            const StepListener* listener) {
  return open_and_tell(directory, name, flags, true, fd, info, listener);
}

FileOutcome probe_regular_at(int directory, const char* name, int flags, const StepListener* listener) {
  int fd = -1;
  struct stat info;
  const FileOutcome outcome = open_regular_for_later_at(directory, name, flags, &fd, &info, listener);
  if (fd >= 0) close(fd);
  return outcome;
}

FileOutcome open_regular_for_later_at(int directory, const char* name, int flags, int* fd, struct stat* info,
                                      const StepListener* listener) {
  return open_and_tell(directory, name, flags, false, fd, info, listener);
}

namespace {

// The kernel's copy path from *offset on: 0 at the file's end, kFallBack
// where the plain loop must take over, else an errno value of *call. It
// copies a stretch of the write-back at a time, each handed to the disk as
// the next is copied.
constexpr int kFallBack = -1;
int copy_in_kernel(int from, int to, off_t* offset, off_t size, WriteBack* back, const char** call) {
  for (;;) {
    if (*offset > 0 && *offset >= size) {
      // The size copied: the end, unless the file grew meanwhile.
      struct stat now;
      *call = "fstat";
      if (fstat(from, &now) != 0) return errno;
      if (now.st_size <= *offset) return 0;
      size = now.st_size;
    }
    *call = "copy_file_range";
    const ssize_t copied = copy_file_range(from, offset, to, nullptr, kWriteBackStretch, 0);
    if (copied > 0) {
      *call = "sync_file_range";
      if (const int error = write_back_written(to, back, *offset)) return error;
      continue;
    }
    if (copied == 0) return *offset > 0 ? 0 : kFallBack;  // The end, or a file that reports no size.
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) return kFallBack;
    return errno;
  }
}

}  // namespace

FileOutcome copy_file_contents(int from, int to, off_t size) {
  off_t offset = 0;
  const char* call = "";
  WriteBack back{};
  const int in_kernel = copy_in_kernel(from, to, &offset, size, &back, &call);
  if (in_kernel != kFallBack) return outcome_at(in_kernel, call);
  // The plain loop takes over where the kernel refuses its copy path, and
  // where it copied nothing: some files report no size to copy_file_range.
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = pread(from, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed_at(errno, "pread");
    if (got == 0) return {};
    offset += got;
    if (const int error = write_all(to, buffer, static_cast<std::size_t>(got)))
      return failed_at(error, "write");
    if (const int error = write_back_written(to, &back, offset)) return failed_at(error, "sync_file_range");
  }
}

int attribute_error(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == EPERM ? 0 : error;
}

FileOutcome list_directory(int directory, bool (*visit)(void* context, const char* name), void* context) {
  const int reader = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (reader < 0) return failed_at(errno, "openat");
  // The C library's readdir reads 32 KiB at a time (as `ls -f` does): a
  // large directory then takes a quarter of the calls a page would.
  alignas(dirent64) char entries[32768];
  int error = 0;
  for (bool more = true; more;) {
    const long got = syscall(SYS_getdents64, reader, entries, sizeof entries);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (long at = 0; more && at < got;) {
      // The kernel lays the entries out in the buffer, aligned for dirent64.
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      more = visit(context, entry->d_name);
      at += entry->d_reclen;
    }
  }
  close(reader);
  return outcome_at(error, "getdents64");
}

FileOutcome sync_directory(int directory, const StepListener* listener) {
  // EINVAL, ENOSYS, EOPNOTSUPP: a file system that cannot flush a directory.
  const int error =
      fsync(directory) == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? 0 : errno;
  tell(listener, {.kind = FileStepKind::Flush, .directory = directory, .name = ".", .error = error});
  FileOutcome outcome = outcome_at(error, "fsync");
  outcome.on_disk = error == 0;
  return outcome;
}
