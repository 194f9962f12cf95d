// Where a package's members go on the drive. Each directory is opened once
// and kept for the run: the drive's root by the confined walk, every other
// directory from the one above it, one name at a time, never through a
// link. Every check and write in it is made through that descriptor, so
// another process changing the tree meanwhile cannot send a write outside
// the drive.
#pragma once

#include <string>
#include <unordered_map>

#include "abridr/drive_hold.h"
#include "abridr/messages.h"
#include "kelo_fs/file_attributes.h"
#include "kelo_fs/file_step.h"
#include "kelo_fs/kelo_walk.h"

// One member as the first pass found it.
struct Member {
  std::string raw;     // the name as in the archive, for messages and the second pass
  std::string normal;  // "KLO\DLL\BASELIB.DLL"; empty for the drive's root
  bool directory = false;
};

// What a run knows of one directory it holds open: its names, read once
// at the first look-up there of a name not on disk as written, or before
// the run's first write there, and kept current from then on with each
// name the run adds or removes there; and whether the run has swept it of
// leftover temporaries.
struct KnownDirectory {
  DirectoryIndex names;
  bool swept = false;
};

// The directories of the drive that one run has opened, each locked for
// the run (abridr/drive_hold.h).
struct DriveDirectories {
  char drive = 'C';
  std::unordered_map<std::string, int> open;      // upper-case normal form of a directory -> descriptor
  std::unordered_map<int, KnownDirectory> known;  // descriptor -> what the run knows of it
  DriveHold hold;
};

// What the tool does with the file library's steps (kelo_fs/file_step.h):
// each is a line of the trace.
extern const StepListener kStepLines;

// The confined walk to kelo_path (kelo_fs/kelo_walk.h), then its line in
// the trace: where it led and what stands there, or why it led nowhere.
PathStatus walk_to(const char* kelo_path, KeloPlace* place);

// text with a-z in upper case, as Kelo compares and shows names.
std::string upper_case(const std::string& text);

// "C:\KLO\DLL\BASELIB.DLL" for normal form "KLO\DLL\BASELIB.DLL" on drive C.
std::string kelo_path_of(char drive, const std::string& normal);

// The descriptor of directory normal, opened once and kept until
// close_directories: the root by the confined walk, any other from the
// directory above it, its name matched there as a member's is
// (find_member_place); and locked for the run with every directory on the
// way to it, each before anything in it is looked at. NoDirectory when it
// does not exist (yet); Failed and NoMedium with the system's error in
// *error, Failed too when another run holds one of them
// (drive->hold.refused).
PathStatus open_directory(DriveDirectories* drive, const std::string& normal, int* fd, int* error);

// The message for a failed open_directory: another run's hold, or the
// place refused (member: as the package names it).
void report_directory_refused(const DriveDirectories& drive, const Reporter& reporter, const char* member,
                              PathStatus status, int error);

// What the run knows of the open directory.
KnownDirectory* known_directory(DriveDirectories* drive, int directory);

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
// symbolic link is in the way of both, never followed nor replaced. False
// after a message.
bool check_member_place(DriveDirectories* drive, const Reporter& reporter, const Member& member);

// A member that replaces a file keeps that file's hidden and system bits
// (a Kelo system hides some of its own files): they go to the new file
// written at fd, whose whole byte is then in *given (not present where the
// volume has no FAT attributes, or target is gone since the check: the
// placement finds that out).
int take_replaced_file_attributes(int directory, const char* target, int fd, FatAttributes* given);

// Closes every directory the run opened, and forgets what it knew of them.
void close_directories(DriveDirectories* drive);
