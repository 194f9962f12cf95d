// Extracts a package archive onto a Kelo drive, all or nothing. The package
// is checked whole before anything is written; every file is then written
// beside its target under a temporary name, all of them are made durable
// together, and only then are they put into place, the old files kept until the
// directories are flushed. A failure at any step puts the old files back
// and removes the temporaries and the new directories, so the drive is as
// it was, with one exception: where an old file cannot be put back (the
// rename back fails), the new file stays at its target, and a message
// names it and where the old file lies. Where names cannot be swapped
// (msdos, some FUSE) the old file is kept as a whole copy beside it until
// the group is in place. A replaced file's hidden and system bits pass to
// the new file.
#pragma once

#include <cstdio>

#include "kelo_fs/drive_map.h"
#include "trace/trace.h"

enum class UnpackStatus {
  Unpacked,  // every member is in place
  Refused,   // the package, a member or the drive failed a check; nothing written
  Failed,    // writing failed; old files put back (each one that could not be is named),
             // temporaries and new directories removed
};

// Extracts package (a Kelo path such as "A:\TECLINS.PAK", or a path without
// a drive, relative to the current directory) onto drive (an upper-case
// letter). Prints the Kelo path of each file on out once every file is in
// place; on failure prints one message naming the package or member and the
// reason on err, and one more for each old file that could not be put back.
UnpackStatus extract_package(DriveMap* drives, Trace* trace, const char* package, char drive, std::FILE* out,
                             std::FILE* err);
