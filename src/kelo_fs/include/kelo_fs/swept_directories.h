// The directories a run writes in: whether it has cleared each of what runs
// cut short left there (kelo_fs/temporary.h), so that each is swept once,
// before the run's first temporary in it (once the run has a temporary of
// its own there, another sweep would take it); and, for a caller that keeps
// one, the index of its names (kelo_fs/name_match.h). A directory is known
// by device and inode, not by name: on a case-blind volume several
// spellings reach it. The set is the caller's, one for a run.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "kelo_fs/name_match.h"

struct SweptDirectory {
  dev_t device;
  ino_t inode;
  bool swept;
  DirectoryIndex names;
};

struct SweptDirectories {
  SweptDirectory* known = nullptr;  // allocated as it grows (plain allocation: no C++ runtime)
  std::size_t count = 0;
  std::size_t room = 0;
};

// True when the open directory is not in swept yet, and now recorded there:
// the run sweeps it now. False when it was swept before, or cannot be told
// or recorded (then it is not swept: what a run left there stays, which no
// write depends on).
bool first_sweep_of(SweptDirectories* swept, int directory);

// The index of the open directory's names, recorded now where the directory
// is new to the set (empty, not listed yet); nullptr where it cannot be told
// or recorded. It stays where it is until the next directory new to the set.
DirectoryIndex* indexed_names_of(SweptDirectories* swept, int directory);

// Frees the set, and every index in it, at the run's end.
void forget_swept_directories(SweptDirectories* swept);
