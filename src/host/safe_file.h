// Whole-or-nothing file writes on the Linux host: a new file is written
// beside its target under a temporary name, flushed, and put in its place in
// one step, so the target is always either the old file or the whole new
// one. Every operation is relative to a directory held open (found by the
// confined walk), so it acts on the directory that was checked. Shared by
// the installer's host and the unpacking tool. Functions return 0 on success
// and an errno value on failure; none leaves a temporary behind on failure.
//
// A temporary is a Kelo file while it exists, so its name is one a Kelo
// volume can hold and no Kelo file has: an 8.3 name, "TC~" and five
// upper-case letters or digits, extension "~TC" (as in TC~7Q2XZ.~TC). A run
// cut short leaves such names behind; the next run that writes in that
// directory removes them first (remove_leftover_temporaries).
#pragma once

#include <cstddef>

// True when name (one component, no directory) has the temporaries'
// pattern, in any case: a volume may show its names in lower case.
bool is_temporary_name(const char* name);

// Creates a new temporary file in directory, exclusively (never through an
// existing name or a symlink), mode 0600. Its name is written to
// temp_name. Returns the open descriptor, or -errno.
int create_temporary_in(int directory, char* temp_name, std::size_t temp_size);

// Removes from directory every regular file with a temporary's name, left
// there by a run cut short; a link, a directory or any other name stays,
// and nothing is followed. Only for a directory where this process has no
// temporary of its own yet. 0, or the errno value of the first failure (it
// goes on past a name it cannot remove).
int remove_leftover_temporaries(int directory);

// The result of fchmod, fchown or futimens as an errno value, 0 where the
// file system cannot hold the attribute asked for (ENOSYS, EOPNOTSUPP,
// EPERM: FAT keeps no owner and few modes), so the file goes on without it.
int attribute_error(int result);

// Copies everything from descriptor from (at its start) to descriptor to,
// through the kernel's copy path where it can. 0 or an errno value.
int copy_file_contents(int from, int to);

// Flushes directory, so a rename in it is durable. A file system that
// cannot flush a directory counts as flushed.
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
// the source's permission bits, times and (where permitted: as root) owner
// and group, as far as the file system can hold them. What stands at the
// target is replaced, never written through. When the change is in place
// but its directory could not be flushed nor the change undone, the error
// is still returned: the new file may not survive a crash.
int replace_file_with_copy(int source_directory, const char* source, int target_directory,
                           const char* target);
