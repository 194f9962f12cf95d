// Whole-or-nothing file writes on the Linux host: a new file is written
// beside its target under a temporary name, flushed, and put in its place in
// one step, so the target is always either the old file or the whole new
// one. Every operation is relative to a directory held open (found by the
// confined walk), so it acts on the directory that was checked. Shared by
// the installer's host and the unpacking tool. Functions return 0 on success
// and an errno value on failure; none leaves a temporary behind on failure.
#pragma once

#include <cstddef>

// Creates a new temporary file in directory, exclusively (never through an
// existing name or a symlink), mode 0600. Its name is written to
// temp_name. Returns the open descriptor, or -errno.
int create_temporary_in(int directory, char* temp_name, std::size_t temp_size);

// Copies everything from descriptor from (at its start) to descriptor to,
// through the kernel's copy path where it can. 0 or an errno value.
int copy_file_contents(int from, int to);

// Flushes directory, so a rename in it is durable.
int sync_directory(int directory);

// A temporary put in place of its target, until the change is kept or
// undone: the file it replaced waits under the temporary's name.
struct Placement {
  bool replaced;  // a file stood at the target and now lies at the temporary's name
  bool undoable;  // false where the file system cannot swap two names: the old file is gone
};

// Puts the file temp_name in place of target in directory in one step,
// keeping what stood there (never followed) under temp_name. A directory
// at the target is refused with EISDIR. 0 or an errno value; on failure
// nothing has moved.
int place_temporary(int directory, const char* temp_name, const char* target, Placement* placement);

// Keeps a placement: the file it replaced is removed.
void keep_placement(int directory, const char* temp_name, const Placement& placement);

// Undoes a placement: the old file is back at the target (or the target is
// gone where there was none) and no temporary is left. 0 or an errno value.
int undo_placement(int directory, const char* temp_name, const char* target, const Placement& placement);

// Copies source (a regular file, opened without following a link) in
// source_directory to target in target_directory whole-or-nothing, keeping
// the source's permission bits and modification time. What stands at the
// target is replaced, never written through.
int replace_file_with_copy(int source_directory, const char* source, int target_directory,
                           const char* target);
