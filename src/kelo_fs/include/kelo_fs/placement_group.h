// A group of temporaries put in place all or none, each one a placement
// (kelo_fs/placement.h). Relative to directories held open; returns 0 or an
// errno value.
#pragma once

#include <cstddef>

#include "kelo_fs/file_attributes.h"
#include "kelo_fs/placement.h"

// One whole new file, written and flushed under a temporary name, waiting
// to be put in place of its target. place_all fills in the rest.
struct PendingFile {
  int directory;                 // held open; holds both the temporary and the target
  const char* temp_name;         // the new file
  const char* target;            // the name it goes to, as on disk
  FatAttributes attributes;      // given back once it is in place, where a rename may change them
  Placement placement;           // how it went in, once it is in place
  int undo_error;                // after a failure: 0, or why its old file could not be put back
  int fd = -1;                   // the new file, still open, or -1: flushes of it then open it by name
  bool to_new_name = false;      // nothing stood at the target when it was looked at: no swap is tried
  bool flush_in_place = false;   // its entry holds its size (entries_hold_file_sizes): flushed under the
                                 // target at once where that is a new name
  bool undone_in_place = false;  // with undo_error: it is back all the same, but perhaps not on disk
};

// The step of place_all that failed.
enum class GroupStep {
  PutInPlace,         // a file could not take its target's place
  Attributes,         // a file in place could not be given its FAT attributes back
  FlushFile,          // a file that took a new name could not be flushed there
  FlushDirectory,     // the directory of a file could not be flushed
  FlushNewDirectory,  // a directory holding a directory made for the files could not be flushed
  Keep,               // past the point of no return: a file's old one gone, but the new not flushed
};

struct GroupFailure {
  GroupStep step;
  std::size_t index;  // the file, or for FlushNewDirectory the entry of new_directory_parents
  int error;
};

// Puts every file in place of its target, keeping the old files, in the
// order given (for a volume whose entries hold sizes, the order their
// temporaries were made in: placement.cc says why), each file that took a
// new name flushed there at once where flush_in_place; then flushes the
// files' directories and new_directory_parents (those that hold
// directories made for the files);
// only then are the old files dropped, each by keep_placement. A failure
// on the way puts every old file back, newest first, and removes the
// temporaries not yet in place, so the targets are as they were: then the
// error is returned and *failure says where. Where an old file cannot be
// put back (the rename back fails), the new file stays at that target, the
// old one under old_file_name, and its undo_error says why; where it is put
// back but its directory cannot be flushed, undone_in_place says so beside
// the undo_error. The temporaries removed are flushed away too. A failure while
// the old files are dropped (Keep) undoes nothing, since some are gone:
// every new file stands, and the first that could not be flushed is the
// one *failure names. A kept copy's name comes from names, the run's
// generator. Each step is told to listener (kelo_fs/file_step.h).
int place_all(PendingFile* files, std::size_t count, const int* new_directory_parents,
              std::size_t parent_count, GroupFailure* failure, NameSeed* names,
              const StepListener* listener = nullptr);
