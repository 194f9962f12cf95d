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
#include "host/linux/host_run.h"
#include "host/linux/operation_line.h"
#include "kelo_fs/file_io.h"
#include "kelo_fs/kelo_walk.h"
#include "kelo_fs/safe_file.h"
#include "text/ascii.h"
#include "trace/trace.h"

// A file is read in whole items, each read straight into the caller's
// buffer: no stream is set up around the descriptor.
struct HostFile {
  int fd;
  bool ready;      // set up for reading: most files are opened and closed unread
  int read_error;  // errno of the read that failed, 0 while none has
  char* path;      // the Kelo path it was opened by, copied for the trace only while tracing
};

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
const char* shown_path(const HostFile* file, ShownText* shown) {
  if (file->path == nullptr) return "";
  return as_shown(file->path, shown);
}

// Why an open of a file failed; EINVAL is the file library's: no regular file.
const char* open_error_text(int error) {
  return error == EINVAL ? "not a regular file" : std::strerror(error);
}

// A handle of fd, opened by path, or nullptr where none can be had. Plain
// allocation keeps the program free of the C++ runtime library.
HostFile* new_host_file(const Trace& trace, int fd, const char* path) {
  auto* file = static_cast<HostFile*>(std::malloc(sizeof(HostFile)));
  if (file == nullptr) return nullptr;
  file->fd = fd;
  file->ready = false;
  file->read_error = 0;
  file->path = tracing(trace) ? copy_of(path) : nullptr;
  return file;
}

// The letters of a held line, three or more in a row as a range: "D:",
// "D:, E:", "D: to Z:".
void name_letters(const char* letters, char* out, std::size_t size) {
  std::size_t used = 0;
  out[0] = '\0';
  for (std::size_t i = 0; letters[i] != '\0';) {
    std::size_t last = i;
    while (letters[last + 1] != '\0' && letters[last + 1] == letters[last] + 1) ++last;
    const int wrote = last - i >= 2
                          ? std::snprintf(out + used, size - used, "%s%c: to %c:", used > 0 ? ", " : "",
                                          letters[i], letters[last])
                          : std::snprintf(out + used, size - used, "%s%c:", used > 0 ? ", " : "", letters[i]);
    if (wrote < 0 || static_cast<std::size_t>(wrote) >= size - used) return;
    used += static_cast<std::size_t>(wrote);
    i = last - i >= 2 ? last + 1 : i + 1;
  }
}

// An open of a drive that is not there: its line is held, and an open of
// the same path on the next letters only adds the letter to it. True when
// the line is held or added to; false while nothing is traced.
bool hold_no_drive_line(HostRun& run, const char* operation, const char* path, const char* subject) {
  if (!tracing(run.trace) || path[0] == '\0' || path[1] != ':') return false;
  HeldNoDriveLine& line = run.no_drive_line;
  const std::size_t letters = std::strlen(line.letters);
  if (line.held && std::strcmp(line.operation, operation) == 0 && std::strcmp(line.rest, path + 2) == 0 &&
      letters + 1 < sizeof line.letters && std::strlen(path + 2) < sizeof line.rest) {
    line.letters[letters] = ascii_upper(path[0]);
    line.letters[letters + 1] = '\0';
    return true;
  }
  write_no_drive_line(&run);
  write_held_lines_with(&run.trace, write_no_drive_line, &run);  // Whoever started the trace.
  if (std::strlen(operation) >= sizeof line.operation || std::strlen(path + 2) >= sizeof line.rest)
    return false;
  std::snprintf(line.operation, sizeof line.operation, "%s", operation);
  std::snprintf(line.subject, sizeof line.subject, "%.*s", static_cast<int>(sizeof line.subject - 1),
                subject);  // One walk's: it fits.
  std::snprintf(line.rest, sizeof line.rest, "%s", path + 2);
  line.letters[0] = '\0';
  line.held = true;
  return true;
}

// Opens an existing regular file, never through a link, for operation
// ("open_read"), and ends with the operation's line.
HostFile* open_regular_file(HostRun& run, const char* name, const char* path, int flags,
                            bool need_owner_write) {
  const Trace& trace = run.trace;
  HostOperation* operation = begin_operation(run, name);
  KeloPlace place;
  const PathStatus walked = walk_for(operation, path, &place);
  const bool is_file = walked == PathStatus::Ok && place.kind == PlaceKind::File;
  int fd = -1;
  struct stat info;
  const int error =
      is_file ? open_regular_for_later_at(place.directory, place.name, flags | O_NOFOLLOW, &fd, &info) : 0;
  release_walks(operation);
  const bool opened = is_file && error == 0;
  const bool writable =
      opened && (!need_owner_write || (info.st_mode & S_IWUSR) != 0);  // Read-only even for root.
  HostFile* file = writable ? new_host_file(trace, fd, path) : nullptr;
  if (file == nullptr && opened) close(fd);
  const char* why_not = file != nullptr || walked != PathStatus::Ok ? nullptr  // The walk says why.
                        : !is_file                                  ? not_a_file(place.kind)
                        : error != 0                                ? open_error_text(error)
                        : !writable                                 ? "read-only (the owner may not write it)"
                                                                    : std::strerror(ENOMEM);
  if (walked != PathStatus::NoDrive || !hold_no_drive_line(run, name, path, operation->subject))
    end_operation(operation, file != nullptr ? "ok" : "not opened", why_not);
  return file;
}

}  // namespace

void write_no_drive_line(void* run) {
  HostRun& the_run = *static_cast<HostRun*>(run);
  HeldNoDriveLine& line = the_run.no_drive_line;
  if (!line.held) return;
  line.held = false;  // Its own line goes through the trace, which asks again.
  char outcome[128] = "not opened";
  if (line.letters[0] != '\0') {
    char letters[96];
    name_letters(line.letters, letters, sizeof letters);
    std::snprintf(outcome, sizeof outcome, "not opened; so too on %s", letters);
  }
  trace_operation_line(the_run.trace, {line.operation, line.subject, outcome});
  note_line(&the_run.notes, LineKind::UnsetDriveWalk);  // Held only where the drive is not there.
}

HostFile* host_open_read(const char* path) {
  return open_regular_file(host_run(), "open_read", path, O_RDONLY, false);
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

}  // namespace

FileState host_probe_read(const char* path) {
  HostRun& run = host_run();
  HostOperation* operation = begin_operation(run, "probe_read");
  KeloPlace place;
  const PathStatus walked = walk_for(operation, path, &place);
  FileState state = state_of_no_place(walked);
  int error = 0;
  if (walked == PathStatus::Ok) {
    // A link, a directory or a special file standing there is unreadable.
    state = place.kind == PlaceKind::Missing ? FileState::Absent : FileState::Unreadable;
    if (place.kind == PlaceKind::File) {
      error = probe_regular_at(place.directory, place.name, O_RDONLY | O_NOFOLLOW);
      state = error == 0 ? FileState::Readable : error == ENOENT ? FileState::Absent : FileState::Unreadable;
    }
  }
  const char* why = walked != PathStatus::Ok || state == FileState::Readable ? nullptr
                    : error != 0                                             ? open_error_text(error)
                                                                             : not_a_file(place.kind);
  end_operation(operation, state_text(state), why);
  return state;
}

HostFile* host_open_update(const char* path) {
  return open_regular_file(host_run(), "open_update", path, O_RDWR, true);
}

std::size_t host_read(void* buffer, std::size_t item_size, std::size_t count, HostFile* file) {
  if (file == nullptr || item_size == 0) return 0;
  const std::size_t wanted = item_size * count;
  std::size_t bytes = 0;
  if (!file->ready) {
    file->read_error = clear_nonblocking(file->fd, O_RDONLY);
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
  HostRun& run = host_run();
  if (!tracing(run.trace)) return got;
  HostOperation* operation = begin_operation(run, "read");
  bytes = got * item_size;
  ShownText shown;
  add_to_subject(operation, " %s", shown_path(file, &shown));
  char outcome[64];
  if (got == count)
    std::snprintf(outcome, sizeof outcome, "%zu bytes", bytes);
  else
    std::snprintf(outcome, sizeof outcome, "%zu of %zu bytes%s", bytes, count * item_size,
                  file->read_error != 0 ? "" : " (the end of the file)");
  end_operation(operation, outcome, file->read_error != 0 ? std::strerror(file->read_error) : "");
  return got;
}

void host_close(HostFile* file) {
  if (file == nullptr) return;
  HostRun& run = host_run();
  HostOperation* operation = begin_operation(run, "close");
  ShownText shown;
  add_to_subject(operation, " %s", shown_path(file, &shown));
  end_operation(operation);
  close(file->fd);
  std::free(file->path);
  std::free(file);
}
