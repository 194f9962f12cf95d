// Whole-or-nothing copies on a Kelo drive: the new file is written beside
// its target under a temporary name, made durable, and put in its place in
// one step, so the target is always either the old file or the whole new
// one. Shared by the installer's host and the unpacking tool.
#pragma once

#include "kelo_fs/file_step.h"

// Copies source (a regular file, opened without following a link) in
// source_directory to target in target_directory whole-or-nothing, keeping
// the source's permission bits, times, FAT attribute byte (read-only,
// hidden, system, archive) and (where permitted: as root) owner and group,
// as far as the file system can hold them. What stands at the
// target is replaced, never written through. 0 or an errno value; none
// leaves a temporary behind. When the change is in place but its directory
// could not be flushed nor the change undone, the error is still given: the
// new file may not survive a crash. The copy tells its steps to
// listener (kelo_fs/file_step.h).
int replace_file_with_copy(int source_directory, const char* source, int target_directory, const char* target,
                           const StepListener* listener);

// The same copy where nothing may stand at target: a name there, even one
// that appears while the copy is written, is left as it is (EEXIST).
int copy_to_new_file(int source_directory, const char* source, int target_directory, const char* target,
                     const StepListener* listener);
