// Kelo paths on the Linux host: drive roots come from the environment, and
// each name is matched without regard to ASCII case, the exact name first so
// that most lookups cost one lstat and no directory read.
#include "host/kelo_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the directory entry name equals the component (of length
// length) without regard to ASCII case; the locale plays no part.
bool same_name_ignoring_case(const char* entry, const char* component, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (entry[i] == '\0' || ascii_upper(entry[i]) != ascii_upper(component[i])) return false;
  return entry[length] == '\0';
}

// The host directory of drive letter, or nullptr when the drive is not mapped.
const char* drive_root(char letter) {
  char name[] = "KELO_DRIVE_?";
  name[sizeof name - 2] = ascii_upper(letter);
  const char* root = std::getenv(name);
  return root != nullptr && root[0] != '\0' ? root : nullptr;
}

// The host path as it is built. text[length] is always '\0'. ".." never
// drops below floor: the drive's root, "/", or the leading ".." of a
// relative path. Components from missing_from on were used as written, so
// later ones are too, with no lookup.
struct HostPath {
  char* text;
  std::size_t size;
  std::size_t length;
  std::size_t floor;
  std::size_t missing_from;
};

bool append(HostPath* path, const char* bytes, std::size_t count) {
  const bool slash = path->length > 0 && path->text[path->length - 1] != '/';
  if (path->length + (slash ? 1 : 0) + count >= path->size) return false;
  if (slash) path->text[path->length++] = '/';
  std::memcpy(path->text + path->length, bytes, count);
  path->length += count;
  path->text[path->length] = '\0';
  return true;
}

void truncate_to(HostPath* path, std::size_t length) {
  path->length = length;
  path->text[length] = '\0';
  if (length <= path->missing_from) path->missing_from = SIZE_MAX;  // Back in a directory that exists.
}

// Drops the last component; at the floor a relative path keeps the ".."
// and an absolute one stays where it is.
bool go_up(HostPath* path, bool relative) {
  if (path->length > path->floor) {
    std::size_t cut = path->length;
    while (cut > path->floor && path->text[cut - 1] != '/') --cut;
    truncate_to(path, cut > path->floor ? cut - 1 : path->floor);
    return true;
  }
  if (!relative) return true;
  if (!append(path, "..", 2)) return false;
  path->floor = path->length;
  return true;
}

// Reads the directory path->text once and looks for names equal to the
// component without regard to case. Returns the number of matches (stopping
// at two) and copies the first into found.
int find_case_variants(const HostPath* path, const char* component, std::size_t length, char* found) {
  DIR* directory = opendir(path->length > 0 ? path->text : ".");
  if (directory == nullptr) return 0;
  int matches = 0;
  while (const dirent* entry = readdir(directory)) {
    if (!same_name_ignoring_case(entry->d_name, component, length)) continue;
    if (++matches == 2) break;
    std::memcpy(found, entry->d_name, length + 1);
  }
  closedir(directory);
  return matches;
}

PathStatus add_component(HostPath* path, const char* component, std::size_t length) {
  const std::size_t parent = path->length;
  if (!append(path, component, length)) return PathStatus::TooLong;
  if (path->missing_from != SIZE_MAX) return PathStatus::Ok;
  struct stat info;
  if (lstat(path->text, &info) == 0) return PathStatus::Ok;  // The exact name: no directory read.
  const bool look_further = errno == ENOENT && length <= NAME_MAX;
  truncate_to(path, parent);
  char found[NAME_MAX + 1];
  const int matches = look_further ? find_case_variants(path, component, length, found) : 0;
  if (matches > 1) return PathStatus::Ambiguous;
  if (matches == 0) path->missing_from = parent;
  return append(path, matches == 1 ? found : component, length) ? PathStatus::Ok : PathStatus::TooLong;
}

// Starts the host path at the drive's root, at "/" or empty (the current
// directory), and returns where the Kelo components begin.
PathStatus start_path(const char* kelo_path, HostPath* path, const char** rest, bool* relative) {
  *relative = false;
  *rest = kelo_path;
  const char* base = "";
  if (kelo_path[0] != '\0' && kelo_path[1] == ':') {
    if (!is_ascii_letter(kelo_path[0])) return PathStatus::Invalid;
    base = drive_root(kelo_path[0]);
    if (base == nullptr) return PathStatus::NoDrive;
    struct stat info;
    if (stat(base, &info) != 0 || !S_ISDIR(info.st_mode)) return PathStatus::NoMedium;
    *rest = kelo_path + 2;
  } else if (is_separator(kelo_path[0])) {
    base = "/";
  } else {
    *relative = true;
  }
  std::size_t length = std::strlen(base);
  while (length > 1 && base[length - 1] == '/') --length;
  if (length >= path->size) return PathStatus::TooLong;
  std::memcpy(path->text, base, length);
  path->text[length] = '\0';
  path->length = length;
  path->floor = length;
  path->missing_from = SIZE_MAX;
  return PathStatus::Ok;
}

}  // namespace

PathStatus resolve_kelo_path(const char* kelo_path, char* host_path, std::size_t host_size) {
  if (kelo_path == nullptr || kelo_path[0] == '\0' || host_size < 2) return PathStatus::Invalid;
  HostPath path{host_path, host_size, 0, 0, SIZE_MAX};
  const char* at = nullptr;
  bool relative = false;
  PathStatus status = start_path(kelo_path, &path, &at, &relative);
  while (status == PathStatus::Ok && *at != '\0') {
    while (is_separator(*at)) ++at;
    const char* end = at;
    while (*end != '\0' && !is_separator(*end)) ++end;
    const auto length = static_cast<std::size_t>(end - at);
    if (length == 2 && at[0] == '.' && at[1] == '.')
      status = go_up(&path, relative) ? PathStatus::Ok : PathStatus::TooLong;
    else if (length > 0 && !(length == 1 && at[0] == '.'))
      status = add_component(&path, at, length);
    at = end;
  }
  if (status != PathStatus::Ok) return status;
  if (path.length == 0) std::memcpy(host_path, ".", 2);  // The current directory itself.
  return PathStatus::Ok;
}

namespace {

// The host path with the directory it lies in made canonical and its own
// name kept as written: a link is placed where it lies, not where it points,
// and the file need not exist. A path ending in "/", "." or ".." names a
// directory, made canonical whole.
bool canonical_path(const char* host_path, char* out) {
  const char* slash = std::strrchr(host_path, '/');
  const char* name = slash == nullptr ? host_path : slash + 1;
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return realpath(host_path, out) != nullptr;
  char directory[PATH_MAX] = ".";
  if (slash != nullptr) {
    const auto directory_length = static_cast<std::size_t>(slash - host_path);
    if (directory_length >= sizeof directory) return false;
    std::memcpy(directory, host_path, directory_length);
    directory[directory_length] = '\0';
    if (directory_length == 0) std::memcpy(directory, "/", 2);
  }
  if (realpath(directory, out) == nullptr) return false;
  const std::size_t length = std::strlen(out);
  const std::size_t name_length = std::strlen(name);
  const bool at_root = length == 1;
  if (length + (at_root ? 0 : 1) + name_length >= PATH_MAX) return false;
  if (!at_root) out[length] = '/';
  std::memcpy(out + length + (at_root ? 0 : 1), name, name_length + 1);
  return true;
}

}  // namespace

bool kelo_form_of_host_path(const char* host_path, char* kelo_path, std::size_t kelo_size) {
  char file[PATH_MAX];
  if (host_path == nullptr || !canonical_path(host_path, file)) return false;
  char best_letter = '\0';
  std::size_t best_length = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char* root = drive_root(letter);
    char canonical_root[PATH_MAX];
    if (root == nullptr || realpath(root, canonical_root) == nullptr) continue;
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
  }
  return "invalid path";
}
