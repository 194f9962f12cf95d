// Whole-or-nothing file writes on the Linux host: a new file is written
// beside its target under a temporary name, flushed, and put in its place in
// one step, so the target is always either the old file or the whole new one. Shared by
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

// Creates a new temporary file in the directory of host_target, exclusively
// (never through an existing name or a symlink), mode 0600. Its name is
// written to temp_path. Returns the open descriptor, or -errno.
int create_temporary_beside(const char* host_target, char* temp_path, std::size_t temp_size);

// Removes from the directory that holds host_path every regular file with a
// temporary's name, left there by a run cut short; a link, a directory or
// any other name stays, and nothing is followed. Only for a directory where
// this process has no temporary of its own yet. 0, or the errno value of the
// first failure (it goes on past a name it cannot remove).
int remove_leftover_temporaries(const char* host_path);

// The result of fchmod, fchown or futimens as an errno value, 0 where the
// file system cannot hold the attribute asked for (ENOSYS, EOPNOTSUPP,
// EPERM: FAT keeps no owner and few modes), so the file goes on without it.
int attribute_error(int result);

// Copies everything from descriptor from (at its start) to descriptor to,
// through the kernel's copy path where it can. 0 or an errno value.
int copy_file_contents(int from, int to);

// Flushes the directory that holds host_path, so a rename in it is durable.
// A file system that cannot flush a directory counts as flushed.
int sync_parent_directory(const char* host_path);

// A temporary put in place of its target, until the change is kept or
// undone: the file it replaced waits under the temporary's name.
struct Placement {
  bool replaced;  // a file stood at the target and now lies at the temporary's name
  bool undoable;  // false where the file system cannot swap two names: the old file is gone
};

// Puts the file at temp_path in place of host_target in one step, keeping
// what stood there (a file or a symlink, never followed) under temp_path.
// A directory at the target is refused with EISDIR. 0 or an errno value;
// on failure nothing has moved.
int place_temporary(const char* temp_path, const char* host_target, Placement* placement);

// Keeps a placement: the file it replaced is removed.
void keep_placement(const char* temp_path, const Placement& placement);

// Undoes a placement: the old file is back at the target (or the target is
// gone where there was none) and no temporary is left. 0 or an errno value.
int undo_placement(const char* temp_path, const char* host_target, const Placement& placement);

// Copies host_source to host_target whole-or-nothing, keeping the source's
// permission bits, times and (where permitted: as root) owner and group, as
// far as the file system can hold them. An existing target (or a symlink in
// its place) is replaced, never written through.
int replace_file_with_copy(const char* host_source, const char* host_target);
