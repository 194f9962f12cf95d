// A temporary put in place of its target in one step, the old file kept
// until the change is kept or undone (a group of them all or none:
// kelo_fs/placement_group.h). All relative to directories held open;
// a step of one call returns 0 or an errno value, a step of several its
// FileOutcome, and each tells its steps to the listener given
// (kelo_fs/file_step.h).
#pragma once

#include <cstddef>

#include "kelo_fs/file_step.h"

// A temporary's name and its end (kelo_fs/temporary.h).
constexpr std::size_t kKeptCopyNameSize = 16;

struct Placement {
  bool replaced;  // a file stood at the target and is kept, as old_file_name says
  // Where the file system cannot swap two names (msdos, some FUSE): a whole
  // copy of the old file, made and flushed under a temporary's name of its
  // own before the new file went in. Empty where the names were swapped.
  char kept_copy[kKeptCopyNameSize];
  int held_old;  // the replaced file, held open until the new one's entry is on disk (-1: none)
};

// Where a placement keeps the file it replaced until it is kept or undone:
// its kept copy, or else the temporary's name the swap gave the old file.
const char* old_file_name(const char* temp_name, const Placement& placement);

// Whether the file system of directory keeps a file's start and size in its
// directory entry, as FAT does (and any FUSE file system, whose driver
// cannot be told): there a file under a new name is whole on disk only
// once it is flushed under that name, and the new name's entry must come
// ahead of the temporary's (placement.cc). Elsewhere a name is durable with
// its directory's flush, and the order of entries means nothing.
bool entries_hold_file_sizes(int directory);

// Whether the file system of directory is the kernel's FAT (vfat, msdos):
// it gives every file the mode its mount sets and keeps no other, so a
// chmod of a new file there changes nothing.
bool modes_set_by_mount(int directory);

// Holds an entry ahead of the temporaries about to be made in directory for
// files that will take new names: an empty temporary, its name to
// placeholder. Dropped just before the first rename, it leaves a free entry
// ahead of the temporaries', which the first new name then takes
// (placement.cc says why and how the others follow). An empty placeholder
// where none could be made: the copy goes on without it.
void make_placeholder(int directory, char* placeholder, std::size_t size,
                      const StepListener* listener = nullptr);
void drop_placeholder(int directory, const char* placeholder, const StepListener* listener = nullptr);

// Puts the file temp_name in place of target in directory in one step,
// keeping what stood there (never followed): swapped to temp_name, or,
// where names cannot be swapped, as a whole copy (only a regular file can
// be copied: anything else there is refused with EINVAL). A directory at
// the target is refused with EISDIR. On failure nothing has moved.
int place_temporary(int directory, const char* temp_name, const char* target, Placement* placement,
                    const StepListener* listener = nullptr);

// Puts the file temp_name at target in directory only where no name stands
// there, in one step that a name appearing meanwhile cannot slip past:
// EEXIST then, and nothing has moved. Undone as any placement.
int place_new_temporary(int directory, const char* temp_name, const char* target, Placement* placement,
                        const StepListener* listener = nullptr);

// Flushes the file put in place at target, through new_fd or, where that
// is -1, opened again by its name: on FAT only this writes the file's start
// cluster and size into its new entry.
int flush_placed_file(int directory, const char* target, int new_fd, const StepListener* listener = nullptr);

// Keeps a placement that replaced a file: the old file (or its copy) is
// removed and the new one's entry made durable, in the order placement.cc
// explains. new_fd as for flush_placed_file. Past the removal nothing can
// be undone: the new file stands whatever the outcome, which says whether
// it is on disk. An old file that cannot be removed is told as a leftover.
FileOutcome keep_placement(int directory, const char* temp_name, const char* target, int new_fd,
                           Placement* placement, const StepListener* listener = nullptr);

// Removes the file name from directory and flushes the directory, so the
// entry is gone on disk before the clusters it held can be given to
// another file. A directory that cannot be flushed fails the step, with
// in_place: the file is gone, but perhaps not on disk.
FileOutcome remove_file_durably(int directory, const char* name, const StepListener* listener = nullptr);

// Undoes a placement: the old file is back at the target, with its FAT
// attributes (or the target is gone where there was none), and no
// temporary is left, all of it flushed. With an error and in_place, the
// undo is done but its flush (or a FAT attribute call) was refused: the
// target is as it was, but perhaps not on disk. With an error and not
// in_place, the new file stands at the target and the old one under
// old_file_name.
FileOutcome undo_placement(int directory, const char* temp_name, const char* target, Placement* placement,
                           const StepListener* listener = nullptr);
