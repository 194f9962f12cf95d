// The set of directories a run writes in: a short list, searched in order
// (a run writes in few directories).
#include "kelo_fs/swept_directories.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

// The open directory's entry, recorded now where it is new; nullptr where it
// cannot be told or recorded.
SweptDirectory* entry_of(SweptDirectories* swept, int directory) {
  struct stat info;
  if (fstat(directory, &info) != 0) return nullptr;
  for (std::size_t i = 0; i < swept->count; ++i)
    if (swept->known[i].device == info.st_dev && swept->known[i].inode == info.st_ino)
      return &swept->known[i];
  if (swept->count == swept->room) {
    const std::size_t room = swept->room == 0 ? 8 : 2 * swept->room;
    void* grown = std::realloc(swept->known, room * sizeof(SweptDirectory));
    if (grown == nullptr) return nullptr;
    swept->known = static_cast<SweptDirectory*>(grown);
    swept->room = room;
  }
  swept->known[swept->count] = {info.st_dev, info.st_ino, false, {}};
  return &swept->known[swept->count++];
}

}  // namespace

bool first_sweep_of(SweptDirectories* swept, int directory) {
  SweptDirectory* entry = entry_of(swept, directory);
  if (entry == nullptr || entry->swept) return false;
  entry->swept = true;
  return true;
}

DirectoryIndex* indexed_names_of(SweptDirectories* swept, int directory) {
  SweptDirectory* entry = entry_of(swept, directory);
  return entry != nullptr ? &entry->names : nullptr;
}

void forget_swept_directories(SweptDirectories* swept) {
  for (std::size_t i = 0; i < swept->count; ++i) forget_index(&swept->known[i].names);
  std::free(swept->known);
  *swept = SweptDirectories{};
}
