// Whole-or-nothing copies on a Kelo drive: the new file is written beside
// its target under a temporary name, made durable, and put in its place in
// one step, so the target is always either the old file or the whole new
// one. Shared by the installer's host and the unpacking tool.
#pragma once

#include "kelo_fs/file_step.h"
#include "kelo_fs/placement.h"

// How a copy ended, for its caller to say.
enum class CopyEnd {
  Copied,           // the whole new file at the target, on disk
  NotCopied,        // the target as it was: the copy stopped before it
  Undone,           // the target as it was again: the copy was put in and taken back, on disk
  UndoneNotOnDisk,  // the target as it was again, but the undo perhaps not on disk (its flush refused)
  Kept,             // the new file at the target, the old one gone, but perhaps not on disk
  NotUndone,        // the new file at the target, where taking it back failed (old_file: the old one's name)
};

struct CopyOutcome {
  int error;  // 0 for Copied, else the system's errno value of the failed step
  CopyEnd end;
  char old_file[kKeptCopyNameSize];  // NotUndone where a file stood at the target: it is there now
};

// Copies source (a regular file, opened without following a link) in
// source_directory to target in target_directory whole-or-nothing, keeping
// the source's permission bits, times, FAT attribute byte (read-only,
// hidden, system, archive) and owner and group where permitted (as root;
// as another user, the group where the user is in it),
// as far as the file system can hold them. What stands at the target is
// replaced, never written through. Only Copied leaves the whole new file at
// the target on disk: a flush, a close or an attribute call refused on the
// way fails the copy, which is then undone where it still can be. None
// leaves a temporary behind but one that holds an old file it could not
// put back, or one whose removal was refused, told as a Leftover step with
// the name the next run's sweep removes. Its temporaries' names come from
// names, the run's generator. The copy tells its steps to listener
// (kelo_fs/file_step.h).
CopyOutcome replace_file_with_copy(int source_directory, const char* source, int target_directory,
                                   const char* target, NameSeed* names, const StepListener* listener);

// The same copy where nothing may stand at target: a name there, even one
// that appears while the copy is written, is left as it is (EEXIST).
CopyOutcome copy_to_new_file(int source_directory, const char* source, int target_directory,
                             const char* target, NameSeed* names, const StepListener* listener);
