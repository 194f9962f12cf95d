// Files on Linux, named by Kelo paths and reached by the confined walk:
// every open, copy and deletion acts relative to the directory the walk
// found, and a symbolic link below a drive's root is never gone through.
// Each operation is one line of the trace, when one is asked for.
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
#include "kelo_fs/placement.h"
#include "kelo_fs/safe_file.h"
#include "kelo_fs/temporary.h"
#include "kelo_fs/trace.h"

struct HostFile {
  std::FILE* stream;
  TraceShown path;  // the Kelo path it was opened by, for the trace
};

namespace {

// What stands at a walk's place when it is no file an operation takes.
const char* not_a_file(PlaceKind kind) {
  return kind == PlaceKind::Missing ? "no such file"
         : kind == PlaceKind::Link  ? "a symbolic link, refused"
                                    : place_kind_text(kind);
}

// Why an open of a file failed; EINVAL is the file library's: no regular file.
const char* open_error_text(int error) {
  return error == EINVAL ? "not a regular file" : std::strerror(error);
}

HostFile* open_walked_file(const char* path, int flags, const char* mode, bool need_owner_write) {
  KeloPlace place;
  if (find_kelo_place(path, &place) != PathStatus::Ok) {
    trace_end("not opened");
    return nullptr;
  }
  int fd = -1;
  struct stat info;
  const int error = place.kind == PlaceKind::File
                        ? open_regular_at(place.directory, place.name, flags | O_NOFOLLOW, &fd, &info)
                        : ENOENT;
  release_kelo_place(&place);
  if (error != 0) {
    trace_end("not opened: %s",
              place.kind == PlaceKind::File ? open_error_text(error) : not_a_file(place.kind));
    return nullptr;
  }
  const bool usable = !need_owner_write || (info.st_mode & S_IWUSR) != 0;  // Read-only even for root.
  std::FILE* stream = usable ? fdopen(fd, mode) : nullptr;
  // Plain allocation keeps the program free of the C++ runtime library.
  auto* file = stream != nullptr ? static_cast<HostFile*>(std::malloc(sizeof(HostFile))) : nullptr;
  if (file != nullptr) {
    file->stream = stream;
    file->path.text[0] = '\0';
    if (tracing()) trace_shown(path, &file->path);
  }
  if (file == nullptr) {
    if (stream != nullptr)
      std::fclose(stream);
    else
      close(fd);
  }
  if (file != nullptr)
    trace_end("ok");
  else
    trace_end("not opened: %s", usable ? std::strerror(errno) : "read-only (the owner may not write it)");
  return file;
}

// Opens an existing regular file, never through a link.
HostFile* open_regular_file(const char* operation, const char* path, int flags, const char* mode,
                            bool need_owner_write) {
  trace_begin(operation);
  return open_walked_file(path, flags, mode, need_owner_write);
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

HostFile* host_open_read(const char* path) {
  return open_regular_file("open_read", path, O_RDONLY, "rb", false);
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
    int fd = -1;
    struct stat info;
    error = open_regular_at(place.directory, place.name, O_RDONLY | O_NOFOLLOW, &fd, &info);
    state = error == 0 ? FileState::Readable : error == ENOENT ? FileState::Absent : FileState::Unreadable;
    if (fd >= 0) close(fd);
  }
  release_kelo_place(&place);
  if (state == FileState::Readable)
    trace_end("readable");
  else
    trace_end("%s: %s", state_text(state), error != 0 ? open_error_text(error) : not_a_file(place.kind));
  return state;
}

int copy_walked_file(const char* source, const char* target, bool replace) {
  KeloPlace from;
  KeloPlace to;
  int error = 0;
  if (find_kelo_place(source, &from) != PathStatus::Ok || from.kind != PlaceKind::File) {
    TraceShown shown;
    trace_subject(" to %s", trace_shown(target, &shown));
    if (from.directory >= 0)
      trace_end("not copied: the source is %s", not_a_file(from.kind));
    else
      trace_end("not copied");
    release_kelo_place(&from);
    return -1;
  }
  trace_subject(" to");
  if (find_kelo_place(target, &to) == PathStatus::Ok &&
      (to.kind == PlaceKind::Missing || (replace && to.kind == PlaceKind::File))) {
    // Another run's temporaries are live while it holds the drive.
    if (drive_held(target[0])) sweep_before_first_write(to.directory);
    error = replace ? replace_file_with_copy(from.directory, from.name, to.directory, to.name)
                    : copy_to_new_file(from.directory, from.name, to.directory, to.name);
    if (error == 0)
      trace_end("ok");
    else
      trace_end("not copied: %s", trace_reason(error));
  } else {
    error = -1;
    if (to.directory >= 0)
      trace_end("not copied: the target is %s", not_a_file(to.kind));
    else
      trace_end("not copied");
  }
  release_kelo_place(&from);
  release_kelo_place(&to);
  return error == 0 ? 0 : -1;
}

}  // namespace

FileState host_probe_read(const char* path) {
  trace_begin("probe_read");
  return probe_walked_file(path);
}

HostFile* host_open_update(const char* path) {
  hold_writes_to_drive_of(path);  // The first probe for writing comes before the first change.
  return open_regular_file("open_update", path, O_RDWR, "rb+", true);
}

std::size_t host_read(void* buffer, std::size_t item_size, std::size_t count, HostFile* file) {
  const std::size_t got = file != nullptr ? std::fread(buffer, item_size, count, file->stream) : 0;
  if (!tracing() || file == nullptr) return got;
  const std::size_t bytes = got * item_size;
  if (got == count)
    trace_line("read %s: %zu bytes", file->path.text, bytes);
  else if (std::ferror(file->stream) != 0)
    trace_line("read %s: %zu of %zu bytes: %s", file->path.text, bytes, count * item_size,
               std::strerror(errno));
  else
    trace_line("read %s: %zu of %zu bytes (the end of the file)", file->path.text, bytes, count * item_size);
  return got;
}

void host_close(HostFile* file) {
  if (file == nullptr) return;
  if (tracing()) trace_line("close %s", file->path.text);
  std::fclose(file->stream);
  std::free(file);
}

int host_copy_file(const char* source, const char* target) {
  host_flush_all();  // A copy may take long: whoever follows the output sees what it is.
  hold_writes_to_drive_of(target);
  trace_begin("copy");
  return copy_walked_file(source, target, true);
}

int host_copy_new_file(const char* source, const char* target) {
  host_flush_all();
  hold_writes_to_drive_of(target);
  trace_begin("copy_new");
  return copy_walked_file(source, target, false);
}

int host_delete_file(const char* path) {
  hold_writes_to_drive_of(path);
  trace_begin("delete");
  KeloPlace place;
  int result = -1;
  if (find_kelo_place(path, &place) == PathStatus::Ok && place.kind == PlaceKind::File) {
    // Durably: a backup goes only after its restored file is on disk, and
    // its clusters must not be free on disk while its entry still names them.
    const int error = remove_file_durably(place.directory, place.name);
    result = error == 0 ? 0 : -1;
    if (result == 0)
      trace_end("ok");
    else
      trace_end("not deleted: %s", std::strerror(error));
  } else {
    if (place.directory >= 0)
      trace_end("not deleted: %s", not_a_file(place.kind));
    else
      trace_end("not deleted");
  }
  release_kelo_place(&place);
  return result;
}

UnlockOutcome host_unlock_module(const char* path) {
  if (tracing()) {
    TraceShown shown;
    trace_line("unlock_module %s: success (Linux keeps no hold on a loaded file)", trace_shown(path, &shown));
  }
  return UnlockOutcome::Success;  // Linux keeps no hold on a loaded file that a rename cannot pass.
}
