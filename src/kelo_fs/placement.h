// A temporary put in place of its target in one step, the old file kept
// under the temporary's name until the change is kept or undone. All
// relative to a directory held open; functions return 0 or an errno value.
#pragma once

struct Placement {
  bool replaced;  // a file stood at the target and now lies at the temporary's name
  bool undoable;  // false where the file system cannot swap two names: the old file is gone
};

// Puts the file temp_name in place of target in directory in one step,
// keeping what stood there (never followed) under temp_name. A directory
// at the target is refused with EISDIR. On failure nothing has moved.
int place_temporary(int directory, const char* temp_name, const char* target, Placement* placement);

// Keeps a placement: the file it replaced is removed.
void keep_placement(int directory, const char* temp_name, const Placement& placement);

// Undoes a placement: the old file is back at the target (or the target is
// gone where there was none) and no temporary is left.
int undo_placement(int directory, const char* temp_name, const char* target, const Placement& placement);
