// Kelo paths on the Linux host. Drive L is the directory named by the
// environment variable KELO_DRIVE_L; a Kelo path "L:\DIR\NAME.EXT" is the
// host path "<root of L>/DIR/NAME.EXT". Shared by the installer's host and
// the unpacking tool, so both see one tree the same way.
#pragma once

#include <cstddef>

enum class PathStatus {
  Ok,
  NoDrive,    // KELO_DRIVE_<L> unset or empty
  NoMedium,   // the drive's directory does not exist
  Ambiguous,  // no name matches exactly and several match without regard to case
  TooLong,    // the host path does not fit the buffer
  Invalid,    // empty path, or a drive that is not a letter
};

// Turns a Kelo path into a host path. '\' and '/' both separate. Each
// component is matched without regard to ASCII case against the names on
// disk: the exact name first, a directory read only on a miss; where no name
// matches, the component is used as written. ".." never climbs above the
// drive's root. A path with no drive is relative to the current directory.
PathStatus resolve_kelo_path(const char* kelo_path, char* host_path, std::size_t host_size);

// The Kelo form ("A:\TECLINS") of a host file that lies in a mapped drive's
// tree, choosing the most specific root when several hold it. Where the file
// lies is decided by its directory: a symbolic link on a drive is on that
// drive wherever it points. Names are upper-cased, as Kelo shows them. False
// when no drive holds it.
bool kelo_form_of_host_path(const char* host_path, char* kelo_path, std::size_t kelo_size);

// A short text naming a status, for the unpacking tool's messages.
const char* path_status_text(PathStatus status);
