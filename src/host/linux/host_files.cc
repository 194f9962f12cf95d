// Files on Linux, named by Kelo paths and reached by the confined walk:
// every open and probe acts relative to the directory the walk found, and
// a symbolic link below a drive's root is never gone through. Each
// operation is one line of the trace, when one is asked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "kelo_fs/file_io.h"
#include "kelo_fs/kelo_walk.h"
#include "kelo_fs/safe_file.h"
#include "trace/trace.h"

// A file is read in whole items, each read straight into the caller's
// buffer: no stream is set up around the descriptor.
struct HostFile {
  int fd;
  bool ready;      // set up for reading: most files are opened and closed unread
  int read_error;  // errno of the read that failed, 0 while none has
  char* path;      // the Kelo path it was opened by, copied for the trace only while tracing
};

const char* not_a_file(PlaceKind kind) {
  return kind == PlaceKind::Missing ? "no such file"
         : kind == PlaceKind::Link  ? "a symbolic link, refused"
                                    : place_kind_text(kind);
}

namespace {

// A copy of text in plain allocation, or nullptr where none can be made.
char* copy_of(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// The path a file was opened by, as the trace shows it ("" where it was
// opened untraced).
const char* shown_path(const HostFile* file, TraceShown* shown) {
  if (file->path == nullptr) return "";
  return trace_shown(file->path, shown);
}

// Why an open of a file failed; EINVAL is the file library's: no regular file.
const char* open_error_text(int error) {
  return error == EINVAL ? "not a regular file" : std::strerror(error);
}

HostFile* open_walked_file(const char* path, int flags, bool need_owner_write) {
  KeloPlace place;
  if (find_kelo_place(path, &place) != PathStatus::Ok) {
    trace_end("not opened");
    return nullptr;
  }
  int fd = -1;
  struct stat info;
  const int error = place.kind == PlaceKind::File
                        ? open_regular_for_later_at(place.directory, place.name, flags | O_NOFOLLOW, &fd, &info)
                        : ENOENT;
  release_kelo_place(&place);
  if (error != 0) {
    trace_end("not opened: %s",
              place.kind == PlaceKind::File ? open_error_text(error) : not_a_file(place.kind));
    return nullptr;
  }
  const bool usable = !need_owner_write || (info.st_mode & S_IWUSR) != 0;  // Read-only even for root.
  // Plain allocation keeps the program free of the C++ runtime library.
  auto* file = usable ? static_cast<HostFile*>(std::malloc(sizeof(HostFile))) : nullptr;
  if (file != nullptr) {
    file->fd = fd;
    file->ready = false;
    file->read_error = 0;
    file->path = tracing() ? copy_of(path) : nullptr;
  } else {
    close(fd);
  }
  if (file != nullptr)
    trace_end("ok");
  else
    trace_end("not opened: %s", usable ? std::strerror(ENOMEM) : "read-only (the owner may not write it)");
  return file;
}

// Opens an existing regular file, never through a link.
HostFile* open_regular_file(const char* operation, const char* path, int flags, bool need_owner_write) {
  trace_begin(operation);
  return open_walked_file(path, flags, need_owner_write);
}

}  // namespace

HostFile* host_open_read(const char* path) {
  return open_regular_file("open_read", path, O_RDONLY, false);
}

namespace {

// The state of a path whose walk found no place.
FileState state_of_no_place(PathStatus status) {
  switch (status) {
    case PathStatus::Ok:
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
  return FileState::Unreadable;
}

const char* state_text(FileState state) {
  return state == FileState::Readable ? "readable" : state == FileState::Absent ? "absent" : "unreadable";
}

FileState probe_walked_file(const char* path) {
  KeloPlace place;
  const PathStatus status = find_kelo_place(path, &place);
  if (status != PathStatus::Ok) {
    const FileState state = state_of_no_place(status);
    trace_end("%s", state_text(state));
    return state;
  }
  FileState state = FileState::Unreadable;  // A link, a directory or a special file stands there.
  if (place.kind == PlaceKind::Missing) state = FileState::Absent;
  int error = 0;
  if (place.kind == PlaceKind::File) {
    error = probe_regular_at(place.directory, place.name, O_RDONLY | O_NOFOLLOW);
    state = error == 0 ? FileState::Readable : error == ENOENT ? FileState::Absent : FileState::Unreadable;
  }
  release_kelo_place(&place);
  if (state == FileState::Readable)
    trace_end("readable");
  else
    trace_end("%s: %s", state_text(state), error != 0 ? open_error_text(error) : not_a_file(place.kind));
  return state;
}

}  // namespace

FileState host_probe_read(const char* path) {
  trace_begin("probe_read");
  return probe_walked_file(path);
}

HostFile* host_open_update(const char* path) {
  hold_writes_to_drive_of(path);  // The first probe for writing comes before the first change.
  return open_regular_file("open_update", path, O_RDWR, true);
}

std::size_t host_read(void* buffer, std::size_t item_size, std::size_t count, HostFile* file) {
  if (file == nullptr || item_size == 0) return 0;
  const std::size_t wanted = item_size * count;
  std::size_t bytes = 0;
  if (!file->ready) {
    file->read_error = ready_for_use(file->fd, O_RDONLY);
    file->ready = true;
  }
  while (bytes < wanted && file->read_error == 0) {
    const ssize_t read_now = read(file->fd, static_cast<char*>(buffer) + bytes, wanted - bytes);
    if (read_now < 0 && errno == EINTR) continue;
    if (read_now < 0) file->read_error = errno;
    if (read_now <= 0) break;
    bytes += static_cast<std::size_t>(read_now);
  }
  const std::size_t got = bytes / item_size;
  if (!tracing()) return got;
  bytes = got * item_size;
  TraceShown shown;
  const char* path = shown_path(file, &shown);
  if (got == count)
    trace_line("read %s: %zu bytes", path, bytes);
  else if (file->read_error != 0)
    trace_line("read %s: %zu of %zu bytes: %s", path, bytes, count * item_size,
               std::strerror(file->read_error));
  else
    trace_line("read %s: %zu of %zu bytes (the end of the file)", path, bytes, count * item_size);
  return got;
}

void host_close(HostFile* file) {
  if (file == nullptr) return;
  if (tracing()) {
    TraceShown shown;
    trace_line("close %s", shown_path(file, &shown));
  }
  close(file->fd);
  std::free(file->path);
  std::free(file);
}
