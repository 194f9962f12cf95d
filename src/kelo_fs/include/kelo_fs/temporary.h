// Temporaries: a new file is written beside its target under a name of its
// own and put in place only once it is whole. A temporary is a Kelo file
// while it exists, so its name is one a Kelo volume can hold and no Kelo
// file has: an 8.3 name, "TC~" and five upper-case letters or digits,
// extension "~TC" (as in TC~7Q2XZ.~TC). A run cut short leaves such names
// behind; the next run that writes in that directory removes them first.
// Functions return 0 or an errno value, and tell their steps to the
// listener given (kelo_fs/file_step.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelo_fs/file_step.h"

// The generator of one run's temporaries' names, the run's own (start from
// {}): seeded from the kernel at its first name, so thousands of names cost
// one call to the kernel's generator. A name needs only to differ from the
// names beside it, which the exclusive create checks.
struct NameSeed {
  std::uint64_t state;
  bool seeded;
};

// True when name (one component, no directory) has the temporaries'
// pattern, in any case: a volume may show its names in lower case.
bool is_temporary_name(const char* name);

// Creates a new temporary file in directory, exclusively (never through an
// existing name or a symlink), mode 0600. Its name goes to temp_name, its
// open descriptor to *fd. The library's own generators (mkostemp) mix
// lower-case letters in, which a FAT volume keeps only as a long name, and
// FAT has no O_TMPFILE to link a nameless file in with. Its random part
// comes from names, the run's generator.
int create_temporary_in(int directory, NameSeed* names, char* temp_name, std::size_t temp_size, int* fd,
                        const StepListener* listener = nullptr);

// Removes from directory every regular file with a temporary's name, left
// there by a run cut short; a link, a directory or any other name stays,
// and nothing is followed. Only for a directory where this process has no
// temporary of its own yet. Goes on past a name it cannot remove (told in
// the sweep's step, no failure: the run does not depend on it); gives the
// error of a listing that failed, or of the directory's flush after the
// removals, which a write there relies on.
int remove_leftover_temporaries(int directory, const StepListener* listener = nullptr);

// The same sweep of a directory read once into index (kelo_fs/name_match.h)
// for the run's look-ups there: no listing of its own, and each name
// removed taken out of the index. Gives the error of the directory's flush
// after any removal, as remove_leftover_temporaries does.
struct DirectoryIndex;
int sweep_indexed_temporaries(int directory, DirectoryIndex* index, const StepListener* listener = nullptr);
