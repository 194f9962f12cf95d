// The state of one run of the unpacking tool, which its passes share, and
// the reading of the package that both passes make.
#pragma once

#include <archive.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "abridr/drive_room.h"
#include "abridr/member_place.h"
#include "abridr/messages.h"
#include "abridr/name_set.h"
#include "abridr/protected_files.h"
#include "kelo_fs/file_attributes.h"
#include "kelo_fs/file_step.h"
#include "kelo_fs/placement_group.h"
#include "kelo_fs/swept_directories.h"

// A temporary's name (kelo_fs/temporary.h) and its end.
using TemporaryName = std::array<char, kKeptCopyNameSize>;

// One member as the first pass leaves it for the second, which reads the
// header again: little enough to keep for tens of thousands of members.
struct KeptMember {
  std::uint32_t raw;      // where its name as in the archive begins in run->member_names
  std::uint32_t on_disk;  // where what stood at its place is named otherwise in case there, plus one
  std::int64_t size;      // a file's (Member::size)
  bool directory;
  PlaceKind found;  // what stood at its place when the package was checked
};

// A directory this run created: its name in the open directory above it.
struct MadeDirectory {
  int parent;
  std::string name;
};

// The whole state of one run.
struct Extraction {
  Reporter reporter{};
  std::FILE* out = nullptr;
  int package_fd = -1;
  DriveDirectories drive;
  std::vector<KeptMember> members;       // every entry, in archive order
  std::string member_names;              // their names, and names on disk, each ending in a NUL
  std::size_t file_count = 0;            // of them files
  NameSet seen;                          // upper-case normal forms, for the first pass alone
  std::vector<std::string> directories;  // normal forms to exist, parents first
  std::vector<MadeDirectory> made;       // directories this run created, in order
  // The second pass's temporaries, in the order made, waiting to be put in
  // place (kelo_fs/placement_group.h): each one's fd open until its data
  // is on disk and, where its entry holds its size, until it is flushed in
  // place. Their names lie in temp_names and names, both given room for
  // every file before the first is written, so the pointers hold.
  std::vector<PendingFile> written;
  std::vector<TemporaryName> temp_names;
  std::string names;               // targets as on disk, each ending in a NUL
  std::size_t names_needed = 0;    // the room names takes, counted by the first pass
  std::size_t flushed = 0;         // the first of written whose data is not yet on disk
  SweptDirectories swept;          // directories cleared of leftover temporaries
  ProtectedFiles protected_files;  // the installer's, where it started this run
  DriveRoom room;                  // what the drive can take
  StepListener steps{};            // what the file library's steps become (listen_to_steps)
  NameSeed temporary_names{};      // the generator of the run's temporaries' names
};

// The Kelo path of the file written[index] puts in place:
// "C:\KLO\DLL\BASELIB.DLL", as the listing and the messages give it.
std::string kelo_of_written(const Extraction* run, std::size_t index);

// The same for name in a directory the run holds open.
std::string kelo_name_in(const Extraction* run, int directory, const char* name);

// Sets run's listener for the file library's steps: each a line of the
// trace, and a file that was to go but stayed also a line on the error
// stream, named as on the drive, for the user to know what is left.
void listen_to_steps(Extraction* run);

// Opens the package from its start for one pass. nullptr after a message.
struct archive* open_pass(const Extraction* run);

// Reads the rest of the current member's data, for a check or into fd
// (-1: read and dropped), which then has the member's size, holes as
// zeros; *end (where given) is where the member ends. Data past a size
// known for the member is damage. False after a message.
bool read_data(const Extraction* run, struct archive* reader, const Member& member, int fd,
               std::int64_t* end = nullptr);

// Removes, newest first, every directory this run created: by now they
// hold nothing of the run's.
void remove_made_directories(const Extraction* run);
