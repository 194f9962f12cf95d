// Placements: the one step that swaps a whole new file in, and its undoing.
#include "kelo_fs/placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int place_temporary(int directory, const char* temp_name, const char* target, Placement* placement) {
  struct stat info;
  if (fstatat(directory, target, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) return EISDIR;
  *placement = {true, true};
  if (renameat2(directory, temp_name, directory, target, RENAME_EXCHANGE) == 0) return 0;
  if (errno == ENOENT)
    placement->replaced = false;  // Nothing stood there: a plain rename, undone by removing the new file.
  else if (errno == EINVAL || errno == ENOSYS)
    placement->undoable = false;  // A file system that cannot swap names.
  else
    return errno;
  return renameat(directory, temp_name, directory, target) == 0 ? 0 : errno;
}

void keep_placement(int directory, const char* temp_name, const Placement& placement) {
  if (placement.replaced && placement.undoable) unlinkat(directory, temp_name, 0);
}

int undo_placement(int directory, const char* temp_name, const char* target, const Placement& placement) {
  if (!placement.replaced) return unlinkat(directory, target, 0) == 0 ? 0 : errno;
  if (!placement.undoable) return EXDEV;
  if (renameat2(directory, temp_name, directory, target, RENAME_EXCHANGE) != 0) return errno;
  unlinkat(directory, temp_name, 0);
  return 0;
}
