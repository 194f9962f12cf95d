// The four system files the keyboard support replaces, and the swap that
// backs each one up before installation or puts it back on removal.
#pragma once

#include "installer/run_settings.h"

constexpr int kProtectedFileCount = 4;
constexpr int kProtectedPathSize = 40;

// A target path and its backup, the same name with the suffix ".ORG".
struct ProtectedFile {
  char target[kProtectedPathSize];
  char backup[kProtectedPathSize];
};

// Forms the four target and backup paths on drive, in processing order.
void form_protected_files(char drive, ProtectedFile (&files)[kProtectedFileCount]);

// Install: keeps a backup of target (never overwriting one that exists)
// and releases the system's hold on it. Remove: restores target from its
// backup and deletes the backup. An empty backup beside a target that is
// not empty may be an empty original's or none at all: both modes stop
// there before any change (a failure, with a finding that says what to
// do). A file that is there but cannot be read (the target or backup on
// installation, the backup on removal) is a failure, never taken for
// absent. False when it printed a failure.
bool swap_protected_file(const char* target, const char* backup, Mode mode);

// Takes the folders of the protected files (their backups lie beside them)
// for this run before its first change: another run that holds them (an
// installation or a removal under way, whatever drive it came by) would
// otherwise interleave its swaps with ours. When they cannot be taken,
// prints the first swap's failure and gives false: nothing is changed.
bool lock_protected_folders(const ProtectedFile (&files)[kProtectedFileCount], Mode mode);
