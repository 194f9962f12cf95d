/*
 * Turns a stat mode into a kind of place, and a kind into words.
 */
#include "kelo_fs/place_kind.h"

#include <sys/stat.h>

PlaceKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return PlaceKind::File;
  if (S_ISDIR(mode)) return PlaceKind::Directory;
  // Only a stat that does not follow links yields such a mode.
  if (S_ISLNK(mode)) return PlaceKind::Link;
  return PlaceKind::Special;
}

const char* place_kind_text(PlaceKind kind) {
  switch (kind) {
    case PlaceKind::Missing:
      return "missing";
    case PlaceKind::File:
      return "a file";
    case PlaceKind::Directory:
      return "a directory";
    case PlaceKind::Link:
      return "a symbolic link";
    case PlaceKind::Special:
      return "a special file";
  }
  // Reached only by a value outside the enumerators.
  return "missing";
}
