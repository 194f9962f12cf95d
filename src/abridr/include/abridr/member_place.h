// Where a package's members go on the drive, found and checked through
// the directories the run holds open (abridr/drive_directories.h).
#pragma once

#include <cstdint>
#include <string>

#include "abridr/drive_directories.h"
#include "abridr/messages.h"
#include "kelo_fs/name_match.h"

// One member as the first pass found it.
struct Member {
  std::string raw;     // the name as in the archive, for messages and the second pass
  std::string normal;  // "KLO\DLL\BASELIB.DLL"; empty for the drive's root
  bool directory = false;
  std::int64_t size = -1;  // a file's: as its header declares it, or where its data ends; -1 not known
  PlaceKind found = PlaceKind::Missing;  // what stood at its place when the package was checked
  std::string on_disk;                   // that name as on disk, where its case differs; else empty
};

// Where a member goes: its directory's descriptor (-1 while that directory
// is still to be made), its name there as on disk, and what stands there.
// The name is matched by one stat of it on disk; the directory is read
// once, into its index (known_directory), at the first name not there as
// written, and names are matched in that index from then on. False after a
// message.
bool find_member_place(DriveDirectories* drive, const Reporter& reporter, const Member& member,
                       int* directory, std::string* name, PlaceKind* kind);

// Checks the disk at a member's place: a directory goes where there is
// nothing or a directory, a file where there is nothing or a file. A
// symbolic link is in the way of both, never followed nor replaced. What
// stands there, and its name as on disk, go to checked's found and on_disk,
// so the second pass need not look again. False after a message.
bool check_member_place(DriveDirectories* drive, const Reporter& reporter, Member* checked);
