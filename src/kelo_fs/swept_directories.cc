// The sweep-once set: a short list, searched in order (a run writes in few
// directories).
#include "kelo_fs/swept_directories.h"

#include <sys/stat.h>

#include <cstdlib>

bool first_sweep_of(SweptDirectories* swept, int directory) {
  struct stat info;
  if (fstat(directory, &info) != 0) return false;
  for (std::size_t i = 0; i < swept->count; ++i)
    if (swept->known[i].device == info.st_dev && swept->known[i].inode == info.st_ino) return false;
  if (swept->count == swept->room) {
    // Room goes 0, 8, 16, so the ninth directory grows the list again; realloc of a null known
    // allocates afresh.
    const std::size_t room = swept->room == 0 ? 8 : 2 * swept->room;
    void* grown = std::realloc(swept->known, room * sizeof(SweptDirectory));
    // A failed realloc leaves the old block valid, so known and room stay untouched until past
    // this check.
    if (grown == nullptr) return false;
    swept->known = static_cast<SweptDirectory*>(grown);
    swept->room = room;
  }
  swept->known[swept->count++] = {info.st_dev, info.st_ino};
  return true;
}

void forget_swept_directories(SweptDirectories* swept) {
  // Free accepts null, and the reset below leaves an empty set that can be filled again.
  std::free(swept->known);
  *swept = SweptDirectories{};
}
