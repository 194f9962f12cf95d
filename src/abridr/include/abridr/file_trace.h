// What the tool's trace says of the file library's work: each step it
// tells (kelo_fs/file_step.h) and each confined walk, a line of its own.
#pragma once

#include "kelo_fs/file_step.h"
#include "kelo_fs/kelo_walk.h"
#include "trace/trace.h"

// What the tool does with the file library's steps: each is a line of
// trace.
StepListener step_lines(Trace* trace);

// The confined walk to kelo_path (kelo_fs/kelo_walk.h), then its line in
// the trace: where it led and what stands there, or why it led nowhere.
PathStatus walk_to(const Trace& trace, DriveMap* drives, const char* kelo_path, KeloPlace* place);
