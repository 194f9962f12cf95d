// The kernel as the last guard: once a program knows the drive it changes,
// it gives up every write elsewhere (Linux's Landlock). The confined walk
// keeps names from leading outside a drive; this also holds a directory
// the run has open after another process moved it out of the drive, since
// the kernel checks where a file lies at each open, rename and removal.
#pragma once

#include "kelo_fs/outcome.h"

enum class Confinement {
  Held,         // writes now reach only the drive (and the few files named below)
  Unsupported,  // the kernel has no Landlock, or it is disabled: the run goes on unheld
  Failed,       // the kernel refused a step: the run goes on unheld
};

struct ConfinementOutcome {
  Confinement result;
  int abi;              // the kernel's Landlock version, 0 where it has none
  FileOutcome outcome;  // the call that failed, done when held
};

// Restricts the calling process, and every program it starts, to creating,
// writing, truncating, renaming and removing files beneath the directory
// open as root_fd (-1: none, where the drive has no root to open), in
// extra_file (an open descriptor of a file kept writable, such as a trace
// file; -1 for none), and in /dev/null and /dev/tty. Reading and running
// programs are left as they were. Lasts until the process ends; a second
// call narrows further.
ConfinementOutcome confine_writes_to(int root_fd, int extra_file);

// A short text for the trace: "held by Landlock (ABI 4)", "not held: the
// kernel has no Landlock (...); the run goes on unheld", "not held: Landlock
// refused (...); ...".
const char* confinement_text(const ConfinementOutcome& outcome, char* out, unsigned long size);

// Holds writes to drive letter, whose root is open as root_fd (extra_file: as
// above), and tells told how, with context, in the line both programs' traces give it:
// "confine writes to drive C: held by Landlock (ABI 4)". told: nullptr
// where no trace is made. Not held, the run goes on all the same.
ConfinementOutcome confine_writes_to_drive(char letter, int root_fd, int extra_file,
                                           void (*told)(void* context, const char* line), void* context);
