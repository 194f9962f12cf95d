// What the media tests share around their guests: drive C staged as a
// Kelo 3.0 Brasil installation has it, with what it holds after an
// installation and after a removal; the job's first line; and a test's
// folder removed at its end, or kept to look at.
#pragma once

#include <string>

#include "tree_snapshot.h"

struct StagedDrive {
  std::string stage;   // the folder to make the volume of
  Snapshot original;   // the tree as staged
  Snapshot installed;  // after an installation: the package's files, each original beside as its backup
  Snapshot removed;    // after a removal: the originals back, the package's other files left
};

// Stages drive C under root/stage: the sample tree, its release record and
// Kelo's own unpacking program (which the host's stand-in replaces), with
// klo_fillers more files in KLO.
StagedDrive stage_kelo_drive(const std::string& root, int klo_fillers = 0);

// The job's first line: drives A and C where the guest mounts them, and
// the unpacking tool as built.
std::string drive_exports_line();

// At a test's end: removes root, or, with MEDIA_KEEP=1, keeps it (its
// images and the guest's notes) and says where.
void remove_or_keep(const std::string& root);
