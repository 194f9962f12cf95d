// Files on Linux, named by Kelo paths and reached by the confined walk:
// every open, copy and deletion acts relative to the directory the walk
// found, and a symbolic link below a drive's root is never gone through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "host/kelo_walk.h"
#include "host/safe_file.h"

struct HostFile {
  std::FILE* stream;
};

namespace {

// Opens an existing regular file. O_NONBLOCK keeps a FIFO from hanging the
// open; it is cleared before any read.
HostFile* open_regular_file(const char* path, int flags, const char* mode, bool need_owner_write) {
  KeloPlace place;
  if (find_kelo_place(path, &place) != PathStatus::Ok) return nullptr;
  const int fd =
      place.kind == PlaceKind::File
          ? openat(place.directory, place.name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
          : -1;
  release_kelo_place(&place);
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

}  // namespace

HostFile* host_open_read(const char* path) { return open_regular_file(path, O_RDONLY, "rb", false); }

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
  KeloPlace from;
  KeloPlace to;
  int result = -1;
  if (find_kelo_place(source, &from) == PathStatus::Ok && from.kind == PlaceKind::File &&
      find_kelo_place(target, &to) == PathStatus::Ok &&
      (to.kind == PlaceKind::File || to.kind == PlaceKind::Missing))
    result = replace_file_with_copy(from.directory, from.name, to.directory, to.name);
  release_kelo_place(&from);
  release_kelo_place(&to);
  return result;
}

int host_delete_file(const char* path) {
  KeloPlace place;
  int result = -1;
  if (find_kelo_place(path, &place) == PathStatus::Ok && place.kind == PlaceKind::File)
    result = unlinkat(place.directory, place.name, 0) == 0 ? 0 : -1;
  release_kelo_place(&place);
  return result;
}

UnlockOutcome host_unlock_module(const char*) {
  return UnlockOutcome::Success;  // Linux keeps no hold on a loaded file that a rename cannot pass.
}
