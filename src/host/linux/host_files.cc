// Files on Linux, named by Kelo paths through the drive map.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/kelo_path.h"
#include "host/safe_file.h"

struct HostFile {
  std::FILE* stream;
};

namespace {

// Opens an existing regular file. O_NONBLOCK keeps a FIFO from hanging the
// open; it is cleared before any read.
HostFile* open_regular_file(const char* path, int flags, const char* mode, bool need_owner_write) {
  char host_path[PATH_MAX];
  if (resolve_kelo_path(path, host_path, sizeof host_path) != PathStatus::Ok) return nullptr;
  const int fd = open(host_path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  const bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      (!need_owner_write || (info.st_mode & S_IWUSR) != 0) &&  // Read-only even for root.
                      fcntl(fd, F_SETFL, 0) == 0;
  std::FILE* stream = usable ? fdopen(fd, mode) : nullptr;
  // Plain allocation keeps the program free of the C++ runtime library.
  auto* file = stream != nullptr ? static_cast<HostFile*>(std::malloc(sizeof(HostFile))) : nullptr;
  if (file != nullptr) file->stream = stream;
  if (file == nullptr) {
    if (stream != nullptr)
      std::fclose(stream);
    else
      close(fd);
  }
  return file;
}

// The directories this run has cleared of leftover temporaries, by host
// path. Between copies the run has no temporary of its own, so clearing a
// directory again (once the table is full) costs a listing and harms nothing.
char swept_directories[4][PATH_MAX];
int swept_count = 0;

// Before the first write in the directory of host_target, removes what a run
// cut short left there.
void sweep_before_first_write(const char* host_target) {
  const char* slash = std::strrchr(host_target, '/');
  const std::size_t length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - host_target);
  for (int i = 0; i < swept_count; ++i)
    if (std::strncmp(swept_directories[i], host_target, length) == 0 && swept_directories[i][length] == '\0')
      return;
  remove_leftover_temporaries(host_target);  // What cannot go stays: the copy does not depend on it.
  if (swept_count < static_cast<int>(sizeof swept_directories / sizeof swept_directories[0])) {
    std::memcpy(swept_directories[swept_count], host_target, length);
    swept_directories[swept_count++][length] = '\0';
  }
}

}  // namespace

HostFile* host_open_read(const char* path) { return open_regular_file(path, O_RDONLY, "rb", false); }

FileState host_probe_read(const char* path) {
  char host_path[PATH_MAX];
  switch (resolve_kelo_path(path, host_path, sizeof host_path)) {
    case PathStatus::Ok:
      break;
    case PathStatus::NoDrive:
    case PathStatus::NoMedium:
    case PathStatus::Invalid:  // Names no place on any drive.
      return FileState::Absent;
    case PathStatus::Ambiguous:
    case PathStatus::TooLong:
      return FileState::Unreadable;
  }
  const int fd = open(host_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileState::Absent : FileState::Unreadable;
  struct stat info;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  return regular ? FileState::Readable : FileState::Unreadable;
}

HostFile* host_open_update(const char* path) { return open_regular_file(path, O_RDWR, "rb+", true); }

std::size_t host_read(void* buffer, std::size_t item_size, std::size_t count, HostFile* file) {
  return file != nullptr ? std::fread(buffer, item_size, count, file->stream) : 0;
}

void host_close(HostFile* file) {
  if (file == nullptr) return;
  std::fclose(file->stream);
  std::free(file);
}

int host_copy_file(const char* source, const char* target) {
  host_flush_all();  // A copy may take long: whoever follows the output sees what it is.
  char host_source[PATH_MAX];
  char host_target[PATH_MAX];
  if (resolve_kelo_path(source, host_source, sizeof host_source) != PathStatus::Ok) return -1;
  if (resolve_kelo_path(target, host_target, sizeof host_target) != PathStatus::Ok) return -1;
  sweep_before_first_write(host_target);
  return replace_file_with_copy(host_source, host_target);
}

int host_delete_file(const char* path) {
  char host_path[PATH_MAX];
  if (resolve_kelo_path(path, host_path, sizeof host_path) != PathStatus::Ok) return -1;
  return unlink(host_path) == 0 ? 0 : -1;
}

UnlockOutcome host_unlock_module(const char*) {
  return UnlockOutcome::Success;  // Linux keeps no hold on a loaded file that a rename cannot pass.
}
