// The directories a run has cleared of what runs cut short left there
// (kelo_fs/temporary.h), so that each is swept once: before the run's first
// temporary in it. Once the run has a temporary of its own there, another
// sweep would take it. A directory is known by device and inode, not by
// name: on a case-blind volume several spellings reach it. The set is the
// caller's, one for a run.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct SweptDirectory {
  dev_t device;
  ino_t inode;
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

// Frees the set at the run's end.
void forget_swept_directories(SweptDirectories* swept);
