// A place's identity: the file system it is on (the device of its mount)
// and its path within that file system, the mount's own root put in front
// of the path below the mount point, as /proc/self/mountinfo tells it.
#include "kelo_fs/drive_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kelo_fs/drive_map.h"

namespace {

struct FileSystemPlace {
  unsigned major_number = 0;
  unsigned minor_number = 0;
  char path[2 * kHostPathSize] = {};  // within the file system, from its root: "/", "/kelo/KLO"
  char held[kHostPathSize] = {};      // as the kernel names it from this process's root
};

// mountinfo's escapes (\040 for a space, and so on) undone in place.
void unescape(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' && in[3] >= '0' &&
        in[3] <= '7') {
      *out++ = static_cast<char>((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
      in += 3;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

// The length of mount point as a prefix of path, whole names only; 0 when
// it is none ("/" is a prefix of every path, of length 1).
std::size_t mount_prefix(const char* mount_point, const char* path) {
  const std::size_t length = std::strlen(mount_point);
  if (length == 1 && mount_point[0] == '/') return 1;
  if (std::strncmp(mount_point, path, length) != 0 || (path[length] != '/' && path[length] != '\0')) return 0;
  return length;
}

// Where fd's object lies in its file system. The mount is the one statx
// names where the kernel tells it, else the last listed with the longest
// mount point that holds the path (the one on top).
bool place_of(int fd, FileSystemPlace* place) {
  char descriptor_name[64];
  std::snprintf(descriptor_name, sizeof descriptor_name, "/proc/self/fd/%d", fd);
  char* held = place->held;
  const ssize_t length = readlink(descriptor_name, held, sizeof place->held - 1);
  if (length <= 0 || held[0] != '/') return false;  // a pipe, a socket, an anonymous file
  held[length] = '\0';
  unsigned long long mount_id = 0;
  bool by_id = false;
#ifdef STATX_MNT_ID
  struct statx info;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) == 0 && (info.stx_mask & STATX_MNT_ID) != 0) {
    mount_id = info.stx_mnt_id;
    by_id = true;
  }
#endif
  std::FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
  if (mounts == nullptr) return false;
  bool found = false;
  std::size_t best = 0;
  char line[2 * kHostPathSize + 256];
  while (std::fgets(line, sizeof line, mounts) != nullptr) {
    unsigned long long id = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char root[kHostPathSize];
    char mount_point[kHostPathSize];
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw"
    if (std::sscanf(line, "%llu %*u %u:%u %4095s %4095s", &id, &major_number, &minor_number, root,
                    mount_point) != 5)
      continue;
    unescape(root);
    unescape(mount_point);
    const std::size_t prefix = mount_prefix(mount_point, held);
    if (prefix == 0 || (by_id && id != mount_id) || (!by_id && prefix < best)) continue;
    best = prefix;
    found = true;
    place->major_number = major_number;
    place->minor_number = minor_number;
    const char* below = held + (prefix == 1 ? 0 : prefix);  // "/DLL/X", or "" at the mount point
    const bool at_root = std::strcmp(root, "/") == 0;
    std::snprintf(place->path, sizeof place->path, "%s%s", at_root ? "" : root, below);
    if (place->path[0] == '\0') std::snprintf(place->path, sizeof place->path, "/");
    if (by_id) break;
  }
  std::fclose(mounts);
  return found;
}

// True when path is outer or lies below it, whole names only.
bool below_or_at(const char* path, const char* outer) {
  const std::size_t length = std::strlen(outer);
  if (length == 1 && outer[0] == '/') return true;
  return std::strncmp(path, outer, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

// True when inner is outer or lies below it: in one file system, whatever
// mount shows it; or below it in this process's tree, where a file system
// mounted inside a drive is the drive's too.
bool within(const FileSystemPlace& inner, const FileSystemPlace& outer) {
  const bool one_file_system =
      inner.major_number == outer.major_number && inner.minor_number == outer.minor_number;
  return (one_file_system && below_or_at(inner.path, outer.path)) || below_or_at(inner.held, outer.held);
}

}  // namespace

char drive_holding(const DriveMap& drives, int fd) {
  FileSystemPlace file;
  if (!place_of(fd, &file)) return 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char* root_path = kelo_drive_root(drives, letter);
    if (root_path == nullptr) continue;
    const int root = open(root_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) continue;
    FileSystemPlace root_place;
    const bool holds = place_of(root, &root_place) && within(file, root_place);
    close(root);
    if (holds) return letter;
  }
  return 0;
}

bool lies_on_a_drive(const void* drives, int fd, char* why, std::size_t size) {
  const char letter = drive_holding(*static_cast<const DriveMap*>(drives), fd);
  if (letter == 0) return false;
  std::snprintf(why, size, "it lies on drive %c:", letter);
  return true;
}
