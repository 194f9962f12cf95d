// The state of one run of the unpacking tool, which its passes share, and
// the reading of the package that both passes make.
#pragma once

#include <archive.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "abridr/member_place.h"
#include "abridr/messages.h"
#include "kelo_fs/file_attributes.h"
#include "kelo_fs/file_step.h"
#include "kelo_fs/swept_directories.h"

// One member written by the second pass to a temporary, waiting to be put
// in place.
struct WrittenMember {
  int directory;             // the open directory it is written in (owned by the run's directories)
  std::string temp;          // the temporary's name there
  std::string target;        // the name it replaces there, as on disk
  std::string kelo;          // "C:\KLO\DLL\BASELIB.DLL", printed once it is in place
  FatAttributes attributes;  // the FAT attributes it was given, where it replaces a file on FAT
  int fd;                    // the temporary, open until its data is on disk and, where entries
                             // hold sizes, until it is flushed in place; -1 once closed
  bool to_new_name;          // nothing stood at the target when the package was checked
  bool flush_in_place;       // its directory's entries hold sizes (kelo_fs/placement.h)
  bool on_disk;              // its data is durable (flush_written)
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
  std::vector<Member> members;                 // every entry, in archive order
  std::unordered_map<std::string, bool> seen;  // upper-case normal form -> is a directory
  std::vector<std::string> directories;        // normal forms to exist, parents first
  std::vector<MadeDirectory> made;             // directories this run created, in order
  std::vector<WrittenMember> written;          // temporaries written so far, in the order made
  SweptDirectories swept;                      // directories cleared of leftover temporaries
  StepListener steps{};                        // what the file library's steps become (listen_to_steps)
};

// Sets run's listener for the file library's steps: each a line of the
// trace, and a file that was to go but stayed also a line on the error
// stream, named as on the drive, for the user to know what is left.
void listen_to_steps(Extraction* run);

// Opens the package from its start for one pass. nullptr after a message.
struct archive* open_pass(const Extraction* run);

// Reads the rest of the current member's data, for a check or into fd
// (-1: read and dropped). False after a message.
bool read_data(const Extraction* run, struct archive* reader, const Member& member, int fd);

// Removes, newest first, every directory this run created: by now they
// hold nothing of the run's.
void remove_made_directories(const Extraction* run);
