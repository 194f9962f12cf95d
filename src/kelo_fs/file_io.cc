// Plain file operations relative to an open directory.
#include "kelo_fs/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/write_all.h"

namespace {

FileOutcome plain_open_regular_at(int directory, const char* name, int flags, bool blocking, int* fd,
                                  struct stat* info) {
  // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared before use.
  *fd = openat(directory, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (*fd < 0) return failed_at(errno, "openat", directory, name);
  // What stands there is told by fstat: anything but a regular file is refused.
  FileOutcome outcome = outcome_at(fstat(*fd, info) != 0    ? errno
                                   : S_ISREG(info->st_mode) ? 0
                                   : S_ISDIR(info->st_mode) ? EISDIR
                                                            : EINVAL,
                                   "fstat", directory, name);
  if (outcome.error == 0 && blocking) outcome = clear_nonblocking(*fd, flags);
  if (outcome.error != 0) {
    close(*fd);
    *fd = -1;
  }
  return outcome;
}

}  // namespace

FileOutcome clear_nonblocking(int fd, int flags) {
  return outcome_at(fcntl(fd, F_SETFL, flags & O_APPEND) == 0 ? 0 : errno, "fcntl", fd, ".");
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

// The kernel's copy path from *offset on: done at the file's end, else
// what it refused; *fall_back where the plain loop must take over.
FileOutcome copy_in_kernel(int from, int to, off_t* offset, off_t size, bool* fall_back) {
  *fall_back = false;
  for (;;) {
    if (*offset > 0 && *offset >= size) {
      // The size copied: the end, unless the file grew meanwhile.
      struct stat now;
      if (fstat(from, &now) != 0) return failed_at(errno, "fstat", from, ".");
      if (now.st_size <= *offset) return {};
      size = now.st_size;
    }
    const ssize_t copied = copy_file_range(from, offset, to, nullptr, std::size_t{1} << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) {  // The end, or a file that reports no size.
      *fall_back = *offset == 0;
      return {};
    }
    if (errno == EINTR) continue;
    *fall_back = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
    return *fall_back ? FileOutcome{} : failed_at(errno, "copy_file_range", to, ".");
  }
}

}  // namespace

FileOutcome copy_file_contents(int from, int to, off_t size) {
  off_t offset = 0;
  bool fall_back = false;
  const FileOutcome in_kernel = copy_in_kernel(from, to, &offset, size, &fall_back);
  if (!fall_back) return in_kernel;
  // The plain loop takes over where the kernel refuses its copy path, and
  // where it copied nothing: some files report no size to copy_file_range.
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = pread(from, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed_at(errno, "pread", from, ".");
    if (got == 0) return {};
    offset += got;
    if (const int error = write_all(to, buffer, static_cast<std::size_t>(got)))
      return failed_at(error, "write", to, ".");
  }
}

int attribute_error(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == EPERM ? 0 : error;
}

FileOutcome list_directory(int directory, bool (*visit)(void* context, const char* name), void* context) {
  const int reader = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (reader < 0) return failed_at(errno, "openat", directory, ".");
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
  return outcome_at(error, "getdents64", directory, ".");
}

FileOutcome sync_directory(int directory, const StepListener* listener) {
  // EINVAL, ENOSYS, EOPNOTSUPP: a file system that cannot flush a directory.
  const int error =
      fsync(directory) == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? 0 : errno;
  tell(listener, {.kind = FileStepKind::Flush, .directory = directory, .name = ".", .error = error});
  FileOutcome outcome = outcome_at(error, "fsync", directory, ".");
  outcome.on_disk = error == 0;
  return outcome;
}
