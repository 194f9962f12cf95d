// Files on Linux, named by Kelo paths and reached by the confined walk:
// every open, copy and deletion acts relative to the directory the walk
// found, and a symbolic link below a drive's root is never gone through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "host/kelo_walk.h"
#include "host/safe_file.h"

struct HostFile {
  std::FILE* stream;
};

namespace {

// Opens an existing regular file, never through a link. O_NONBLOCK keeps a
// FIFO from hanging the open; it is cleared before any read.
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

// The directories this run has cleared of leftover temporaries, by device
// and inode (one directory may be named in several cases). Between copies
// the run has no temporary of its own, so clearing a directory again (once
// the table is full) costs a listing and harms nothing.
struct SweptDirectory {
  dev_t device;
  ino_t inode;
};
SweptDirectory swept_directories[4];
int swept_count = 0;

// Before the first write in directory, removes what a run cut short left
// there. What cannot go stays: the copy does not depend on it.
void sweep_before_first_write(int directory) {
  struct stat info;
  if (fstat(directory, &info) != 0) return;
  for (int i = 0; i < swept_count; ++i)
    if (swept_directories[i].device == info.st_dev && swept_directories[i].inode == info.st_ino) return;
  remove_leftover_temporaries(directory);
  if (swept_count < static_cast<int>(sizeof swept_directories / sizeof swept_directories[0]))
    swept_directories[swept_count++] = {info.st_dev, info.st_ino};
}

}  // namespace

HostFile* host_open_read(const char* path) { return open_regular_file(path, O_RDONLY, "rb", false); }

FileState host_probe_read(const char* path) {
  KeloPlace place;
  switch (find_kelo_place(path, &place)) {
    case PathStatus::Ok:
      break;
    case PathStatus::NoDrive:
    case PathStatus::NoMedium:
    case PathStatus::NoDirectory:
    case PathStatus::NotDirectory:
    case PathStatus::Invalid:  // Names no place on any drive.
      return FileState::Absent;
    case PathStatus::Ambiguous:
    case PathStatus::TooLong:
    case PathStatus::LinkRefused:
    case PathStatus::Failed:
      return FileState::Unreadable;
  }
  FileState state = FileState::Unreadable;  // A link, a directory or a special file stands there.
  if (place.kind == PlaceKind::Missing) state = FileState::Absent;
  if (place.kind == PlaceKind::File) {
    const int fd =
        openat(place.directory, place.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    if (fd < 0)
      state = errno == ENOENT ? FileState::Absent : FileState::Unreadable;
    else
      state = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? FileState::Readable : FileState::Unreadable;
    if (fd >= 0) close(fd);
  }
  release_kelo_place(&place);
  return state;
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
  KeloPlace from;
  KeloPlace to;
  int result = -1;
  if (find_kelo_place(source, &from) == PathStatus::Ok && from.kind == PlaceKind::File &&
      find_kelo_place(target, &to) == PathStatus::Ok &&
      (to.kind == PlaceKind::File || to.kind == PlaceKind::Missing)) {
    sweep_before_first_write(to.directory);
    result = replace_file_with_copy(from.directory, from.name, to.directory, to.name);
  }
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
