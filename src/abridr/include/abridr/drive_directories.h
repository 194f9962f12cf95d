// The directories of the drive one run of the tool holds open. Each is
// opened once and kept for the run: the drive's root by the confined walk,
// every other directory from the one above it, one name at a time, never
// through a link; and each is locked for the run as it is first opened
// (abridr/drive_hold.h). Every check and write is made through these
// descriptors, so another process changing the tree meanwhile cannot send
// a write outside the drive.
#pragma once

#include <string>
#include <unordered_map>

#include "abridr/drive_hold.h"
#include "abridr/messages.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/file_step.h"
#include "kelo_fs/name_match.h"
#include "trace/trace.h"

// What a run knows of one directory it holds open: its names, read once
// at the first look-up there of a name not on disk as written, or before
// the run's first write there, and kept current from then on with each
// name the run adds or removes there; whether the run has swept it of
// leftover temporaries; and, where the order of its entries matters, the
// one placeholder that keeps a free entry ahead of the run's temporaries.
struct KnownDirectory {
  std::string normal;  // upper case, as drive->open has it: "KLO\DLL", empty for the root
  DirectoryIndex names;
  bool swept = false;
  bool entries_hold_sizes = false;  // its file system's (kelo_fs/placement.h), known once swept
  bool modes_set_by_mount = false;  // so is this
  std::string placeholder;          // held ahead of the run's first temporary there, or empty
};

// The directories of the drive that one run has opened, each locked for
// the run.
struct DriveDirectories {
  DriveMap* drives = nullptr;  // the run's drive map, which keeps the drives' roots
  Trace* trace = nullptr;      // the run's trace
  char drive = 'C';
  std::unordered_map<std::string, int> open;      // upper-case normal form of a directory -> descriptor
  std::unordered_map<int, KnownDirectory> known;  // descriptor -> what the run knows of it
  DriveHold hold;
};

// The descriptor of directory normal, opened once and kept until
// close_directories: the root by the confined walk, any other from the
// directory above it, its name matched there as a member's is
// (find_member_place, abridr/member_place.h); and locked for the run with
// every directory on the way to it, each before anything in it is looked
// at. NoDirectory when it does not exist (yet); Failed and NoMedium with
// the system's error in *error, Failed too when another run holds one of
// them (drive->hold.refused).
PathStatus open_directory(DriveDirectories* drive, const std::string& normal, int* fd, int* error);

// The message for a failed open_directory: another run's hold, or the
// place refused (member: as the package names it).
void report_directory_refused(const DriveDirectories& drive, const Reporter& reporter, const char* member,
                              PathStatus status, int error);

// What the run knows of the open directory.
KnownDirectory* known_directory(DriveDirectories* drive, int directory);

// Closes every directory the run opened, and forgets what it knew of them.
void close_directories(DriveDirectories* drive);
