// The roots of the drives a run walks, each opened once and kept open, so
// that every walk of a drive starts from the very directory the first one
// opened.
#pragma once

#include "kelo_fs/drive_map.h"

// Gives in *fd the open root at host path root (a drive's KELO_DRIVE_<L>),
// opening it on first use; the descriptor stays the cache's. NoMedium when
// nothing stands there or it is no directory, Failed (errno) when it cannot
// be opened, TooLong when the path is too long to keep.
PathStatus open_drive_root(const char* root, int* fd);
