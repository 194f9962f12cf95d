// The drive map on the Linux host: drive roots come from the environment,
// each is opened once, and a host file on a drive has a Kelo form.
#include "kelo_fs/drive_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/ascii.h"

const char* kelo_drive_root(const DriveMap& drives, char letter) {
  char name[] = "KELO_DRIVE_?";
  name[sizeof name - 2] = ascii_upper(letter);
  const char* root = std::getenv(name);
  if (root == nullptr && name[sizeof name - 2] == 'A') root = drives.drive_a_unnamed;
  return root != nullptr && root[0] != '\0' ? root : nullptr;
}

namespace {

bool names_a_drive(const DriveMap& drives, const char* root) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char* named = kelo_drive_root(drives, letter);
    if (named != nullptr && std::strcmp(named, root) == 0) return true;
  }
  return false;
}

bool names_nothing(const DriveMap& /*drives*/, const char* /*root*/) { return false; }

// Forgets every root keep does not keep, closing each descriptor that no
// root kept and no root forgotten before it shares.
void forget_roots(DriveMap* drives, bool (*keep)(const DriveMap& drives, const char* root)) {
  int kept = 0;
  int dropped[kDriveLetters];
  int dropped_count = 0;
  OpenRoot* roots = drives->open_roots;
  for (int i = 0; i < drives->open_root_count; ++i) {
    if (keep(*drives, roots[i].host_path))
      roots[kept++] = roots[i];
    else
      dropped[dropped_count++] = roots[i].fd;
  }
  drives->open_root_count = kept;
  for (int i = 0; i < dropped_count; ++i) {
    bool shared = false;
    for (int j = 0; j < i; ++j) shared = shared || dropped[j] == dropped[i];
    for (int j = 0; j < kept; ++j) shared = shared || roots[j].fd == dropped[i];
    if (!shared) close(dropped[i]);
  }
}

// A root kept open that is the same directory as opened, or -1.
int same_directory_kept(const DriveMap& drives, int opened) {
  struct stat info;
  if (fstat(opened, &info) != 0) return -1;
  for (int i = 0; i < drives.open_root_count; ++i) {
    struct stat kept;
    if (fstat(drives.open_roots[i].fd, &kept) == 0 && kept.st_dev == info.st_dev &&
        kept.st_ino == info.st_ino)
      return drives.open_roots[i].fd;
  }
  return -1;
}

}  // namespace

DriveRoot open_drive_root(DriveMap* drives, char letter) {
  const char* root = kelo_drive_root(*drives, letter);
  if (root == nullptr) return {};
  for (int i = 0; i < drives->open_root_count; ++i) {
    if (std::strcmp(drives->open_roots[i].host_path, root) == 0)
      return {.status = PathStatus::Ok, .fd = drives->open_roots[i].fd, .outcome = {}};
  }
  int opened = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // The root itself may be a link.
  if (opened < 0) {
    const int error = errno;
    return {.status = error == ENOENT || error == ENOTDIR ? PathStatus::NoMedium : PathStatus::Failed,
            .fd = -1,
            .outcome = failed_at(error, "open")};
  }
  if (std::strlen(root) >= kHostPathSize) {  // Too long to keep: refused, as a path would be.
    close(opened);
    return {.status = PathStatus::TooLong, .fd = -1, .outcome = {}};
  }
  forget_roots(drives, names_a_drive);  // Leaves room: what stays is other drives' roots than this one.
  const int shared = same_directory_kept(*drives, opened);
  if (shared >= 0) {
    close(opened);
    opened = shared;
  }
  OpenRoot& kept = drives->open_roots[drives->open_root_count++];
  std::snprintf(kept.host_path, sizeof kept.host_path, "%s", root);
  kept.fd = opened;
  return {.status = PathStatus::Ok, .fd = opened, .outcome = {}};
}

PathStatus keep_drive_root(DriveMap* drives, char letter, int fd) {
  const char* root = kelo_drive_root(*drives, letter);
  const PathStatus status = root == nullptr                      ? PathStatus::NoDrive
                            : std::strlen(root) >= kHostPathSize ? PathStatus::TooLong
                                                                 : PathStatus::Ok;
  if (status != PathStatus::Ok) {
    close(fd);
    return status;
  }
  forget_roots(drives, names_a_drive);
  OpenRoot* roots = drives->open_roots;
  for (int i = 0; i < drives->open_root_count; ++i) {
    if (std::strcmp(roots[i].host_path, root) != 0) continue;
    bool shared = false;  // A root opened before for the same path gives way.
    for (int j = 0; j < drives->open_root_count; ++j)
      shared = shared || (j != i && roots[j].fd == roots[i].fd);
    if (!shared) close(roots[i].fd);
    roots[i].fd = fd;
    return PathStatus::Ok;
  }
  OpenRoot& kept = roots[drives->open_root_count++];
  std::snprintf(kept.host_path, sizeof kept.host_path, "%s", root);
  kept.fd = fd;
  return PathStatus::Ok;
}

void close_drive_roots(DriveMap* drives) { forget_roots(drives, names_nothing); }

bool canonical_host_path(const char* host_path, char* out, std::size_t out_size) {
  if (out_size < kHostPathSize) return false;
  // The kernel names what a descriptor stands for in three calls, where
  // realpath reads each component of the path as a link.
  const int fd = open(host_path, O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, out, out_size - 1);
  close(fd);
  constexpr char kDeleted[] = " (deleted)";
  constexpr std::size_t kDeletedLength = sizeof kDeleted - 1;
  if (length > 0 && out[0] == '/' && static_cast<std::size_t>(length) < out_size - 1) {
    out[length] = '\0';
    const auto size = static_cast<std::size_t>(length);
    if (size < kDeletedLength || std::strcmp(out + size - kDeletedLength, kDeleted) != 0) return true;
  }
  return realpath(host_path, out) != nullptr;  // No /proc, or a name it cannot give.
}

namespace {

// The host path with the directory it lies in made canonical and its own
// name kept as written: a link is placed where it lies, not where it points,
// and the file need not exist. A path ending in "/", "." or ".." names a
// directory, made canonical whole. out has out_size bytes, no fewer than
// kHostPathSize: realpath takes that much.
bool canonical_path(const char* host_path, char* out, std::size_t out_size) {
  const char* slash = std::strrchr(host_path, '/');
  const char* name = slash == nullptr ? host_path : slash + 1;
  if (out_size < kHostPathSize) return false;
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return canonical_host_path(host_path, out, out_size);
  char directory[kHostPathSize] = ".";
  if (slash != nullptr) {
    const auto directory_length = static_cast<std::size_t>(slash - host_path);
    if (directory_length >= sizeof directory) return false;
    std::memcpy(directory, host_path, directory_length);
    directory[directory_length] = '\0';
    if (directory_length == 0) std::memcpy(directory, "/", 2);
  }
  if (!canonical_host_path(directory, out, out_size)) return false;
  const std::size_t length = std::strlen(out);
  const std::size_t name_length = std::strlen(name);
  const bool at_root = length == 1;
  if (length + (at_root ? 0 : 1) + name_length >= out_size) return false;
  if (!at_root) out[length] = '/';
  std::memcpy(out + length + (at_root ? 0 : 1), name, name_length + 1);
  return true;
}

}  // namespace

bool kelo_form_of_host_path(const DriveMap& drives, const char* host_path, char* kelo_path,
                            std::size_t kelo_size) {
  char file[kHostPathSize];
  return host_path != nullptr && canonical_path(host_path, file, sizeof file) &&
         kelo_form_of_canonical_path(drives, file, kelo_path, kelo_size);
}

bool kelo_form_of_canonical_path(const DriveMap& drives, const char* file, char* kelo_path,
                                 std::size_t kelo_size) {
  char best_letter = '\0';
  std::size_t best_length = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char* root = kelo_drive_root(drives, letter);
    char canonical_root[kHostPathSize];
    if (root == nullptr || !canonical_host_path(root, canonical_root, sizeof canonical_root)) continue;
    const std::size_t length = std::strlen(canonical_root);
    const bool inside = std::strncmp(file, canonical_root, length) == 0 &&
                        (length == 1 || file[length] == '\0' || file[length] == '/');
    if (inside && (best_letter == '\0' || length > best_length)) {
      best_letter = letter;
      best_length = length;
    }
  }
  if (best_letter == '\0') return false;
  const char* rest = file + best_length;
  while (*rest == '/') ++rest;
  if (kelo_size < 4 + std::strlen(rest)) return false;
  std::size_t out = 0;
  kelo_path[out++] = best_letter;
  kelo_path[out++] = ':';
  kelo_path[out++] = '\\';
  for (; *rest != '\0'; ++rest) kelo_path[out++] = *rest == '/' ? '\\' : ascii_upper(*rest);
  kelo_path[out] = '\0';
  return true;
}

const char* path_status_text(PathStatus status) {
  switch (status) {
    case PathStatus::Ok:
      return "ok";
    case PathStatus::NoDrive:
      return "no such drive";
    case PathStatus::NoMedium:
      return "drive has no medium";
    case PathStatus::Ambiguous:
      return "ambiguous name (several names differ only in case)";
    case PathStatus::TooLong:
      return "path too long";
    case PathStatus::Invalid:
      return "invalid path";
    case PathStatus::LinkRefused:
      return "a symbolic link on the drive is refused";
    case PathStatus::NoDirectory:
      return "a directory on the way is missing";
    case PathStatus::NotDirectory:
      return "a file on the drive is in the way";
    case PathStatus::Failed:
      return "the system refused";
  }
  return "invalid path";
}
