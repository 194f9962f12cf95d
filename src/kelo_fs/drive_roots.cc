// The drive-root cache: one descriptor, the root last walked.
#include "kelo_fs/drive_roots.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The root of the drive last walked, kept open: a run walks one drive many
// times. Another root (the drive map changed) closes it.
struct OpenRoot {
  char host_path[kHostPathSize];
  int fd = -1;
};

OpenRoot open_root;

}  // namespace

PathStatus open_drive_root(const char* root, int* fd) {
  if (open_root.fd >= 0 && std::strcmp(open_root.host_path, root) == 0) {
    *fd = open_root.fd;
    return PathStatus::Ok;
  }
  const int opened = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // The root itself may be a link.
  if (opened < 0) return errno == ENOENT || errno == ENOTDIR ? PathStatus::NoMedium : PathStatus::Failed;
  if (std::strlen(root) >= sizeof open_root.host_path) {  // Too long to keep: refused, as a path would be.
    close(opened);
    return PathStatus::TooLong;
  }
  if (open_root.fd >= 0) close(open_root.fd);
  std::snprintf(open_root.host_path, sizeof open_root.host_path, "%s", root);
  open_root.fd = opened;
  *fd = opened;
  return PathStatus::Ok;
}
