// A descriptor's host path, as the kernel names it under /proc, and as it
// is shown.
#include "kelo_fs/host_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "kelo_fs/drive_map.h"

bool host_path_of(int directory, const char* name, char* host_path, std::size_t host_size) {
  char folder[kHostPathSize];
  // AT_FDCWD is no real descriptor and has no entry under /proc/self/fd.
  if (directory == AT_FDCWD) {
    if (getcwd(folder, sizeof folder) == nullptr) return false;
  } else {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
    // readlink writes no terminating zero, so one byte is kept back for it.
    const ssize_t length = readlink(link, folder, sizeof folder - 1);
    if (length <= 0) return false;
    folder[length] = '\0';
  }
  const bool bare = name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0;
  // Folder "/" with name "etc" gives "/etc", not "//etc"; "/mnt/kelo" with "." stays "/mnt/kelo".
  const bool at_root = std::strcmp(folder, "/") == 0;
  const int written =
      std::snprintf(host_path, host_size, "%s%s%s", folder, bare || at_root ? "" : "/", bare ? "" : name);
  // snprintf returns the length it needed, so host_size or more means the path was cut.
  return written >= 0 && static_cast<std::size_t>(written) < host_size;
}

const char* shown_host_path(int directory, const char* name, ShownText* out) {
  char host_path[kHostPathSize + NAME_MAX + 1];
  if (!host_path_of(directory, name, host_path, sizeof host_path))
    std::snprintf(host_path, sizeof host_path, "(descriptor %d)/%s", directory, name != nullptr ? name : "");
  return as_shown(host_path, out);
}
