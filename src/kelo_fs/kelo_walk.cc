// The walk from a drive's root to a place. The kernel does the whole walk in
// one call where it can (openat2 refusing every link); where it has no
// openat2, or a name is not spelled as on disk, the walk goes one name at a
// time, each opened relative to the directory before it, never followed.
#include "kelo_fs/kelo_walk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kelo_fs/host_path.h"
#include "text/ascii.h"

namespace {

constexpr int kMostComponents = 128;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Where a walk stopped: the system's error where it refused a step (0 for
// none), and, where the caller asked for it (described), the host path of
// the name it could not pass ("" where it stopped at none).
struct WalkStop {
  int error;
  bool described;
  char host_path[kHostPathSize + NAME_MAX + 1];
};

void note_stop(WalkStop* stop, int directory, const char* name) {
  if (stop->described && !host_path_of(directory, name, stop->host_path, sizeof stop->host_path))
    std::snprintf(stop->host_path, sizeof stop->host_path, "%s", name);
}

// The components of a path after lexical clean-up: "." and empty names
// dropped, ".." taking away the one before it (or kept at the start of a
// relative path, where there is nothing to take away).
struct Components {
  char text[kHostPathSize];  // the names, each ending in '\0'
  const char* names[kMostComponents];
  int count;
};

PathStatus split_components(const char* path, bool relative, Components* out) {
  out->count = 0;
  std::size_t used = 0;
  while (*path != '\0') {
    while (is_separator(*path)) ++path;
    const char* end = path;
    while (*end != '\0' && !is_separator(*end)) ++end;
    const auto length = static_cast<std::size_t>(end - path);
    const bool dot = length == 1 && path[0] == '.';
    const bool dot_dot = length == 2 && path[0] == '.' && path[1] == '.';
    if (dot_dot && out->count > 0 && std::strcmp(out->names[out->count - 1], "..") != 0) {
      --out->count;
      used = static_cast<std::size_t>(out->names[out->count] - out->text);
    } else if (length > 0 && !dot && (!dot_dot || relative)) {
      if (length > NAME_MAX) return PathStatus::TooLong;
      if (out->count == kMostComponents || used + length + 1 > sizeof out->text) return PathStatus::TooLong;
      std::memcpy(out->text + used, path, length);
      out->text[used + length] = '\0';
      out->names[out->count++] = out->text + used;
      used += length + 1;
    }
    path = end;
  }
  return PathStatus::Ok;
}

// Opens the directory name in directory, refusing a link when confined.
// Failed with the system's error in *error.
PathStatus open_step(int directory, const char* name, bool confined, int* opened, int* error) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (confined ? O_NOFOLLOW : 0);
  *opened = openat(directory, name, flags);
  *error = *opened >= 0 ? 0 : errno;
  if (*opened >= 0) return PathStatus::Ok;
  if (*error != ELOOP && *error != ENOTDIR && *error != ENOENT) return PathStatus::Failed;
  char matched[NAME_MAX + 1];
  const NameMatch found = match_name(directory, name, matched);
  *error = found.outcome.error;
  if (found.status != PathStatus::Ok) return found.status;
  if (const PathStatus wanted = directory_status(found.kind, confined); wanted != PathStatus::Ok)
    return wanted;
  *opened = openat(directory, matched, flags);
  *error = *opened >= 0 ? 0 : errno;
  if (*opened >= 0) return PathStatus::Ok;
  const int refused = *error;
  if (refused == ELOOP || refused == ENOTDIR || refused == ENOENT) *error = 0;
  if (refused == ELOOP) return PathStatus::LinkRefused;
  if (refused == ENOTDIR) return PathStatus::NotDirectory;
  return refused == ENOENT ? PathStatus::NoDirectory : PathStatus::Failed;
}

// The kernel's own confined walk of the directories (openat2), where it
// has one: true with *opened. False where it has none, or the walk failed:
// the walk then goes name by name, which also tells why it failed. A
// kernel without it is learnt once for the run's drives.
bool kernel_opened_directories(DriveMap* drives, int root, const Components& parts, int count, int* opened) {
  if (drives->kernel_walk_missing || count == 0) return false;
  char joined[kHostPathSize];
  std::size_t used = 0;
  for (int i = 0; i < count; ++i) {
    const int written =
        std::snprintf(joined + used, sizeof joined - used, i == 0 ? "%s" : "/%s", parts.names[i]);
    if (written < 0 || used + static_cast<std::size_t>(written) >= sizeof joined) return false;
    used += static_cast<std::size_t>(written);
  }
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, root, joined, &how, sizeof how);
  if (fd >= 0) {
    *opened = static_cast<int>(fd);
    return true;
  }
  if (errno == ENOSYS || errno == EPERM) drives->kernel_walk_missing = true;  // EPERM: a filter forbids it.
  return false;
}

// Opens the directory that holds the last component. *directory is the
// starting descriptor and is replaced by one the place owns; the start is
// closed when it was opened for this walk (owned), else left open.
PathStatus walk_directories(DriveMap* drives, int* directory, bool owned, const Components& parts,
                            bool confined, WalkStop* stop) {
  const int count = parts.count - 1;
  int opened = -1;
  if (confined && kernel_opened_directories(drives, *directory, parts, count, &opened)) {
    if (owned) close(*directory);
    *directory = opened;
    return PathStatus::Ok;
  }
  for (int i = 0; i < count; ++i) {
    const PathStatus status = open_step(*directory, parts.names[i], confined, &opened, &stop->error);
    if (status != PathStatus::Ok) note_stop(stop, *directory, parts.names[i]);
    if (owned || i > 0) close(*directory);
    if (status != PathStatus::Ok) {
      *directory = -1;
      return status;
    }
    *directory = opened;
  }
  if (count <= 0 && !owned) {  // The start itself holds the name: a descriptor of the place's own.
    *directory = *directory == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                        : fcntl(*directory, F_DUPFD_CLOEXEC, 0);
    stop->error = *directory >= 0 ? 0 : errno;
    if (*directory < 0) return PathStatus::Failed;
  }
  return PathStatus::Ok;
}

// The descriptor the walk starts from, and whether the path is confined.
PathStatus open_start(DriveMap* drives, const char* kelo_path, const char** rest, int* start, bool* owned,
                      bool* confined, WalkStop* stop) {
  *rest = kelo_path;
  *owned = true;
  *confined = false;
  if (kelo_path[0] != '\0' && kelo_path[1] == ':') {
    if (!is_ascii_letter(kelo_path[0])) return PathStatus::Invalid;
    *rest = kelo_path + 2;
    *confined = true;
    *owned = false;
    const DriveRoot root = open_drive_root(drives, kelo_path[0]);
    if (root.status == PathStatus::Ok) *start = root.fd;
    stop->error = root.outcome.error;
    if ((root.status == PathStatus::NoMedium || root.status == PathStatus::Failed) && stop->described)
      std::snprintf(stop->host_path, sizeof stop->host_path, "%s", kelo_drive_root(*drives, kelo_path[0]));
    return root.status;
  }
  if (is_separator(kelo_path[0])) {
    *start = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    stop->error = *start >= 0 ? 0 : errno;
    return *start >= 0 ? PathStatus::Ok : PathStatus::Failed;
  }
  *start = AT_FDCWD;
  *owned = false;
  return PathStatus::Ok;
}

PathStatus walk_to_place(DriveMap* drives, const char* kelo_path, KeloPlace* place,
                         const IndexSource* indexes, WalkStop* stop) {
  *place = KeloPlace{};
  if (kelo_path == nullptr || kelo_path[0] == '\0') return PathStatus::Invalid;
  const char* rest = nullptr;
  int directory = -1;
  bool owned = false;
  bool confined = false;
  PathStatus status = open_start(drives, kelo_path, &rest, &directory, &owned, &confined, stop);
  if (status != PathStatus::Ok) return status;
  Components parts;
  status = split_components(rest, !confined, &parts);
  if (status != PathStatus::Ok) {
    if (owned) close(directory);
    return status;
  }
  if (parts.count == 0) {  // The root, or the current directory, itself.
    parts.names[0] = ".";
    parts.count = 1;
  }
  status = walk_directories(drives, &directory, owned, parts, confined, stop);
  if (status != PathStatus::Ok) return status;
  const char* last = parts.names[parts.count - 1];
  if (std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) {
    std::snprintf(place->name, sizeof place->name, "%s", last);
    place->kind = PlaceKind::Directory;
  } else {
    DirectoryIndex* index = indexes != nullptr ? indexes->index_of(indexes->context, directory) : nullptr;
    const NameMatch found = index != nullptr ? match_name_indexing(directory, index, last, place->name)
                                             : match_name(directory, last, place->name);
    status = found.status;
    place->kind = found.kind;
    stop->error = found.outcome.error;
  }
  if (status != PathStatus::Ok) {
    note_stop(stop, directory, last);
    close(directory);
    return status;
  }
  if (!confined && place->kind == PlaceKind::Link) {  // A Linux path: what the link names.
    struct stat info;
    place->kind = fstatat(directory, place->name, &info, 0) == 0 ? kind_of(info.st_mode) : PlaceKind::Missing;
  }
  place->directory = directory;
  return PathStatus::Ok;
}

}  // namespace

PathStatus find_kelo_place(DriveMap* drives, const char* kelo_path, KeloPlace* place, bool describe_stop) {
  return find_kelo_place_indexed(drives, kelo_path, place, nullptr, describe_stop);
}

PathStatus find_kelo_place_indexed(DriveMap* drives, const char* kelo_path, KeloPlace* place,
                                   const IndexSource* indexes, bool describe_stop) {
  WalkStop stop;
  stop.error = 0;
  stop.described = describe_stop;
  stop.host_path[0] = '\0';
  const PathStatus status = walk_to_place(drives, kelo_path, place, indexes, &stop);
  place->error = stop.error;
  if (stop.host_path[0] != '\0') as_shown(stop.host_path, &place->stopped_at);
  return status;
}

PathStatus directory_status(PlaceKind kind, bool confined) {
  if (kind == PlaceKind::Missing) return PathStatus::NoDirectory;
  if (kind == PlaceKind::Link) return confined ? PathStatus::LinkRefused : PathStatus::Ok;
  return kind == PlaceKind::Directory ? PathStatus::Ok : PathStatus::NotDirectory;
}

void release_kelo_place(KeloPlace* place) {
  if (place->directory >= 0) close(place->directory);
  place->directory = -1;
}

const char* walk_text(const char* kelo_path, PathStatus status, const KeloPlace& place, WalkText* out) {
  if (kelo_path == nullptr) kelo_path = "";
  ShownText kelo;
  if (status == PathStatus::Ok) {
    char host_path[kHostPathSize + NAME_MAX + 1];
    ShownText where;
    const bool described = host_path_of(place.directory, place.name, host_path, sizeof host_path);
    std::snprintf(out->text, sizeof out->text, "%s -> %s", as_shown(kelo_path, &kelo),
                  described ? as_shown(host_path, &where) : "(unknown)");
    return out->text;
  }
  char because[2 * sizeof(ShownText)] = "";
  if (status == PathStatus::NoDrive)
    std::snprintf(because, sizeof because, ": KELO_DRIVE_%c is unset", ascii_upper(kelo_path[0]));
  else if (place.stopped_at.text[0] != '\0')
    std::snprintf(because, sizeof because, ": %s", place.stopped_at.text);
  const bool system_said = status == PathStatus::Failed || status == PathStatus::NoMedium;
  std::snprintf(out->text, sizeof out->text, "%s -> [%s%s%s%s]", as_shown(kelo_path, &kelo),
                path_status_text(status), because, system_said ? ": " : "",
                system_said ? std::strerror(place.error) : "");
  return out->text;
}
