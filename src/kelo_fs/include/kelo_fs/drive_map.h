// Kelo drives on the Linux host. Drive L is the directory named by the
// environment variable KELO_DRIVE_L; a Kelo path "L:\DIR\NAME.EXT" names
// "DIR/NAME.EXT" below it, found by the confined walk (kelo_fs/kelo_walk.h).
// Shared by the installer's host and the unpacking tool, so both see one
// tree the same way.
#pragma once

#include <climits>
#include <cstddef>

#include "kelo_fs/outcome.h"

// Room for the longest path the host takes, its terminator included: the
// size of every buffer that holds a host path or a Kelo path built from one.
constexpr std::size_t kHostPathSize = PATH_MAX;

enum class PathStatus {
  Ok,
  NoDrive,       // KELO_DRIVE_<L> unset or empty
  NoMedium,      // the drive's directory does not exist
  Ambiguous,     // no name matches exactly and several match without regard to case
  TooLong,       // a name or the path is longer than the host takes
  Invalid,       // empty path, or a drive that is not a letter
  LinkRefused,   // a symbolic link below the drive's root, on the way to the name
  NoDirectory,   // a directory on the way does not exist
  NotDirectory,  // a directory on the way is a file or a special file
  Failed,        // the system refused a step (the step's outcome says why)
};

constexpr int kDriveLetters = 26;

// A drive root walked so far, for each host path a drive names. Names of
// one directory share its descriptor, so that it is open once.
struct OpenRoot {
  char host_path[kHostPathSize];
  int fd;
};

// One run's drives: the environment's KELO_DRIVE_<L> as they stand, the
// directory drive A is where none names it (a program's installed kit),
// and the roots the run has opened. Start from an empty one ({}): no root
// is open and drive A is only what the environment names.
struct DriveMap {
  const char* drive_a_unnamed;  // drive A's directory where KELO_DRIVE_A is unset; nullptr: none
  OpenRoot open_roots[kDriveLetters];
  int open_root_count;
  bool kernel_walk_missing;  // the kernel has no confined walk (openat2), or a filter forbids it
};

// The host directory of drive letter (KELO_DRIVE_<L>), or nullptr when the
// drive is not mapped.
const char* kelo_drive_root(const DriveMap& drives, char letter);

// A drive's root as open_drive_root found it: Ok with its descriptor, which
// stays the drive map's; else why not, and for NoMedium and Failed the
// open the system refused.
struct DriveRoot {
  PathStatus status = PathStatus::NoDrive;
  int fd = -1;
  FileOutcome outcome{};
};

// The open root of drive letter (its KELO_DRIVE_<L>): opened on the run's
// first walk of that drive and kept, so that every walk of a drive starts
// from the very directory the first one opened, whatever other drives are
// walked between. A root no drive names any more (the drive map changed)
// is closed. NoDrive where the drive is not mapped, NoMedium when nothing
// stands there or it is no directory, Failed when it cannot be opened,
// TooLong when the path is too long to keep.
DriveRoot open_drive_root(DriveMap* drives, char letter);

// Keeps fd, an open directory, as drive letter's root from now on, as if
// the run's first walk of the drive had opened it: a program started by a
// run that holds the drive works on the root that run holds, whatever
// KELO_DRIVE_<L> names by then. The descriptor becomes the drive map's;
// where it is not kept (NoDrive: the drive is not mapped; TooLong, as for
// open_drive_root) it is closed.
PathStatus keep_drive_root(DriveMap* drives, char letter, int fd);

// Closes every root open_drive_root kept, at the end of a run: the next
// run in the same process opens each anew.
void close_drive_roots(DriveMap* drives);

// The canonical form of an existing host path, as realpath gives it, in
// out (kHostPathSize bytes or more). False when nothing stands there.
bool canonical_host_path(const char* host_path, char* out, std::size_t out_size);

// The Kelo form ("A:\TECLINS") of a host file that lies in a mapped drive's
// tree, choosing the most specific root when several hold it. Where the file
// lies is decided by its directory: a symbolic link on a drive is on that
// drive wherever it points. Names are upper-cased, as Kelo shows them. False
// when no drive holds it.
bool kelo_form_of_host_path(const DriveMap& drives, const char* host_path, char* kelo_path,
                            std::size_t kelo_size);

// As kelo_form_of_host_path, for a path canonical_host_path gave: nothing
// on the way to it is looked at again.
bool kelo_form_of_canonical_path(const DriveMap& drives, const char* file, char* kelo_path,
                                 std::size_t kelo_size);

// A short text naming a status, for the unpacking tool's messages and for
// the trace's walks and steps.
const char* path_status_text(PathStatus status);
