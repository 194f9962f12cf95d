// Unpacks a package archive onto a Kelo drive, all or nothing. The package
// is checked whole before anything is written; every file is then written
// beside its target under a temporary name and flushed, and only when all
// are written are they put into place, the old files kept until the
// directories are flushed. A failure at any step leaves the drive as it was.
#pragma once

#include <cstdio>

enum class UnpackStatus {
  Unpacked,  // every member is in place
  Refused,   // the package, a member or the drive failed a check; nothing written
  Failed,    // writing failed; old files put back, temporaries and new directories removed
};

// Unpacks package (a Kelo path such as "A:\TECLINS.PAK", or a path without a
// drive, relative to the current directory) onto drive (an upper-case
// letter). Prints the Kelo path of each file on out once it is in place;
// on failure prints one message naming the package or member and the
// reason on err.
UnpackStatus unpack_package(const char* package, char drive, std::FILE* out, std::FILE* err);

// Reads a drive argument: one letter of either case and a colon, nothing
// more. Writes the letter in upper case to *drive. False for anything else.
bool parse_drive_argument(const char* text, char* drive);
