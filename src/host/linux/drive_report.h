// The trace's first lines of a program: the drive map, each KELO_DRIVE_<L>
// and what stands there, and environment names that look meant for a drive
// but name none. Both programs write it once their trace is started;
// untraced it does nothing.
#pragma once

#include <cstddef>

void trace_drive_map();

// The first thing the report would say is wrong with the drive map, as its
// line says it, in out; false when nothing is. Looks at the drives whether
// tracing or not.
bool drive_map_problem(char* out, std::size_t size);
